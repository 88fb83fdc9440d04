add_executable(bench_autoreport ${CMAKE_CURRENT_SOURCE_DIR}/bench_autoreport.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TempFolder.cpp)
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(bench_autoreport PRIVATE varno_services varno_sim_smtp Qt6::Gui benchmark::benchmark_main)
