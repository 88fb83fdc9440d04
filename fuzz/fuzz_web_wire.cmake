# A request body from arbitrary bytes under any Content-Encoding and Content-Type: decoded within
# the limit or refused.
varno_add_fuzzer(fuzz_web_body ${CMAKE_CURRENT_LIST_DIR}/fuzz_web_body.cpp varno_services)
# Range and Accept-Encoding values from arbitrary bytes, applied to a fixed answer.
varno_add_fuzzer(fuzz_web_ranges ${CMAKE_CURRENT_LIST_DIR}/fuzz_web_ranges.cpp varno_services)
