#include "provision/run.hpp"

namespace valdrenhof {

// Stands in while discovery, download or extraction is not part of the build.
void run_provisioning(std::shared_ptr<AppHandle> app) {
  emit_error(*app, "This build cannot download a Java runtime.");
}

}  // namespace valdrenhof
