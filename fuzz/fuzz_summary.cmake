# Summary view settings files as a user might hand-edit them.
varno_add_fuzzer(fuzz_summary_statistic ${CMAKE_CURRENT_LIST_DIR}/fuzz_summary_statistic.cpp varno_views)
