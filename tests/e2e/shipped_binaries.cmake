# What the built binaries are made of: the executable and the modules it
# carries are hardened, and the window half needs no library beyond the
# stated set (run end to end with everything else made unloadable, in the
# stand-in build of windowed.cmake).
valdrenhof_test(hardening_tests SOURCES hardening_test.cpp LABELS e2e)
target_compile_definitions(hardening_tests PRIVATE EXECUTABLE="$<TARGET_FILE:valdrenhof>")
add_dependencies(hardening_tests valdrenhof)

valdrenhof_test(library_set_e2e_tests SOURCES library_set_e2e_test.cpp LABELS e2e
  PROPERTIES FIXTURES_REQUIRED test_jre RESOURCE_LOCK vendor_standin_port TIMEOUT 900)
target_compile_definitions(library_set_e2e_tests PRIVATE
  SHIPPED_FILE="${_e2e_build}/Valdrenhof"
  VENDOR_PORT="${VALDRENHOF_E2E_VENDOR_PORT}"
  VENDOR_STATE="${_e2e_state}"
  TEST_JRE_DIR="${PROJECT_BINARY_DIR}/test-jre")
add_dependencies(library_set_e2e_tests e2e_standin_build)
