# Whole device configuration files read by the device model.
varno_add_fuzzer(fuzz_device_config ${CMAKE_CURRENT_LIST_DIR}/fuzz_device_config.cpp varno_acquisition varno_notifications)
