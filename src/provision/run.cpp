#include "provision/run.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/util.hpp"
#include "core/launcher.hpp"
#include "core/paths.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "provision/fetch/download.hpp"
#include "provision/install.hpp"
#include "provision/failure_kind.hpp"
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

Status remove_if_present(std::string_view doing, const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(failure_text(doing, path, errno));
  return {};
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
  auto config = load_config(root);
  if (!config) return std::nullopt;
  std::string folder = runtime_dir(root, config->java_feature_version);
  if (!has_completion_marker(folder) || !process_using(folder)) return std::nullopt;
  return folder;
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
  // What that copy installed is used as it is, by the quick start's rules.
  auto ready = fresh_runtime(*root, now_utc());
  if (!ready) ready = runtime_in_use(*root);
  if (ready) {
    emit_running(events);
    return hand_over(*ready, settings);
  }

  const Discovery discovery = discover_release(settings.api_base, settings.http);
  const JavaRelease& release = discovery.release;
  const std::string runtime = runtime_dir(*root, release.featureVersion);
  const std::string archive = join_path(*root, release.filename);
  const std::string marker = completion_marker_path(runtime);

  // The marker goes before the record is rewritten: a new record beside an
  // earlier install's marker would vouch for that install under the new
  // version and date, and a run killed before it replaced the runtime would
  // leave it so. Until the marker is written again, no start trusts the
  // folder; a half-replaced runtime never runs either.
  if (auto cleared = remove_if_present("Cannot remove the completion marker", marker); !cleared) return cleared;

  // Written before the download, so the record tells when installing began;
  // only the marker says whether it finished.
  const Config record{release.version, release.featureVersion, now_utc()};
  if (auto saved = save_config(record); !saved) return saved;

  // Every host, with rounds of retries, before the page hears of a failure.
  const ArchiveSource source{release.downloadUrl, archive, release.size, release.sha1, release.sha256,
                             settings.mirrors ? *settings.mirrors : build_download_mirrors(), release.packageType};
  // The tarball is unpacked as it arrives; the marker below still waits for
  // the whole file to have matched its digest.
  const auto with_cause = [&discovery](const std::string& text) { return with_fallback_cause(text, discovery); };
  if (auto got = download_and_unpack(source, runtime, events, settings.http, settings.download, with_cause,
                                     &unpacking);
      !got) {
    return got;
  }
  if (auto removed = remove_file("Cannot delete the downloaded archive", archive); !removed) return removed;
  if (auto marked = create_empty_file("Cannot create the completion marker", marker); !marked) return marked;

  emit_running(events);
  return hand_over(runtime, settings);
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
