#pragma once
// Who else is using the store: the process holding its lock, and processes
// of the player running from a runtime folder. Both are read from /proc and
// are a moment's view; a process that cannot be examined is not counted.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace valdrenhof {

// The process that holds a flock on the file open at `fd`, as /proc/locks
// names it (matched by device and inode).
std::optional<pid_t> flock_holder(int fd);

// A process of this user, other than this one, whose program or one of whose
// mapped files lies below `folder`.
std::optional<pid_t> process_using(std::string_view folder);

}  // namespace valdrenhof
