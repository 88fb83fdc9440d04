add_executable(bench_chart ${CMAKE_CURRENT_SOURCE_DIR}/bench_chart.cpp)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(bench_chart PRIVATE varno_devices_setup varno_views Qt6::Gui benchmark::benchmark)
