add_executable(bench_blocks ${CMAKE_CURRENT_SOURCE_DIR}/bench_blocks.cpp)
target_link_libraries(bench_blocks PRIVATE varno_drivers varno_startup benchmark::benchmark_main)
