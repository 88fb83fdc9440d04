# Instrument answers on serial lines.
varno_add_fuzzer(fuzz_varno_answer ${CMAKE_CURRENT_LIST_DIR}/fuzz_varno_answer.cpp varno_exchange)
