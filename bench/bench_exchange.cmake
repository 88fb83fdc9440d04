# Read exchange over a pty against the simulated instrument.
if(NOT TARGET varno_sim)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/sim ${CMAKE_BINARY_DIR}/sim-for-bench)
endif()
add_executable(bench_exchange ${CMAKE_CURRENT_LIST_DIR}/bench_exchange.cpp)
target_link_libraries(bench_exchange PRIVATE varno_exchange varno_sim benchmark::benchmark_main)
