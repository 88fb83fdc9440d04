# Another copy's device list answer and the broker's retained device payloads.
varno_add_fuzzer(fuzz_remote_lists ${CMAKE_CURRENT_LIST_DIR}/fuzz_remote_lists.cpp varno_settings)
