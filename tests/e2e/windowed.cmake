# The windowed start end to end: the shipped file, a real WebKit window on a
# private X server, a real JVM, and the local vendor stand-in.
#
# The vendor's addresses and extra CA are build settings, so these tests use
# a build of their own pointed at a fixed loopback port, trusting the CA that
# the stand-in writes into a fixed folder each time it starts.
set(VALDRENHOF_E2E_VENDOR_PORT 47613 CACHE STRING "Loopback port of the vendor stand-in in the end-to-end build")
set(_e2e_build ${PROJECT_BINARY_DIR}/e2e-standin)
set(_e2e_state ${_e2e_build}/vendor-state)
set(_e2e_base https://127.0.0.1:${VALDRENHOF_E2E_VENDOR_PORT})
# Always handed to the inner build, which rebuilds only what changed.
add_custom_target(e2e_standin_build ALL
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${_e2e_build}
          -DCMAKE_BUILD_TYPE=Release -DVALDRENHOF_TESTS=OFF -DVALDRENHOF_BUILD_PAGE=OFF
          -DVENDOR_API_BASE=${_e2e_base} -DVENDOR_DOWNLOAD_BASE=${_e2e_base}
          -DVENDOR_CA_BUNDLE=${_e2e_state}/ca.pem
  COMMAND ${CMAKE_COMMAND} --build ${_e2e_build} --target shipped
  COMMENT "Building the shipped file for the local vendor stand-in"
  VERBATIM)
# The page is built once, by this build; the inner one takes it as it is.
if(TARGET valdrenhof_page_bundle)
  add_dependencies(e2e_standin_build valdrenhof_page_bundle)
endif()

# valdrenhof_e2e_test(NAME SOURCE ARTIFACTS LABELS...)
# A test binary that runs the stand-in build's shipped file; its pictures go
# to artifacts/ARTIFACTS.
function(valdrenhof_e2e_test name source artifacts)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE valdrenhof_core GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VALDRENHOF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    SHIPPED_FILE="${_e2e_build}/Valdrenhof"
    VENDOR_PORT="${VALDRENHOF_E2E_VENDOR_PORT}"
    VENDOR_STATE="${_e2e_state}"
    TEST_JRE_DIR="${PROJECT_BINARY_DIR}/test-jre"
    ARTIFACTS_DIR="${PROJECT_BINARY_DIR}/artifacts/${artifacts}")
  add_dependencies(${name} e2e_standin_build)
  # One fixed port: these runs must not overlap each other.
  gtest_discover_tests(${name} PROPERTIES
    FIXTURES_REQUIRED test_jre RESOURCE_LOCK vendor_standin_port TIMEOUT 900
    DISCOVERY_TIMEOUT 60)
  # The labels are set once the tests are known: a list among the discovery's
  # PROPERTIES would be split into names and values.
  set(_labels ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${_labels} "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels})
endfunction()

valdrenhof_e2e_test(windowed_e2e_tests windowed_e2e_test.cpp windowed e2e)
# The same shipped file where WebKitGTK or GTK 3 cannot be loaded.
valdrenhof_e2e_test(native_e2e_tests native_e2e_test.cpp native e2e gui)
