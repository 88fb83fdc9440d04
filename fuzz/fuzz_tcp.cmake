# Request lines of the TCP JSON server.
varno_add_fuzzer(fuzz_tcp_request ${CMAKE_CURRENT_LIST_DIR}/fuzz_tcp_request.cpp varno_services)
