# A load client for a running web server, beside a bare handler of the same library on its own
# and behind the web server's connection layer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBLOAD_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(WEBLOAD_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(ZLIB REQUIRED)
find_package(Boost 1.74 REQUIRED)
add_executable(bench_webload ${CMAKE_CURRENT_SOURCE_DIR}/bench_webload.cpp
  ${PROJECT_SOURCE_DIR}/services/WebWireUnit.cpp ${PROJECT_SOURCE_DIR}/services/WebMessageUnit.cpp
  ${PROJECT_SOURCE_DIR}/services/WebCodingsUnit.cpp ${PROJECT_SOURCE_DIR}/services/WebRangesUnit.cpp
  ${PROJECT_SOURCE_DIR}/services/WebUrlUnit.cpp ${PROJECT_SOURCE_DIR}/services/WebHandlerPoolUnit.cpp)
target_include_directories(bench_webload PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(bench_webload PRIVATE PkgConfig::WEBLOAD_HTTPLIB PkgConfig::WEBLOAD_BROTLI ZLIB::ZLIB Boost::headers Threads::Threads)
