#pragma once
// A store for unpacking into, with a folder beside it that no archive may
// touch, and the views of both that the tests compare: a whole snapshot of
// what could have changed, the runtime tree as a map, and the progress
// events an unpacking sent.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fs.hpp"
#include "support/recording_sink.hpp"

namespace testing_support {

// Everything below `root` that could have been touched: type, permission
// bits, size, modification time, link count, and the content or link text.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root,
                                                   const std::vector<std::filesystem::path>& leave_out = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  auto add = [&](const std::filesystem::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return;
    std::ostringstream line;
    line << (st.st_mode & S_IFMT) << ' ' << std::oct << (st.st_mode & 07777) << std::dec << ' ' << st.st_size << ' '
         << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_nlink << ' ';
    if (S_ISREG(st.st_mode)) line << read_file(p);
    if (S_ISLNK(st.st_mode)) line << std::filesystem::read_symlink(p, ec).string();
    out[p.lexically_relative(root).string()] = line.str();
  };
  add(root);
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    bool skip = false;
    for (const auto& l : leave_out) skip = skip || it->path() == l;
    if (skip) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    add(it->path());
  }
  return out;
}

// The "extract-progress" payloads in order, as (processed, total).
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_of(const testing_support::RecordingSink& sink) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& e : sink.events()) {
    if (e.name != "extract-progress") continue;
    unsigned long long p = 0, t = 0;
    if (std::sscanf(e.payload.c_str(), "{\"processed\":%llu,\"total\":%llu}", &p, &t) != 2) std::abort();
    out.emplace_back(p, t);
  }
  return out;
}

// What a test looks at below the runtime folder: "dir", "file:<content>" or
// "link:<target>" per relative path.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink(ec)) out[rel] = "link:" + std::filesystem::read_symlink(it->path(), ec).string();
    else if (it->is_directory(ec)) out[rel] = "dir";
    else out[rel] = "file:" + read_file(it->path());
  }
  return out;
}

// Sets the umask for the scope's lifetime, so that bits made at creation
// are known.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A store with its runtime folder's place, and beside it a folder that no
// archive may touch: outside/secret (a file) and outside/room (a folder).
struct Workspace {
  testing_support::TempDir tmp;
  std::filesystem::path store = tmp.path() / "store";
  std::filesystem::path runtime = store / "JRE-25";
  std::filesystem::path outside = tmp.path() / "outside";
  std::filesystem::path archive = store / "runtime.tar.gz";

  Workspace() {
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(outside / "room");
    write_file(outside / "secret", "keep");
    ::chmod((outside / "secret").c_str(), 0600);
    ::chmod((outside / "room").c_str(), 0755);
    // Old stamps, so that a stray touch shows.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (outside / "secret").c_str(), old, 0);
    ::utimensat(AT_FDCWD, (outside / "room").c_str(), old, 0);
    ::utimensat(AT_FDCWD, outside.c_str(), old, 0);
  }

  // Replaces {rt} and {out} with the runtime folder and the outside folder.
  std::string fill(std::string text) const {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{rt}", runtime.string()},
                              std::pair<std::string, std::string>{"{out}", outside.string()}}) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    }
    return text;
  }

  // Everything of the workspace but the runtime folder and the archive.
  std::map<std::string, std::string> around() const { return snapshot(tmp.path(), {runtime, archive}); }
};

}  // namespace testing_support
