#include "provision/run.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/util.hpp"
#include "core/launcher.hpp"
#include "core/paths.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "provision/fetch/download.hpp"
#include "core/installed.hpp"
#include "provision/install.hpp"
#include "provision/failure_kind.hpp"
#include "provision/staging.hpp"
#include "provision/fetch/release.hpp"
#include "provision/store_users.hpp"

namespace valdrenhof {
namespace {

Status hand_over(const std::string& runtime, const RunSettings& settings) {
  if (settings.shipped_file.empty()) {
    return start_launcher(runtime, settings.launcher_args, settings.player_env);
  }
  return start_launcher_as(settings.shipped_file, runtime, settings.launcher_args, settings.player_env);
}

Status remove_file(std::string_view doing, const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(failure_text(doing, path, errno));
  return {};
}

// Standard error takes a failure as one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

Status create_empty_file(std::string_view doing, const std::string& path) {
  // Never through a link: the folder holds what an archive put there.
  auto fd = open_own_file(path, O_WRONLY | O_TRUNC);
  if (!fd) return fail(failure_text(doing, path, fd.error()));
  if (auto closed = fd->close(); !closed) return fail(failure_text(doing, path, closed.error()));
  return {};
}

// The run's exclusive hold on the store. While another copy holds it the
// page is told so, and after `bound` the wait ends in an error naming that
// copy, so that a copy that hangs never keeps this one waiting unseen.
Result<UniqueFd> wait_for_store(const std::string& root, EventSink& events, std::chrono::milliseconds bound) {
  auto lock = open_store_lock(root);
  if (!lock || !*lock) return lock;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (bool told = false;; told = true) {
    auto taken = try_lock_file(lock->get(), LOCK_EX);
    if (!taken) return fail(failure_text("Cannot lock", lock_path(root), taken.error()));
    if (*taken) return lock;
    if (!told) emit_waiting(events);
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto holder = flock_holder(lock->get());
      return fail("Another copy of the program" +
                  (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) +
                  " is still using the Java runtime store at " + root);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The recorded runtime, complete but too old for the quick start, when a
// process of the player still runs from it: unpacking over it would change
// files under a running game, so it is used as it is and refreshed by a
// later start that finds it free.
std::optional<std::string> runtime_in_use(const std::string& root) {
  auto folder = recorded_runtime(root);
  if (!folder || !process_using(*folder)) return std::nullopt;
  return folder;
}

// How long a refresh may bring nothing before the runtime the player has is
// started instead: discovery and the download's further hosts and rounds
// stop then, and an attempt under way ends by the stall rule, well within
// half a minute in all.
constexpr auto kRefreshPatience = std::chrono::seconds(15);

// Installs `release` as the runtime of its feature in the store at `root`:
// made whole in the staging folder, verified and marked there, then swapped
// in; the record follows once it names what is in the folder. Returns the
// runtime folder.
Result<std::string> install_release(const std::string& root, const Discovery& discovery, EventSink& events,
                                    const RunSettings& settings, const DownloadBounds& bounds,
                                    SpareThread& unpacking) {
  const JavaRelease& release = discovery.release;
  const std::string runtime = runtime_dir(root, release.featureVersion);
  const Staging staging = staging_for(runtime, release.filename);
  // Said before anything is written: what an earlier run left counts.
  struct stat st;
  const std::uint64_t have = ::stat(staging.archive.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (auto room = check_free_space(root, release.size, have); !room) return fail(room.error());
  // A record that cannot be written fails the run now, not after the download.
  if (auto writable = check_record_writable(root); !writable) return fail(writable.error());
  if (auto prepared = prepare_staging(root, runtime, staging); !prepared) return fail(prepared.error());

  // Every host, with rounds of retries, before the page hears of a failure.
  const ArchiveSource source{release.downloadUrl, staging.archive, release.size, release.sha1, release.sha256,
                             settings.mirrors ? *settings.mirrors : build_download_mirrors(), release.packageType};
  // The tarball is unpacked as it arrives; the marker below still waits for
  // the whole file to have matched its digest.
  const auto with_cause = [&discovery](const std::string& text) { return with_fallback_cause(text, discovery); };
  if (auto got = download_and_unpack(source, staging.runtime, events, settings.http, bounds, with_cause, &unpacking);
      !got) {
    return fail(got.error());
  }
  if (settings.reached) settings.reached("unpacked");
  if (auto removed = remove_file("Cannot delete the downloaded archive", staging.archive); !removed) {
    return fail(removed.error());
  }
  if (auto listed = record_installed(staging.runtime); !listed) return fail(listed.error());
  const std::string marker = completion_marker_path(staging.runtime);
  if (auto marked = create_empty_file("Cannot create the completion marker", marker); !marked) {
    return fail(marked.error());
  }
  if (settings.reached) settings.reached("marked");
  if (auto placed = put_in_place(staging, runtime); !placed) return fail(placed.error());
  if (settings.reached) settings.reached("swapped");
  // Written once the runtime it names is in place, so that it never dates
  // or names one that is not there. Cut short between the two, the store
  // keeps the record it had, which asks for a refresh at the latest when
  // its own date runs out.
  if (auto saved = save_config_in(root, Config{release.version, release.featureVersion, now_utc()}); !saved) {
    return fail(saved.error());
  }
  return runtime;
}

// Every step up to the launcher's start; "running" is sent in between.
Status provision(EventSink& events, const RunSettings& settings) {
  // Made first, before the window's start may be loading WebKit (which
  // holds up every new thread until it is loaded); the download then never
  // waits for the unpacking's thread.
  SpareThread unpacking;
  if (settings.threads_made) settings.threads_made();
  auto root = java_store_dir();
  if (!root) return fail(root.error());
  if (auto made = create_dir_all(*root); !made) return made;

  // Held until the launcher has started. Another copy may be installing.
  auto hold = wait_for_store(*root, events, settings.store_wait);
  if (!hold) return fail(hold.error());
  // A swap cut short where the file system has no exchange left the
  // recorded runtime aside; it is put back before anything looks for it.
  if (auto record = load_config(*root)) restore_interrupted_swap(runtime_dir(*root, record->java_feature_version));
  // What that copy installed is used as it is, by the quick start's rules.
  auto ready = fresh_runtime(*root, now_utc());
  if (ready) {
    if (tracing()) trace("store", "handing over " + *ready + ", recorded within 30 days");
  } else if ((ready = runtime_in_use(*root)) && tracing()) {
    trace("store", "handing over " + *ready + " as it is, in use by a process of the player");
  }
  if (ready) {
    emit_running(events);
    return hand_over(*ready, settings);
  }

  // A complete runtime the player has: a refresh that brings nothing must
  // not keep the game from starting with it, nor take long to find out.
  std::optional<std::string> installed = recorded_runtime(*root);
  if (tracing()) trace("store", installed ? "refreshing " + *installed : std::string("installing: nothing usable"));
  DownloadBounds bounds = settings.download;
  http::Options discovery_http = settings.http;
  if (installed) {
    const auto patience = std::chrono::steady_clock::now() + kRefreshPatience;
    bounds.rounds = 1;
    bounds.nothing_by = std::min(bounds.nothing_by, patience);
    discovery_http.give_up_at = std::min(discovery_http.give_up_at, patience);
  }
  const Discovery discovery = discover_release(settings.api_base, discovery_http);
  auto runtime = install_release(*root, discovery, events, settings, bounds, unpacking);
  if (!runtime) {
    if (!installed) return fail(runtime.error());
    // The record stays as it was, so the next start tries again.
    print_error_line(one_line(runtime.error()));
    if (tracing()) trace("store", "the refresh failed; handing over " + *installed);
    runtime = std::move(*installed);
  }
  emit_running(events);
  return hand_over(*runtime, settings);
}

}  // namespace

void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings) {
  if (auto result = provision(*app, settings); !result) {
    // The store names the place a disk failure's text leaves unnamed.
    const auto root = java_store_dir();
    emit_failure(*app, result.error(), root ? *root : std::string());
    return;
  }
  emit_done(*app);
}

}  // namespace valdrenhof
