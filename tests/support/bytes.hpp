#pragma once
// Test bytes and their digests: reproducible random content, and the SHA-1
// a release listing would carry for it (libcrypto; link OpenSSL::Crypto).

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstddef>
#include <random>
#include <string>

namespace testing_support {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Lower-case hex.
inline std::string digest_hex(const std::string& bytes, const EVP_MD* md_type) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, md_type, nullptr);
  char hex[2 * EVP_MAX_MD_SIZE + 1];
  OPENSSL_buf2hexstr_ex(hex, sizeof hex, nullptr, md, len, '\0');
  std::string out(hex);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string sha1_hex(const std::string& bytes) { return digest_hex(bytes, EVP_sha1()); }
inline std::string sha256_hex(const std::string& bytes) { return digest_hex(bytes, EVP_sha256()); }

}  // namespace testing_support
