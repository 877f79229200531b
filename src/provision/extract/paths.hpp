#pragma once
// Where an archive entry lands below the runtime folder. Pure string work:
// the result is a list of plain names (never "", "." or ".."), so that
// everything after it can walk the tree one name at a time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace valdrenhof {

struct EntryPath {
  enum class Kind {
    skip,    // no component at all, or a ".." somewhere below the top
    root,    // the archive's top-level entry: the runtime folder itself
    inside,  // `names` below the runtime folder
  };
  Kind kind = Kind::skip;
  std::vector<std::string> names;
};

// Tar entries and hard-link names: split at "/", the first component dropped
// whatever it is (top folder, a leading ".", the root of an absolute path).
// Repeated slashes and inner "." components count for nothing.
EntryPath map_tar_path(std::string_view recorded);

// Zip entry names: cut at the first NUL, "/" and "\" both separate, root,
// "." and ".." components are left out, and the first component is dropped
// only when at least two remain. May be empty: the runtime folder itself.
std::vector<std::string> map_zip_name(std::string_view recorded);

// The destination as shown in failure texts: the runtime folder with the
// names appended.
std::string destination_text(const std::string& runtime_folder, std::span<const std::string> names);

}  // namespace valdrenhof
