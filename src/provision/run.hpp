#pragma once
// One provisioning run, from release discovery to the launcher's start.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher.hpp"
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
  // The file java opens as the launcher jar; empty: the one this process
  // was executed from.
  std::string shipped_file;
  // How long a run waits for another copy that holds the store before it
  // gives up with an error naming that copy.
  std::chrono::milliseconds store_wait = std::chrono::minutes(2);
  // What the windowed start changed in our environment for its own window,
  // with the player's values: the launcher gets those.
  std::vector<PlayerVariable> player_env;
  // Called on the run's thread once it has made the threads it needs
  // before the download, so that the caller may load libraries from then
  // on without holding the download up.
  std::function<void()> threads_made;
  // Called on the run's thread at the steps of an install that no event
  // marks: "unpacked" (the whole archive matched its digest and is
  // unpacked in the staging folder), "marked" (listed and marked there) and
  // "swapped" (in place, before the record names it). Tests stop a run
  // there.
  std::function<void(std::string_view step)> reached;
};

// Reports everything through events on `app`; returns when the run has
// sent "done" or "error". While another copy of the program holds the store
// it first waits, having sent "waiting", at most `store_wait`; a runtime
// that copy completed meanwhile is handed over as the quick start would,
// without asking the vendor. A complete runtime that a process of the
// player still runs from is handed over as it is, whatever its age: it is
// refreshed by a later start that finds it free.
void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings);

}  // namespace valdrenhof
