add_executable(bench_drivers ${CMAKE_CURRENT_SOURCE_DIR}/bench_drivers.cpp)
target_link_libraries(bench_drivers PRIVATE varno_drivers varno_startup benchmark::benchmark_main)
