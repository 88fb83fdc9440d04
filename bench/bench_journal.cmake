add_executable(bench_journal ${CMAKE_CURRENT_SOURCE_DIR}/bench_journal.cpp)
target_link_libraries(bench_journal PRIVATE varno_storage benchmark::benchmark_main)
