# The pushed-JSON receiver: datagram handling, loopback round trips and a flood of datagrams.
add_executable(bench_pushed ${CMAKE_CURRENT_LIST_DIR}/bench_pushed.cpp)
target_link_libraries(bench_pushed PRIVATE varno_relay benchmark::benchmark_main)
