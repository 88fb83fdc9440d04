# The archive parses of the serial meter-controllers and LED meters (NAF-7 24 V, VOF-1/2, VOF-1/16, NUV-42 S, DUF-8).
varno_add_fuzzer(fuzz_controller_led_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_controller_led_parse.cpp varno_drivers)
