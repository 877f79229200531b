#pragma once
// The page's two commands.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/run_relay.hpp"
#include "provision/run.hpp"

namespace valdrenhof {

inline constexpr std::string_view kStartDownload = "start_download";
inline constexpr std::string_view kCloseApp = "close_app";

// The exit status when the provisioning thread cannot be made: the window
// would otherwise wait for a run that never comes.
inline constexpr int kThreadSpawnFailedStatus = 101;

// Begins the run as the windowed start begins, before any page has asked:
// discovery and the download then go on while GTK and WebKit start, and
// the run's events wait in `relay` until a window is shown them. The
// page's first "start_download" adopts this run instead of starting one.
// Returns once the run has made the threads it needs before its download
// (at most `threads_bound` later), so that loading WebKit after it cannot
// hold the download up.
void start_early_run(const std::shared_ptr<gui::RunRelay>& relay, const RunSettings& run,
                     std::chrono::milliseconds threads_bound);

// Handles one command invoked by `window` (the page's, or the native
// window's own asks), on the event loop's thread. Returns the reply as JSON
// text when the name is one of ours (compared byte for byte), or nullopt so
// that the shell rejects it as unknown. "start_download" starts what
// `relay` decides (RunRelay::ask); a run started here gets its own copy of
// `run` and reports through `relay`.
std::optional<std::string> dispatch_command(std::string_view name, const std::shared_ptr<AppHandle>& window,
                                            const std::shared_ptr<gui::RunRelay>& relay,
                                            const RunSettings& run);

}  // namespace valdrenhof
