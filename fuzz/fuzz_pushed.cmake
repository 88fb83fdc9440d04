# Datagrams that instruments push to the JSON receiver.
varno_add_fuzzer(fuzz_pushed_json ${CMAKE_CURRENT_LIST_DIR}/fuzz_pushed_json.cpp varno_relay)
