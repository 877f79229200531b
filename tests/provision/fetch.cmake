# The HTTP client, release discovery and the download, against real servers
# on loopback (the vendor stand-in and scripted plain-HTTP servers).
valdrenhof_test(http_test SOURCES http_test.cpp LIBS valdrenhof_fetch LABELS net)
valdrenhof_test(release_list_test SOURCES release_list_test.cpp LIBS valdrenhof_fetch LABELS unit)
valdrenhof_test(release_test SOURCES release_test.cpp LIBS valdrenhof_fetch nlohmann_json::nlohmann_json LABELS net)
target_compile_definitions(release_test PRIVATE VALDRENHOF_VENDOR_DOWNLOAD_BASE="${VENDOR_DOWNLOAD_BASE}")
valdrenhof_test(download_test SOURCES download_test.cpp LIBS valdrenhof_fetch nlohmann_json::nlohmann_json LABELS net)
# The client once more, compiled with a build-time CA bundle of the test's own.
valdrenhof_test(build_ca_test SOURCES build_ca_test.cpp ${PROJECT_SOURCE_DIR}/src/provision/http.cpp
  LIBS valdrenhof_core PkgConfig::VALDRENHOF_CURL LABELS net)
target_compile_definitions(build_ca_test PRIVATE
  VALDRENHOF_VENDOR_CA_BUNDLE="${CMAKE_CURRENT_BINARY_DIR}/build-ca/ca.pem"
  VALDRENHOF_TEST_BUILD_CA="${CMAKE_CURRENT_BINARY_DIR}/build-ca/ca.pem")
