#include "provision/run.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/util.hpp"
#include "core/launcher.hpp"
#include "core/paths.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "provision/fetch/download.hpp"
#include "provision/extract/extract.hpp"
#include "provision/fetch/release.hpp"

namespace valdrenhof {
namespace {

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

Status remove_if_present(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(last_os_error());
  return {};
}

Status create_empty_file(const std::string& path) {
  // Never through a link: the folder holds what an archive put there.
  auto fd = create_own_file(path, O_WRONLY | O_TRUNC);
  if (!fd) return fail(fd.error());
  return fd->close();
}

// Every step up to the launcher's start; "running" is sent in between.
Status provision(EventSink& events, const RunSettings& settings) {
  auto root = java_store_dir();
  if (!root) return fail(root.error());
  if (auto made = create_dir_all(*root); !made) return made;

  // Held until the launcher has started. Another copy may be installing:
  // this waits for it, silently, the page showing that it is preparing.
  auto hold = hold_store(*root);
  if (!hold) return fail(hold.error());
  // What that copy installed is used as it is, by the quick start's rules.
  if (auto ready = fresh_runtime(*root, now_utc())) {
    emit_running(events);
    return start_launcher(*ready, settings.launcher_args, settings.player_env);
  }

  const JavaRelease release = settings.api_base.empty()
                                  ? resolve_release()
                                  : resolve_release(settings.api_base, settings.http);
  const std::string runtime = runtime_dir(*root, release.featureVersion);
  const std::string archive = join_path(*root, release.filename);
  const std::string marker = completion_marker_path(runtime);

  // Written before the download, so the record tells when installing began;
  // only the marker says whether it finished.
  const Config record{release.version, release.featureVersion, now_utc()};
  if (auto saved = save_config(record); !saved) return saved;

  if (auto got = download_archive(release.downloadUrl, archive, release.size, events, release.sha1,
                                   settings.http); !got) {
    return got;
  }

  // A marker from an earlier install must not outlive a re-unpacking that
  // fails half-way, or the next start would trust a half-replaced runtime.
  if (auto cleared = remove_if_present(marker); !cleared) return cleared;

  if (auto unpacked = extract_archive(archive, runtime, release.packageType, events); !unpacked) {
    return unpacked;
  }
  if (auto removed = remove_file(archive); !removed) return removed;
  if (auto marked = create_empty_file(marker); !marked) return marked;

  emit_running(events);
  return start_launcher(runtime, settings.launcher_args, settings.player_env);
}

}  // namespace

void run_provisioning(std::shared_ptr<AppHandle> app, const RunSettings& settings) {
  if (auto result = provision(*app, settings); !result) {
    emit_error(*app, result.error());
    return;
  }
  emit_done(*app);
}

}  // namespace valdrenhof
