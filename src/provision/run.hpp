#pragma once
// One provisioning run, from release discovery to the launcher's start.

#include <memory>
#include <string>

#include "provision/events.hpp"
#include "provision/http.hpp"

namespace valdrenhof {

// Where a run asks for the release and whom it trusts. The defaults are the
// build's own; tests and tools point a run at a local stand-in.
struct RunSettings {
  std::string api_base;  // empty: the vendor's API as fixed at build time
  http::Options http;
};

// Reports everything through events on `app`; returns when the run has
// sent "done" or "error".
void run_provisioning(std::shared_ptr<AppHandle> app);

void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings);

}  // namespace valdrenhof
