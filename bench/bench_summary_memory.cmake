# A plain program (no Google Benchmark): it serves the web server's hand-offs on its main thread.
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SUMMARY_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(bench_summary_memory ${CMAKE_CURRENT_SOURCE_DIR}/bench_summary_memory.cpp)
target_link_libraries(bench_summary_memory PRIVATE varno_devices_setup varno_services Qt6::Gui SQLite::SQLite3
                      PkgConfig::BENCH_SUMMARY_HTTPLIB)
