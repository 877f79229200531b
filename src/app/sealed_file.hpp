#pragma once
// A file that holds bytes we carry, can no longer be written, and can be
// mapped executable and executed: what a carried module is loaded from and
// the carried full program is run from.

#include <span>
#include <string>

#include "core/result.hpp"
#include "core/util.hpp"

namespace valdrenhof {

// A read-only descriptor of an anonymous memory file called `name` holding
// `image`; where the system refuses to run code from such files
// (vm.memfd_noexec, say), of a private temporary file that no other process
// can open by name. A failure names what could not be made, and where.
//
// Either way the file can no longer be written: the memory file is sealed
// against writes and changes of size, the temporary file is read-only for
// its owner (and executable, or the full program could not run from it),
// and the only descriptor kept is read-only. Another process of the same
// user therefore cannot change the code we run through /proc/<pid>/fd.
Result<UniqueFd> sealed_file(std::span<const unsigned char> image, const char* name);

// The two ways, separately.
Result<UniqueFd> sealed_memory_file(std::span<const unsigned char> image, const char* name);
Result<UniqueFd> sealed_temporary_file(std::span<const unsigned char> image, const char* name,
                                       const std::string& directory);

}  // namespace valdrenhof
