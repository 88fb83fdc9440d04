# The TFT handhelds' description and archive parses and the ZOF-6-02 stream and store.
varno_add_fuzzer(fuzz_tft_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_tft_parse.cpp varno_drivers)
