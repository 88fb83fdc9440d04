# The stream and record parsers of the probe instruments and the older and metal-case
# handhelds, and the 2009 blocks' tables and records.
varno_add_fuzzer(fuzz_handheld_block2009_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_handheld_block2009_parse.cpp
  varno_drivers)
