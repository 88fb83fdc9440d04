# Chart view settings files as a user might hand-edit them.
varno_add_fuzzer(fuzz_chart_statistic ${CMAKE_CURRENT_LIST_DIR}/fuzz_chart_statistic.cpp varno_views)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(fuzz_chart_statistic PRIVATE Qt6::Gui)
