# Backup space and time, and the write-ahead log's size under a stream of stored rows.
add_executable(bench_storage ${CMAKE_CURRENT_SOURCE_DIR}/bench_storage.cpp)
target_link_libraries(bench_storage PRIVATE varno_devices_setup varno_acquisition varno_notifications benchmark::benchmark_main)
