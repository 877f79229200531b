#pragma once
// A 64-bit digest of bytes (xxHash's XXH64, seed 0): what the build records
// of each part the shipped file carries, so that a damaged download is told
// apart from a program that fails. It guards against damage, not against
// someone who can write our file, and it is fast enough to check on every
// start that runs a carried part.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace valdrenhof {

namespace digest_detail {

inline constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
inline constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
inline constexpr std::uint64_t kP3 = 0x165667B19E3779F9ULL;
inline constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
inline constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ULL;

// Little-endian loads; x86-64 is our only target, but the build and the
// check must agree byte for byte wherever the build runs.
inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
inline std::uint64_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  return std::rotl(acc + input * kP2, 31) * kP1;
}
inline std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
  return (acc ^ round(0, lane)) * kP1 + kP4;
}

}  // namespace digest_detail

inline std::uint64_t carry_digest(std::span<const unsigned char> bytes) {
  using namespace digest_detail;
  const unsigned char* p = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t h;
  if (left >= 32) {
    std::uint64_t v[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    for (; left >= 32; left -= 32, p += 32) {
      for (int i = 0; i < 4; ++i) v[i] = round(v[i], load64(p + 8 * i));
    }
    h = std::rotl(v[0], 1) + std::rotl(v[1], 7) + std::rotl(v[2], 12) + std::rotl(v[3], 18);
    for (const auto lane : v) h = merge(h, lane);
  } else {
    h = kP5;
  }
  h += bytes.size();
  for (; left >= 8; left -= 8, p += 8) h = std::rotl(h ^ round(0, load64(p)), 27) * kP1 + kP4;
  if (left >= 4) {
    h = std::rotl(h ^ (load32(p) * kP1), 23) * kP2 + kP3;
    left -= 4;
    p += 4;
  }
  for (; left > 0; --left, ++p) h = std::rotl(h ^ (*p * kP5), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  h ^= h >> 32;
  return h;
}

}  // namespace valdrenhof
