# Backup space and time, and the write-ahead log's size under a stream of stored rows.
add_executable(bench_storage ${CMAKE_CURRENT_SOURCE_DIR}/bench_storage.cpp)
target_link_libraries(bench_storage PRIVATE varno_acquisition varno_model varno_views varno_shell varno_exchange
  benchmark::benchmark_main)
