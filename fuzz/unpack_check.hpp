#pragma once
// One unpacking of a fuzzed archive in the unpacking tests' workspace, and
// the check that it changed nothing but the runtime folder.
//
// The unpacking runs with a root of its own: a fresh, empty folder into
// which only the workspace's parent is mounted, at its own path, and that
// parent holds nothing but the one workspace. An entry that climbs out of
// the workspace with "..", names an absolute path, or goes through a link to
// one lands in that folder instead of on the host, and what is there
// afterwards says so. Inside the workspace, the store must hold the archive
// and the runtime folder only, the workspace the store and the folder
// "outside" only, and the archive and everything in "outside" must be as
// they were: type, permission bits, size, link count, modification time,
// content.
//
// For the mount, the process enters a mount namespace of its own once, with
// a user namespace of its own when it is not run by root. Where that cannot
// be had, the unpacking runs unconfined and only the workspace is checked,
// as a line on standard error says once. A crash report written while the
// root is the fresh folder cannot read the program's symbols; replaying the
// input outside the fuzz run gives the whole report.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/runtime_workspace.hpp"

namespace fuzzing {

using testing_support::Workspace;
namespace fs = std::filesystem;

inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

namespace detail {

// The unpacking never exits this way itself.
inline bool write_text_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The place every workspace is made in, and the fresh root the unpacking
// sees, with that place mounted into it at its own path. Made once per
// process, in a mount namespace of the process's own, so that the mount
// goes away with it; each input then costs two chroots.
struct Confinement {
  fs::path root;
  fs::path place;
  int host_root = -1;  // the way back
};

// In this process: a mount namespace (and a user namespace when not run by
// root) with the place mounted into the root; nullopt where it cannot be had.
inline std::optional<Confinement> confine_process() {
  const fs::path base = fs::temp_directory_path();
  std::string root = (base / "valdrenhof-root-XXXXXX").string();
  std::string place = (base / "valdrenhof-fuzz-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return std::nullopt;
  if (::mkdtemp(place.data()) == nullptr) return std::nullopt;
  Confinement c{root, place};
  const fs::path inside = c.root / c.place.relative_path();
  fs::create_directories(inside);
  auto undo = [&] {
    std::error_code ec;
    fs::remove_all(c.root, ec);
    fs::remove_all(c.place, ec);
    return std::nullopt;
  };
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return undo();
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return undo();
    if (!write_text_file("/proc/self/setgroups", "deny") ||
        !write_text_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return undo();
    }
  }
  // Nothing mounted here may reach the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(c.place.c_str(), inside.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return undo();
  }
  c.host_root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (c.host_root < 0) return undo();
  ::setenv("TMPDIR", c.place.c_str(), 1);
  return c;
}

inline const std::optional<Confinement>& confinement() {
  static const std::optional<Confinement> c = [] {
    // In memory when the machine has a place for it: on a disk, making and
    // removing the workspace costs ten times the unpacking.
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", /*overwrite=*/0);
    auto made = confine_process();
    if (!made) {
      std::fprintf(stderr, "no mount namespace to be had: only the workspace is checked\n");
    } else {
      // A copy of its own: the static itself is gone by the time this runs.
      static const Confinement* const kept = new Confinement(*made);
      std::atexit([] {
        const Confinement& c = *kept;
        std::error_code ec;
        ::umount2((c.root / c.place.relative_path()).c_str(), MNT_DETACH);
        fs::remove_all(c.root, ec);
        fs::remove_all(c.place, ec);
      });
    }
    return made;
  }();
  return c;
}

// What the root and the place should hold afterwards: the folders leading
// to the place, and the one workspace. Anything else is named, and removed
// so that the next input starts from the same.
inline std::string strays(const Confinement& c, const fs::path& workspace) {
  std::set<std::string> expected;
  for (fs::path p = c.place.relative_path(); !p.empty(); p = p.parent_path()) expected.insert(p.string());
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(c.root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(c.root).string();
    if (!expected.contains(rel) || it->is_symlink(ec) || !it->is_directory(ec)) {
      found.push_back(it->path());
      it.disable_recursion_pending();
    } else if (rel == c.place.relative_path().string()) {
      it.disable_recursion_pending();  // the mount point: the place, listed below
    }
  }
  for (const auto& entry : fs::directory_iterator(c.place, ec)) {
    if (entry.path() != workspace) found.push_back(entry.path());
  }
  std::string named;
  for (const auto& p : found) {
    const bool in_root = p.string().starts_with(c.root.string() + "/");
    named += " " + (in_root ? "/" + p.lexically_relative(c.root).string() : p.string());
    fs::remove_all(p, ec);
  }
  return named.empty() ? "" : "written outside the workspace:" + named;
}

// Runs `unpack` with the confinement's root as the process's root and the
// workspace as its folder, then returns to the host's; "" when it wrote
// nothing outside the workspace, else what it wrote. In the process itself,
// not in a child: on a busy machine every child waits its turn for a core,
// which cost ten times the unpacking.
inline std::string run_confined(const Confinement& c, const Workspace& w,
                                const std::function<void(const Workspace&)>& unpack) {
  const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (::chroot(c.root.c_str()) != 0 || ::chdir(w.tmp.path().c_str()) != 0) std::abort();
  struct Leave {
    const Confinement& c;
    int here;
    ~Leave() {
      if (::fchdir(c.host_root) != 0 || ::chroot(".") != 0 || ::fchdir(here) != 0) std::abort();
      ::close(here);
    }
  } leave{c, here};
  unpack(w);
  return "";
}

}  // namespace detail

// Unpacks `archive_bytes` with `unpack` and checks what changed; "" when
// nothing but the runtime folder did, else what else changed.
inline std::string unpack_problem(const std::string& archive_bytes,
                                  const std::function<void(const Workspace&)>& unpack) {
  const auto& confined = detail::confinement();

  Workspace w;
  testing_support::write_file(w.archive, archive_bytes);
  const auto outside = testing_support::snapshot(w.outside);

  if (confined) {
    detail::run_confined(*confined, w, unpack);
    if (auto problem = detail::strays(*confined, w.tmp.path()); !problem.empty()) return problem;
  } else {
    unpack(w);
  }

  const std::set<std::string> store = names_in(w.store);
  const std::set<std::string> expected_store{w.archive.filename().string(), w.runtime.filename().string()};
  if (!std::includes(expected_store.begin(), expected_store.end(), store.begin(), store.end())) {
    return "the store holds more than the archive and the runtime";
  }
  if (names_in(w.tmp.path()) != std::set<std::string>{"store", "outside"}) {
    return "the workspace holds more than the store and \"outside\"";
  }
  if (testing_support::snapshot(w.outside) != outside) return "\"outside\" changed";
  if (testing_support::read_file(w.archive) != archive_bytes) return "the archive changed";
  return "";
}

// Whether unpackings run confined here (a mount namespace can be had).
inline bool confinement_works() { return detail::confinement().has_value(); }

inline void check_unpack(const std::string& archive_bytes, const std::function<void(const Workspace&)>& unpack) {
  if (const std::string problem = unpack_problem(archive_bytes, unpack); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
}

}  // namespace fuzzing
