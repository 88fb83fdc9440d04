find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(bench_monitoring ${CMAKE_CURRENT_SOURCE_DIR}/bench_monitoring.cpp)
target_link_libraries(bench_monitoring PRIVATE varno_devices_setup varno_views Qt6::Gui benchmark::benchmark_main)
