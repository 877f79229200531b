#pragma once
// One provisioning run, from release discovery to the launcher's start.

#include <memory>

#include "provision/events.hpp"

namespace valdrenhof {

// Reports everything through events on `app`; returns when the run has
// sent "done" or "error".
void run_provisioning(std::shared_ptr<AppHandle> app);

}  // namespace valdrenhof
