# The radio modem's header and record decoders.
varno_add_fuzzer(fuzz_buv4l_records ${CMAKE_CURRENT_LIST_DIR}/fuzz_buv4l_records.cpp varno_drivers)
# The pushed records of the DAFO-3 M 4-1.
varno_add_fuzzer(fuzz_dafo3m41_pushed ${CMAKE_CURRENT_LIST_DIR}/fuzz_dafo3m41_pushed.cpp varno_drivers)
