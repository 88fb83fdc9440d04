# Decoding of instrument memory bytes into instrument-protocol parameter values.
varno_add_fuzzer(fuzz_varno_parameter ${CMAKE_CURRENT_LIST_DIR}/fuzz_varno_parameter.cpp varno_acquisition varno_notifications)
