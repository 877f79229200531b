// A shared object for the loader tests.
extern "C" __attribute__((visibility("default"))) int valdrenhof_test_answer() { return 42; }
