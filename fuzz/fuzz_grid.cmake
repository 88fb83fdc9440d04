# Grid view settings files as a user might hand-edit them.
varno_add_fuzzer(fuzz_grid_statistic ${CMAKE_CURRENT_LIST_DIR}/fuzz_grid_statistic.cpp varno_views)
