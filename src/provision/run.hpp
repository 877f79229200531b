#pragma once
// One provisioning run, from release discovery to the launcher's start.

#include <functional>
#include <memory>

#include "provision/events.hpp"

namespace valdrenhof {

struct JavaRelease;

// Reports everything through events on `app`; returns when the run has
// sent "done" or "error".
void run_provisioning(std::shared_ptr<AppHandle> app);

// The same run with another way of finding the release (the vendor's API
// at the build's address is the default); tests and tools use it.
void run_provisioning(std::shared_ptr<AppHandle> app, const std::function<JavaRelease()>& discover);

}  // namespace valdrenhof
