# The SD-card handhelds: statistic file, line and record decoders, clock records, raw card.
varno_add_fuzzer(fuzz_sdcard_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_sdcard_parse.cpp varno_drivers)
