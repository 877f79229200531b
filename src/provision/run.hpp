#pragma once
// One provisioning run, from release discovery to the launcher's start.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "provision/events.hpp"
#include "provision/fetch/download.hpp"
#include "provision/fetch/http.hpp"

namespace valdrenhof {

// Where a run asks for the release and whom it trusts. The defaults are the
// build's own; tests and tools point a run at a local stand-in.
struct RunSettings {
  std::string api_base;  // empty: the vendor's API as fixed at build time
  http::Options http;
  // Download mirrors; none given: the build's own.
  std::optional<std::vector<std::string>> mirrors;
  DownloadBounds download;
  // Handed to the launcher unchanged: our own arguments without our name.
  std::vector<std::string> launcher_args;
};

// Reports everything through events on `app`; returns when the run has
// sent "done" or "error". While another copy of the program holds the store
// it first waits, sending nothing; a runtime that copy completed meanwhile
// is handed over as the quick start would, without asking the vendor.
void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings);

}  // namespace valdrenhof
