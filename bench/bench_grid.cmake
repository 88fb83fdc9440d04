add_executable(bench_grid ${CMAKE_CURRENT_SOURCE_DIR}/bench_grid.cpp)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(bench_grid PRIVATE varno_devices_setup varno_services Qt6::Gui SQLite::SQLite3 benchmark::benchmark_main)
