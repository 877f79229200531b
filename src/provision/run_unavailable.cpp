#include "provision/run.hpp"

namespace valdrenhof {

void run_provisioning(std::shared_ptr<AppHandle> app) {
  emit_error(*app, "This build cannot download a Java runtime.");
}

}  // namespace valdrenhof
