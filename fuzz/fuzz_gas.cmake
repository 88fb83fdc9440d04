# The gas analysers' archive parses (RUV-9 stream, RUV-9 P-U records, NAF-7/GEF-7 LED records).
varno_add_fuzzer(fuzz_gas_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_gas_parse.cpp varno_drivers_desktop)
