#pragma once
// Where a new runtime is made before it takes the place of the one in use.
// The runtime a player has stays untouched until its successor is whole,
// verified and marked; then one rename swaps them. A kill, a power cut, a
// full disk or a bad archive at any moment leaves the store's runtime
// folder holding the old complete runtime or the new one, never a mix.
//
// For runtime folder "JRE-<n>" the staging folder is "JRE-<n>.new" beside
// it (same file system, so the swap is a rename). It holds the archive,
// continued by range across runs, and "runtime", the tree being unpacked.
// Nothing in it is ever started.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace valdrenhof {

inline constexpr std::string_view kStagingSuffix = ".new";

struct Staging {
  std::string folder;   // store root + "JRE-<n>.new"
  std::string archive;  // folder + the release's file name
  std::string runtime;  // folder + "runtime"
};

Staging staging_for(std::string_view runtime_folder, std::string_view archive_name);

// Makes the staging folder ready for a run: the archive of an earlier run
// stays to be continued (one left in the store root by an older version of
// the program is moved in), everything else there is removed, and so are
// the staging folders of other runtimes.
Status prepare_staging(const std::string& store_root, std::string_view runtime_folder, const Staging& staging);

// Puts back a runtime that a swap without an atomic exchange had moved
// aside into the staging folder, when it was cut short before the new one
// took its place.
void restore_interrupted_swap(std::string_view runtime_folder);

// Whether the store's file system has room for what is still to come: the
// rest of an archive of `archive_size` bytes (`have` of it on disk) and its
// unpacked runtime. Fails with the disk-full words, naming the folder and
// how much is needed, before anything is written.
Status check_free_space(const std::string& folder, std::uint64_t archive_size, std::uint64_t have);
// What an archive of `archive_size` bytes is taken to unpack to.
std::uint64_t unpacked_estimate(std::uint64_t archive_size);

// Swaps the finished runtime in `staging` into `runtime_folder` in one step
// (an atomic exchange where the file system has one), then removes the
// runtime it replaced and the staging folder. A failure before the swap
// leaves both as they were; the old runtime's removal is left to the next
// run when it fails.
Status put_in_place(const Staging& staging, const std::string& runtime_folder);

}  // namespace valdrenhof
