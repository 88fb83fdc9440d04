# Mimic panel files of arbitrary text, loaded and drawn.
find_package(Qt6 REQUIRED COMPONENTS Gui)
varno_add_fuzzer(fuzz_monitoring ${CMAKE_CURRENT_LIST_DIR}/fuzz_monitoring.cpp varno_views Qt6::Gui)
