# Release discovery, the HTTP client and the download. Linked later into the
# module that only the windowed start loads, so curl and OpenSSL stay out of
# the quick start.
pkg_check_modules(VALDRENHOF_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
pkg_check_modules(VALDRENHOF_OPENSSL REQUIRED IMPORTED_TARGET openssl)

add_library(valdrenhof_fetch STATIC http.cpp release.cpp download.cpp)
target_include_directories(valdrenhof_fetch PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(valdrenhof_fetch
  PUBLIC valdrenhof_core valdrenhof_events
  PRIVATE PkgConfig::VALDRENHOF_CURL PkgConfig::VALDRENHOF_OPENSSL nlohmann_json::nlohmann_json)
target_compile_definitions(valdrenhof_fetch PRIVATE
  VALDRENHOF_VENDOR_API_BASE="${VENDOR_API_BASE}"
  VALDRENHOF_VENDOR_DOWNLOAD_BASE="${VENDOR_DOWNLOAD_BASE}"
  VALDRENHOF_VENDOR_CA_BUNDLE="${VENDOR_CA_BUNDLE}")
