#pragma once
// Path building without normalisation: components are appended to a base.
// And the few questions asked of a path as a whole.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace valdrenhof {

// Appends one component. A base that already ends in "/" gets no second
// separator; an empty base yields the component itself.
std::string join_path(std::string_view base, std::string_view component);

// Whether `path` names an existing object of any kind, following symbolic
// links. A path that cannot be examined counts as absent.
bool path_exists(const std::string& path);

// Creates `path` and every missing parent with permission bits 0777 before
// the umask. Existing folders are fine. A failure names the folder that
// could not be made: "Cannot create the folder <folder>: <the system's text>".
Status create_dir_all(const std::string& path);

// `path` with every link, "." and ".." resolved, as the kernel names it
// (in /proc, say); nothing when some part of it cannot be resolved.
std::optional<std::string> real_path(const std::string& path);

}  // namespace valdrenhof
