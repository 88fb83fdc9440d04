# Not a Google Benchmark program (make bench runs those): bench/desktop_cpu.sh runs it on a
# display of its own.
if(TARGET varno_desktop)
  add_executable(desktop_cpu_probe ${CMAKE_CURRENT_SOURCE_DIR}/desktop_cpu_probe.cpp)
  target_link_libraries(desktop_cpu_probe PRIVATE varno_desktop varno_drivers_desktop)
endif()
