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

// A failure as the player reads it: what was being done, where, then why,
// "Cannot open the lock file /s/velmorant.lock: Permission denied (os error 13)".
std::string failure_text(std::string_view doing, std::string_view where, std::string_view why);
// The same with the system's text for errno `err` as the why.
std::string failure_text(std::string_view doing, std::string_view where, int err);

}  // namespace valdrenhof
