add_executable(bench_journal_view ${CMAKE_CURRENT_SOURCE_DIR}/bench_journal_view.cpp)
target_link_libraries(bench_journal_view PRIVATE varno_views SQLite::SQLite3 benchmark::benchmark_main)
