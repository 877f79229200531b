#pragma once
// Finding a named section in an ELF file's bytes. The shipped file carries
// the full program and the modules in sections that are not loaded with it,
// so a quick start never maps them; whoever runs one reads it from the
// shipped file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace valdrenhof {

// The contents of the section called `name` in the 64-bit little-endian ELF
// image `file`, or nothing when the image is not one, has no such section,
// or describes a section or name table that does not lie within `file`.
// Bytes after the ELF image proper (an appended archive) are allowed.
std::optional<std::span<const unsigned char>> elf_section(std::span<const unsigned char> file,
                                                          std::string_view name);

// The same for the file open as `fd`, read rather than mapped: for one
// section of a large file that costs less than a mapping's page faults.
// Also nothing when the section is larger than `limit` bytes.
std::optional<std::string> read_elf_section(int fd, std::string_view name, std::uint64_t limit);

}  // namespace valdrenhof
