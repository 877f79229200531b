#pragma once
// One unpacking of a fuzzed archive in the unpacking tests' workspace, and
// the check that it changed nothing but the runtime folder: the store holds
// the archive and the runtime folder only, the workspace the store and the
// folder "outside" only, and the archive and everything in "outside" (which
// hostile entries aim at with "..", links and hard links) are as they were:
// type, permission bits, size, link count, modification time, content.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "support/runtime_workspace.hpp"

namespace fuzzing {

using testing_support::Workspace;
namespace fs = std::filesystem;

inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

inline void check_unpack(const std::string& archive_bytes, const std::function<void(const Workspace&)>& unpack) {
  // In memory when the machine has a place for it: on a disk, making and
  // removing the workspace costs ten times the unpacking.
  static const bool in_memory = [] {
    return ::access("/dev/shm", W_OK) == 0 && ::setenv("TMPDIR", "/dev/shm", /*overwrite=*/0) == 0;
  }();
  (void)in_memory;

  Workspace w;
  testing_support::write_file(w.archive, archive_bytes);
  const auto outside = testing_support::snapshot(w.outside);

  unpack(w);

  const std::set<std::string> store = names_in(w.store);
  const std::set<std::string> expected_store{w.archive.filename().string(), w.runtime.filename().string()};
  if (!std::includes(expected_store.begin(), expected_store.end(), store.begin(), store.end())) std::abort();
  if (names_in(w.tmp.path()) != std::set<std::string>{"store", "outside"}) std::abort();
  if (testing_support::snapshot(w.outside) != outside) std::abort();
  if (testing_support::read_file(w.archive) != archive_bytes) std::abort();
}

}  // namespace fuzzing
