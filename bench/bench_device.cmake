add_executable(bench_device ${CMAKE_CURRENT_SOURCE_DIR}/bench_device.cpp)
target_link_libraries(bench_device PRIVATE varno_model benchmark::benchmark_main)
