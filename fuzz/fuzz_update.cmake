# The update server's version description.
varno_add_fuzzer(fuzz_version_info ${CMAKE_CURRENT_LIST_DIR}/fuzz_version_info.cpp varno_update)
