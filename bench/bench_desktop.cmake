if(TARGET varno_desktop)
  add_executable(bench_desktop_startup ${CMAKE_CURRENT_SOURCE_DIR}/bench_desktop_startup.cpp)
  target_link_libraries(bench_desktop_startup PRIVATE varno_devices_setup varno_desktop benchmark::benchmark)
endif()
