add_executable(bench_tcpserver ${CMAKE_CURRENT_SOURCE_DIR}/bench_tcpserver.cpp)
target_link_libraries(bench_tcpserver PRIVATE varno_services benchmark::benchmark_main)
