#pragma once
// Decoded gzip data in large pieces for the tar reader, decoded either when
// asked or ahead of time on a second thread, so that inflating the next
// megabytes overlaps with writing the files of the last ones.

#include <cstdint>
#include <memory>
#include <span>

#include "core/result.hpp"
#include "provision/extract/gzip_decoder.hpp"

namespace valdrenhof {

class DecodedStream {
 public:
  virtual ~DecodedStream() = default;
  // The next piece, valid until the following call; empty at the end. After
  // a failure every further call fails the same way.
  virtual Result<std::span<const std::uint8_t>> next() = 0;
};

enum class Inflation {
  in_line,  // on the caller's thread, as the reader asks
  ahead,    // on a worker thread a few pieces ahead of the reader
};

// The stream draws on `decoder`, which must outlive it. An `ahead` stream
// whose thread cannot be started decodes in line instead. Destroying an
// `ahead` stream stops and joins its thread, wherever it was; the decoder's
// progress callback runs on that thread meanwhile.
std::unique_ptr<DecodedStream> open_decoded_stream(GzipDecoder& decoder, Inflation how);

}  // namespace valdrenhof
