# Modbus answer parsers of the RTU, ASCII and TCP framings.
varno_add_fuzzer(fuzz_modbus_rtu fuzz_modbus_rtu.cpp varno_modbus)
varno_add_fuzzer(fuzz_modbus_ascii fuzz_modbus_ascii.cpp varno_modbus)
varno_add_fuzzer(fuzz_modbus_tcp fuzz_modbus_tcp.cpp varno_modbus)
