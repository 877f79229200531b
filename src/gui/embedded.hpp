#pragma once
// Files linked into the program at build time by valdrenhof_embed_file
// (gui/embed.cmake). Each is reached through a function of its own name
// here, which the code that uses it declares:
//   namespace valdrenhof::embedded { Bytes logo_png(); }
// The bytes are read-only and followed by a NUL, so a text file's bytes
// also form a C string.

#include <span>
#include <string_view>

namespace valdrenhof::embedded {

using Bytes = std::span<const unsigned char>;

inline std::string_view text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace valdrenhof::embedded
