#pragma once
// gzip (RFC 1952) decoding on top of ISA-L's inflater, pulling the archive
// file through a ProgressReader in pieces of at most 32768 bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"
#include "provision/extract/progress_reader.hpp"

struct inflate_state;

namespace valdrenhof {

inline constexpr std::string_view kBadGzipHeader = "invalid gzip header";
inline constexpr std::string_view kCorruptDeflate = "corrupt deflate stream";
inline constexpr std::string_view kGzipChecksum = "corrupt gzip stream does not have a matching checksum";

class GzipDecoder {
 public:
  // Largest piece asked of the source in one read.
  static constexpr std::size_t kInputPiece = 32768;

  explicit GzipDecoder(ProgressReader& source);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Fills `out` (not empty) as far as the data goes. 0 means the member
  // ended and its trailer (CRC-32 and length) matched; the file is not read
  // past it, so anything after a first member is ignored. A failure found
  // after some bytes were produced is returned by the next call, so every
  // good byte reaches the reader first.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  enum class Phase { header, body, done };

  Status read_header();
  // Next byte of the header; the header fails if the file ends inside it.
  Result<std::uint8_t> header_byte(std::uint32_t& crc);
  // One read from the source into the (empty) input buffer: false at its end.
  Result<bool> refill();

  ProgressReader& source_;
  std::unique_ptr<std::uint8_t[]> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  std::unique_ptr<inflate_state> state_;
  Phase phase_ = Phase::header;
  std::string deferred_;
};

}  // namespace valdrenhof
