# The archive parses of the USB loggers and meters (DAFO-3 R-02/R-03, M 3-E, M 7-1, KE-35, NUV-42 K-1).
varno_add_fuzzer(fuzz_logger_meter_parse ${CMAKE_CURRENT_LIST_DIR}/fuzz_logger_meter_parse.cpp varno_drivers)
