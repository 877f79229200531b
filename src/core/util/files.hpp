#pragma once
// Opening, making and replacing files without being led astray by what
// else may sit at a path: links, FIFOs, devices, folders.

#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <string>

#include "core/result.hpp"
#include "core/util/fd.hpp"

namespace valdrenhof {

// open_regular's answer, beside errno values, when the path opened but is
// not a regular file; no errno has this value.
inline constexpr int kNotRegularFile = -1;

// Opens the regular file `path` with `flags` (O_RDONLY, O_RDWR; add
// O_NOFOLLOW not to follow a link at the last name), never waiting in
// open() (a FIFO put at the path) and never taking a terminal. Fails with
// the errno value, or kNotRegularFile for anything else that opened.
std::expected<UniqueFd, int> open_regular(const std::string& path, int flags = O_RDONLY);
// The same, failing with "<path>: not a regular file" or "<path>: <the
// system's text>".
Result<UniqueFd> open_regular_file(const std::string& path, int flags = O_RDONLY);

// The size of the file open at `fd`; fails with the system's text.
Result<std::uint64_t> file_size(int fd);

// Opens `path` with `flags` (O_WRONLY | O_TRUNC, O_RDWR, say), creating it
// with permission bits 0666 before the umask, as a regular file and never
// through a symbolic link: a link, FIFO, socket or device at `path` is
// removed and a regular file made in its place, so that whatever a link
// pointed at stays as it was. Never waits in open() either. Fails with the
// errno value (a folder at `path`: EISDIR).
std::expected<UniqueFd, int> open_own_file(const std::string& path, int flags);
// The same, failing with "<path>: <the system's text>".
Result<UniqueFd> create_own_file(const std::string& path, int flags);

// The target of the symbolic link `name` in `dir` (AT_FDCWD: the working
// folder), however long; fails with "<name>: <the system's text>".
Result<std::string> read_link_at(int dir, const std::string& name);

// Removes the file or link `name` in `dir`; whether something was removed.
bool unlink_at(int dir, const char* name);

// Removes the folder `path` and everything in it, never following a link
// (a link is removed, not what it names); folders whose permissions forbid
// it are opened up first. A missing folder is fine. Fails naming the first
// thing that could not be removed.
Status remove_tree(const std::string& path);

// Runs `attempt` (0 or an errno value) to create `name` in `dir`. When it
// fails with `in_the_way`, whatever is at the name (a file or a link, never
// a folder) is removed, `removed` is told, and `attempt` runs once more.
// Returns the last attempt's result.
template <class Attempt, class Removed>
int replacing(int dir, const char* name, int in_the_way, Attempt attempt, Removed removed) {
  int err = attempt();
  if (err != in_the_way) return err;
  if (unlink_at(dir, name)) removed();
  return attempt();
}

}  // namespace valdrenhof
