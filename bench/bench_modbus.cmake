# Modbus TCP reads against libmodbus on loopback, and the frame checks.
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)
add_executable(bench_modbus bench_modbus.cpp ${PROJECT_SOURCE_DIR}/tests/modbus/LibModbusServer.cpp)
target_link_libraries(bench_modbus PRIVATE varno_modbus PkgConfig::MODBUS benchmark::benchmark_main)
