# The quick start as a user meets it: the shipped file, a store, a real JVM.
set(_jre ${PROJECT_BINARY_DIR}/test-jre)
add_test(NAME make_test_jre COMMAND ${PROJECT_SOURCE_DIR}/tests/support/make-jre.sh ${_jre})
set_tests_properties(make_test_jre PROPERTIES FIXTURES_SETUP test_jre LABELS e2e TIMEOUT 600)

add_executable(quick_start_tests quick_start_test.cpp)
target_link_libraries(quick_start_tests PRIVATE valdrenhof_core GTest::gtest GTest::gtest_main)
target_include_directories(quick_start_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
gtest_discover_tests(quick_start_tests PROPERTIES LABELS e2e FIXTURES_REQUIRED test_jre DISCOVERY_TIMEOUT 60)
target_compile_definitions(quick_start_tests PRIVATE
  TEST_JRE_DIR="${_jre}"
  SHIPPED_FILE="${PROJECT_BINARY_DIR}/Valdrenhof")
add_dependencies(quick_start_tests shipped)
