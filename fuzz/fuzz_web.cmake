# What the web server reads from a browser: credentials, periods, numbers, cookies.
varno_add_fuzzer(fuzz_web_request ${CMAKE_CURRENT_LIST_DIR}/fuzz_web_request.cpp varno_services)
# The escaping every page and export puts names, captions and notes through.
varno_add_fuzzer(fuzz_html_encode ${CMAKE_CURRENT_LIST_DIR}/fuzz_html_encode.cpp varno_core)
# A request's head as the web server's connections parse it, from the request line to the blank line.
varno_add_fuzzer(fuzz_web_head ${CMAKE_CURRENT_LIST_DIR}/fuzz_web_head.cpp varno_services)
