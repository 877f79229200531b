#pragma once
// One provisioning run, from release discovery to the launcher's start.

#include <memory>
#include <string>
#include <vector>

#include "core/launcher.hpp"
#include "provision/events.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// Where a run asks for the release and whom it trusts. The defaults are the
// build's own; tests and tools point a run at a local stand-in.
struct RunSettings {
  std::string api_base;  // empty: the vendor's API as fixed at build time
  http::Options http;
  // Handed to the launcher unchanged: our own arguments without our name.
  std::vector<std::string> launcher_args;
  // What the windowed start changed in our environment for its own window,
  // with the player's values: the launcher gets those.
  std::vector<PlayerVariable> player_env;
};

// Reports everything through events on `app`; returns when the run has
// sent "done" or "error". While another copy of the program holds the store
// it first waits, sending nothing; a runtime that copy completed meanwhile
// is handed over as the quick start would, without asking the vendor.
void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings);

}  // namespace valdrenhof
