#pragma once
// What an install put into a runtime folder, kept beside it, so that a
// runtime damaged since (a file removed or cut short by a failing disk, a
// partial restore of the home folder, a cleaner that took the execute bit)
// is repaired instead of handed to java, which would die before the
// launcher could say anything.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace valdrenhof {

// In the runtime folder, beside the completion marker.
inline constexpr std::string_view kInstalledListName = "installed-files";
// A list larger than this is not ours: the folder counts as damaged.
inline constexpr std::size_t kInstalledListLimit = 4 * 1024 * 1024;

struct InstalledEntry {
  // 'f' a regular file, 'x' one its owner may execute, 'l' a symbolic link
  // (its size is the length of its target).
  char kind = 'f';
  std::uint64_t size = 0;
  std::string path;  // relative to the runtime folder, never ".." or absolute
  bool operator==(const InstalledEntry&) const = default;
};

// The list's stored form: a first line "valdrenhof-installed 1 <count>",
// then one line "<kind><size> <path>" for each entry, each line ending in a
// line feed. The count makes a list cut short at a line's end unusable.
std::string serialize_installed(const std::vector<InstalledEntry>& entries);
// Strict reading of the stored form; nullopt for anything else.
std::optional<std::vector<InstalledEntry>> parse_installed(std::string_view text) noexcept;

// Every regular file and link below `runtime_folder` that java or the
// launcher may read, in the order of a walk that reads each folder once:
// not the list and the completion marker themselves, nor the licence texts
// in "legal". Names holding a line feed are left out (no runtime has one).
Result<std::vector<InstalledEntry>> list_installed(const std::string& runtime_folder);
// Writes the list of what is in `runtime_folder` into it.
Status record_installed(const std::string& runtime_folder);

enum class Installed {
  intact,    // every listed file is there as it was installed
  damaged,   // something listed is missing or other than it was, or the list is unreadable
  unlisted,  // no list: installed before lists were kept, or by hand
};

// Compares `runtime_folder` with its list: one stat per entry, no file read
// but the list. Cheap enough for every quick start.
Installed check_installed(const std::string& runtime_folder) noexcept;

}  // namespace valdrenhof
