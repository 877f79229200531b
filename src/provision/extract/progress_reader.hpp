#pragma once
// The archive file as the gzip decoder reads it, counting what it hands out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "core/util.hpp"
#include "provision/arrival.hpp"

namespace valdrenhof {

class ProgressReader {
 public:
  using OnProgress = std::function<void(std::uint64_t processed, std::uint64_t total)>;

  // A whole file: `fd` stays the caller's; `path` is what failures name it.
  ProgressReader(int fd, std::string path, std::uint64_t total, OnProgress on_progress);
  // A file still being downloaded, read as far as `arrival` says it is
  // complete, in the generation current now. A read waits for more; it
  // fails once the file is being written anew (the generation moved on),
  // and ends where the file ends when the download is over.
  ProgressReader(const Arrival& arrival, std::string path, std::uint64_t total, OnProgress on_progress);

  // One read into `buf`. On success the count, zero at the end of the
  // file included, is added to what was processed and reported through
  // `on_progress` before it is returned. A failed read reports nothing and
  // fails with "Cannot read the archive <path>: <the system's text>".
  Result<std::size_t> read(std::span<std::uint8_t> buf);

  // The generation a following reader reads in.
  std::uint64_t generation() const { return generation_; }

 private:
  Result<std::size_t> read_arriving(std::span<std::uint8_t> buf);
  Result<std::size_t> counted(std::size_t n);

  int fd_;
  std::string path_;
  std::uint64_t processed_ = 0;
  std::uint64_t total_;
  OnProgress on_progress_;
  const Arrival* arrival_ = nullptr;
  std::uint64_t generation_ = 0;
  UniqueFd own_;  // a following reader's, opened once the first bytes are there
};

}  // namespace valdrenhof
