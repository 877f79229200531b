#pragma once
// The archive's digest, taken from the file itself as it grows, and what
// vouches for the archive.

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "core/result.hpp"
#include "core/util.hpp"

namespace valdrenhof {
struct ArchiveSource;
}

namespace valdrenhof::fetch {

// What vouches for the archive; `md` is null when nothing does.
struct Check {
  const EVP_MD* md = nullptr;
  std::string name;      // "SHA-1", "SHA-256"
  std::string expected;  // lower-case hex
};

// The listed SHA-1, else the SHA-256, else nothing.
Check check_for(const ArchiveSource& source);

// Whether the file at the source's path is the whole archive already, as the
// digest says; false whenever nothing vouches for it.
bool already_whole(const ArchiveSource& source, const Check& check);

// The digest (SHA-1 or SHA-256) of the archive file as it grows, computed on
// a thread of its own that reads back what has been written. On the
// downloading thread the hashing would add its whole time to the download's.
// Read back from the page cache, the bytes can fall megabytes behind when the
// scheduler runs the hashing late, with no buffer of ours to fill up and hold
// the download (a 512 KiB ring in memory did: about 65 ms of waiting in every
// 100 MB on two cores), and the copy this takes is the hashing thread's, not
// the downloader's. What is checked is the file itself, a continued
// download's first part included.
//
// The hashing thread runs only when a core would otherwise be idle
// (SCHED_IDLE), so it never takes time from the download or from anything
// else on the machine. When it falls too far behind there is no idle core (a
// busy machine), and the downloader takes the hashing over, as it does when
// no second thread can be had.
class FileDigest {
 public:
  explicit FileDigest(const EVP_MD* md) : md_(md) {}
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;
  ~FileDigest() { stop_worker(); }

  // `fd` must be readable and stay open until finish() or destruction; its
  // first `written` bytes are there already.
  bool start(int fd, std::uint64_t written);

  // The file now holds `total` bytes from the start, all final.
  void written(std::uint64_t total);

  // The digest in lower-case hex once everything written is hashed, or the
  // reason there is none. What the hashing thread has not reached yet is
  // hashed here.
  Result<std::string> finish();

 private:
  // Small, so that a stop is seen soon even when the thread is kept waiting
  // for an idle core between pieces.
  static constexpr std::size_t kPiece = 128 * 1024;
  // Still in the page cache when read back, and hashed in a few
  // milliseconds when the downloader has to take it over.
  static constexpr std::uint64_t kMaxLag = 16 * 1024 * 1024;
  static constexpr std::uint64_t kStop = std::uint64_t{1} << 63;  // in written_

  void stop_worker();
  void work();
  // Hashes the file up to `total`; false once something failed.
  bool catch_up(std::uint64_t total);
  // Hashes the next piece of at most kPiece bytes below `total`.
  bool hash_piece(std::uint64_t total);

  const EVP_MD* md_;
  int fd_ = -1;
  CPtr<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
  std::unique_ptr<char[]> buffer_;
  std::thread worker_;

  // The hashing's state: the hashing thread's while it runs, the
  // downloader's after it was joined or when there is none.
  std::uint64_t position_ = 0;
  bool ok_ = true;
  std::string error_;

  // The downloader's.
  std::uint64_t total_ = 0;
  std::uint64_t allowed_lag_ = kMaxLag;  // plus a continued file's first part
  std::uint64_t notified_at_ = 0;

  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> hashed_{0};
};

}  // namespace valdrenhof::fetch
