varno_add_fuzzer(fuzz_mqtt_packet ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mqtt_packet.cpp varno_mqtt)
