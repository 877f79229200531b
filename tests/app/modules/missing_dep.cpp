// Defines the one function that the needs_missing module calls for its answer.
extern "C" __attribute__((visibility("default"))) int valdrenhof_test_missing_dep() { return 7; }
