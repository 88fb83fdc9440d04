# Decoding of Modbus register bytes into parameter values.
varno_add_fuzzer(fuzz_modbus_parameter ${CMAKE_CURRENT_LIST_DIR}/fuzz_modbus_parameter.cpp varno_acquisition varno_notifications)
