# Instrument answers on UDP, Wi-Fi and USB, and datagrams that reach the broadcast search.
varno_add_fuzzer(fuzz_transports ${CMAKE_CURRENT_LIST_DIR}/fuzz_transports.cpp varno_exchange)
