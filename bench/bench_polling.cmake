add_executable(bench_polling ${CMAKE_CURRENT_SOURCE_DIR}/bench_polling.cpp ${PROJECT_SOURCE_DIR}/tests/support/TempFolder.cpp)
target_link_libraries(bench_polling PRIVATE varno_devices_setup varno_services benchmark::benchmark_main)
