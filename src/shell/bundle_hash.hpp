#pragma once
// Shared by the bundle generator and the lookup, so both place a key in the
// same slot.

#include <cstdint>
#include <string_view>

namespace valdrenhof::bundle {

// FNV-1a over the key, started from a seed the generator searches for so
// that every key of one table lands in a slot of its own.
constexpr std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // FNV's low bits mix poorly for short keys; fold the high half in.
  return h ^ (h >> 29);
}

// What a file is answered as, by its name's extension. The page's scripts are
// modules, which the web view only runs when served with a script type.
constexpr std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},
      {".ttf", "application/font-sfnt"}, {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},      {".txt", "text/plain"},
  };
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  for (const auto& t : types) {
    if (name.size() > t.ext.size() && name.ends_with(t.ext)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace valdrenhof::bundle
