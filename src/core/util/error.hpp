#pragma once
// How failures of the operating system read.

#include <string>
#include <string_view>

namespace valdrenhof {

// The system's own description of errno `err` followed by " (os error N)",
// the form in which file-system and process failures are shown everywhere.
std::string os_error_text(int err);

// Same, for the current errno.
std::string last_os_error();

// "<path>: " and os_error_text(err): how failures of the store's own files
// read, so that a player can tell which file is in the way.
std::string path_error_text(std::string_view path, int err);

}  // namespace valdrenhof
