#pragma once
// The archive file as the gzip decoder reads it, counting what it hands out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace valdrenhof {

class ProgressReader {
 public:
  using OnProgress = std::function<void(std::uint64_t processed, std::uint64_t total)>;

  // `fd` stays the caller's; `path` is what failures name it.
  ProgressReader(int fd, std::string path, std::uint64_t total, OnProgress on_progress);

  // One read(2) into `buf`. On success the count, zero at the end of the
  // file included, is added to what was processed and reported through
  // `on_progress` before it is returned. A failed read reports nothing and
  // fails with "Cannot read the archive <path>: <the system's text>".
  Result<std::size_t> read(std::span<std::uint8_t> buf);

 private:
  int fd_;
  std::string path_;
  std::uint64_t processed_ = 0;
  std::uint64_t total_;
  OnProgress on_progress_;
};

}  // namespace valdrenhof
