# The command handler, with the run replaced by a probe.
valdrenhof_test(command_tests
  SOURCES command_test.cpp ${PROJECT_SOURCE_DIR}/src/app/commands.cpp
  LIBS valdrenhof_events valdrenhof_core
  LABELS unit)

# Whole runs against the local vendor stand-in, with real archives.
valdrenhof_test(run_tests
  SOURCES run_test.cpp
  LIBS valdrenhof_provision
  LABELS run)
