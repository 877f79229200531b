#pragma once
// A file that holds bytes we carry, can no longer be written, and can be
// mapped executable: what a carried module is loaded from and a carried
// program is executed from.

#include <span>
#include <string>

#include "core/result.hpp"
#include "core/util.hpp"

namespace valdrenhof {

// A read-only descriptor of an anonymous memory file holding `image`; where
// the system refuses to map such files executable, of a private temporary
// file that no other process can open by name. The failure text is the
// system's reason.
//
// Either way the file can no longer be written: the memory file is sealed
// against writes and changes of size, the temporary file is read-only, and
// the only descriptor kept is read-only. Another process of the same user
// therefore cannot change the code we run through /proc/<pid>/fd.
Result<UniqueFd> sealed_file(std::span<const unsigned char> image, const char* name);

// The two ways, separately.
Result<UniqueFd> sealed_memory_file(std::span<const unsigned char> image, const char* name);
Result<UniqueFd> sealed_temporary_file(std::span<const unsigned char> image, const std::string& directory);

}  // namespace valdrenhof
