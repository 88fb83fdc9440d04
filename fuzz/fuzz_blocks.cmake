# The table decoding and the archive parses of the multichannel blocks and the VOF-1/16-T.
varno_add_fuzzer(fuzz_block_tables_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_block_tables_parse.cpp varno_drivers)
