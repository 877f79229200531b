#include "provision/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/store.hpp"
#include "core/util.hpp"

namespace valdrenhof {
namespace {

// Inside the staging folder: where the runtime in use waits while a swap
// without an atomic exchange puts the new one in its place.
std::string aside_path(const Staging& staging, std::string_view runtime_folder) {
  const auto name = runtime_folder.substr(runtime_folder.rfind('/') + 1);
  return join_path(staging.folder, std::string(name) + ".old");
}

std::string staging_folder_of(std::string_view runtime_folder) {
  return std::string(runtime_folder) + std::string(kStagingSuffix);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_here(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes `path` whatever it is: a folder with what is in it, or a file.
Status remove_any(const std::string& path) {
  if (is_folder(path)) return remove_tree(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(failure_text("Cannot remove", path, errno));
  return {};
}

// The names in `folder`, but "." and "..".
Result<std::vector<std::string>> names_in(const std::string& folder) {
  DirStream listing(::opendir(folder.c_str()));
  if (!listing) return fail(failure_text("Cannot list", folder, errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing.get())) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

// Staging folders of other runtimes ("JRE-<m>.new"): left by a run cut
// short before the release moved on to another feature release.
Status remove_other_stagings(const std::string& store_root, const Staging& keep) {
  auto names = names_in(store_root);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    if (!name.starts_with(kRuntimeFolderPrefix) || !name.ends_with(kStagingSuffix)) continue;
    const std::string path = join_path(store_root, name);
    if (path == keep.folder) continue;
    if (auto removed = remove_any(path); !removed) return removed;
  }
  return {};
}

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string in_mb(std::uint64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MB"; }

}  // namespace

Staging staging_for(std::string_view runtime_folder, std::string_view archive_name) {
  Staging s;
  s.folder = staging_folder_of(runtime_folder);
  s.archive = join_path(s.folder, archive_name);
  s.runtime = join_path(s.folder, runtime_folder.substr(runtime_folder.rfind('/') + 1));
  return s;
}

void restore_interrupted_swap(std::string_view runtime_folder) {
  const std::string target(runtime_folder);
  const Staging staging = staging_for(runtime_folder, "");
  const std::string aside = aside_path(staging, runtime_folder);
  if (!exists_here(target) && is_folder(aside)) (void)::rename(aside.c_str(), target.c_str());
}

Status prepare_staging(const std::string& store_root, std::string_view runtime_folder, const Staging& staging) {
  // Before anything in the staging folder goes: the old runtime may be there.
  restore_interrupted_swap(runtime_folder);
  if (auto removed = remove_other_stagings(store_root, staging); !removed) return removed;
  if (auto made = create_dir_all(staging.folder); !made) return made;
  // An older version of the program kept the archive in the store root.
  const std::string name = staging.archive.substr(staging.folder.size() + 1);
  const std::string legacy = join_path(store_root, name);
  if (!exists_here(staging.archive) && exists_here(legacy) && !is_folder(legacy)) {
    if (::rename(legacy.c_str(), staging.archive.c_str()) != 0) {
      return fail(failure_text("Cannot move the archive into", staging.folder, errno));
    }
  }
  auto names = names_in(staging.folder);
  if (!names) return fail(names.error());
  for (const auto& entry : *names) {
    if (entry == name) continue;
    if (auto removed = remove_any(join_path(staging.folder, entry)); !removed) return removed;
  }
  return {};
}

std::uint64_t unpacked_estimate(std::uint64_t archive_size) {
  // A jlink-made runtime unpacks to 3.0 times its tar.gz; half as much again
  // covers other builds' mixes, and a mebibyte the blocks that a few
  // hundred small files round up to.
  return archive_size / 2 * 7 + kMiB;
}

Status check_free_space(const std::string& folder, std::uint64_t archive_size, std::uint64_t have) {
  if (archive_size == 0) return {};  // nothing to go by
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return {};  // the writes will tell
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::uint64_t needed = (archive_size > have ? archive_size - have : 0) + unpacked_estimate(archive_size);
  if (free_bytes >= needed) return {};
  return fail(failure_text("Not enough space for the Java runtime in", folder,
                           in_mb(needed) + " needed, " + in_mb(free_bytes) + " free; " + os_error_text(ENOSPC)));
}

Status put_in_place(const Staging& staging, const std::string& runtime_folder) {
  constexpr std::string_view doing = "Cannot put the new Java runtime in place at";
  if (::renameat2(AT_FDCWD, staging.runtime.c_str(), AT_FDCWD, runtime_folder.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err == ENOENT && !exists_here(runtime_folder)) {
      // Nothing to replace.
      if (::rename(staging.runtime.c_str(), runtime_folder.c_str()) != 0) {
        return fail(failure_text(doing, runtime_folder, errno));
      }
    } else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      // No atomic exchange here: the old runtime steps aside first, and is
      // put back by the next run if the second rename never happens.
      const std::string aside = aside_path(staging, runtime_folder);
      if (::rename(runtime_folder.c_str(), aside.c_str()) != 0) return fail(failure_text(doing, runtime_folder, errno));
      if (::rename(staging.runtime.c_str(), runtime_folder.c_str()) != 0) {
        const int moved = errno;
        (void)::rename(aside.c_str(), runtime_folder.c_str());
        return fail(failure_text(doing, runtime_folder, moved));
      }
    } else {
      return fail(failure_text(doing, runtime_folder, err));
    }
  }
  // The old runtime is in the staging folder now; what is left there is
  // removed by the next run when this fails.
  (void)remove_tree(staging.folder);
  return {};
}

}  // namespace valdrenhof
