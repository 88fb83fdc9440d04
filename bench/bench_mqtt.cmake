# MQTT throughput through a mosquitto broker on loopback (mosquitto must be installed).
add_executable(bench_mqtt
  ${CMAKE_CURRENT_SOURCE_DIR}/bench_mqtt.cpp
  ${PROJECT_SOURCE_DIR}/tests/mqtt/MQTTTestSupport.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/TempFolder.cpp)
target_link_libraries(bench_mqtt PRIVATE varno_mqtt benchmark::benchmark_main)
