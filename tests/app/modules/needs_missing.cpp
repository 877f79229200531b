// Links against a library that is not where the loader looks.
extern "C" int valdrenhof_test_missing_dep();
extern "C" __attribute__((visibility("default"))) int valdrenhof_test_answer() {
  return valdrenhof_test_missing_dep();
}
