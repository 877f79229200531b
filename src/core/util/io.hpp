#pragma once
// Whole reads and writes, retrying what the system may cut short.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace valdrenhof {

// One line on standard error, written directly: the quick start keeps
// iostreams out, and the other callers are about to end the process.
void print_error_line(std::string_view text);

// What a write that makes no progress fails with.
inline constexpr std::string_view kShortWriteText = "failed to write whole buffer";

// Writes every byte, retrying interrupted and partial writes. A write that
// makes no progress fails with kShortWriteText.
Status write_all(int fd, const void* data, std::size_t size);
// The same at `offset`, leaving the file position alone.
Status pwrite_all(int fd, const void* data, std::size_t size, off_t offset);

// Reads until end of file, retrying interrupted reads. More than `limit`
// bytes fail with "file too large", without reading further.
Result<std::string> read_all(int fd, std::size_t limit);

}  // namespace valdrenhof
