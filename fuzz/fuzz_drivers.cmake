# The shared archive walkers and the DAFO-3 M archive parse.
varno_add_fuzzer(fuzz_driver_record_walker ${CMAKE_CURRENT_LIST_DIR}/fuzz_driver_record_walker.cpp varno_drivers)
varno_add_fuzzer(fuzz_driver_stream_walker ${CMAKE_CURRENT_LIST_DIR}/fuzz_driver_stream_walker.cpp varno_drivers)
varno_add_fuzzer(fuzz_dafo3m_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_dafo3m_parse.cpp varno_drivers)
