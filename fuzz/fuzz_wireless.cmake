# The radio modem's header and record decoders.
varno_add_fuzzer(fuzz_buv4l_records ${CMAKE_CURRENT_LIST_DIR}/fuzz_buv4l_records.cpp varno_drivers)
