add_executable(bench_summary ${CMAKE_CURRENT_SOURCE_DIR}/bench_summary.cpp)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(bench_summary PRIVATE varno_devices_setup varno_views Qt6::Gui SQLite::SQLite3 benchmark::benchmark_main)
