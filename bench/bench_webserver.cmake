# A plain program (no Google Benchmark): it needs the main thread to serve the hand-offs.
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(bench_webserver ${CMAKE_CURRENT_SOURCE_DIR}/bench_webserver.cpp)
target_link_libraries(bench_webserver PRIVATE varno_devices_setup varno_startup Qt6::Gui PkgConfig::BENCH_HTTPLIB)
