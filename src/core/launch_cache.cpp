#include "launch_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <span>

#include "core/util/digest.hpp"

namespace valdrenhof {
namespace {

// JVM options. The training's own words (which classes it skipped, where
// it writes, that the cache is complete) go to standard error rather than
// the launcher's standard output; -Xlog:aot=off also keeps a cache java
// cannot use (damaged, say) from being reported on standard output at every
// start: java then simply starts without it.
constexpr const char* kQuietCache = "-Xlog:aot=off";
constexpr const char* kVmOutputToStderr = "-XX:+DisplayVMOutputToStderr";
constexpr std::string_view kUseOption = "-XX:AOTCache=";
constexpr std::string_view kTrainOption = "-XX:AOTCacheOutput=";

// The first feature release whose java both makes and uses the cache.
constexpr unsigned kFirstFeature = 25;

// A release file is a few lines; anything much larger is not one.
constexpr off_t kReleaseLimit = 64 * 1024;

constexpr std::size_t kHexDigits = 16;

std::string hex(std::uint64_t value) {
  std::string out(kHexDigits, '0');
  for (std::size_t i = kHexDigits; i-- > 0; value >>= 4) out[i] = "0123456789abcdef"[value & 0xF];
  return out;
}

std::uint64_t digest_of(std::string_view text) {
  return carry_digest(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// What a replaced or changed file cannot keep: a new file has another
// inode and change time, and setting a modification time back changes the
// change time.
void append_identity(std::string& into, const struct stat& st) {
  for (const auto value : {static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                           static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                           static_cast<long long>(st.st_mtim.tv_nsec), static_cast<long long>(st.st_ctim.tv_sec),
                           static_cast<long long>(st.st_ctim.tv_nsec)}) {
    into += std::to_string(value);
    into += ':';
  }
}

// The runtime's release file in `text` and its identity added to
// `identity`; false when it cannot be read or is not one.
bool read_release(std::string_view runtime_folder, std::string& text, std::string& identity) {
  UniqueFd fd(::open(join_path(runtime_folder, "release").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kReleaseLimit) return false;
  append_identity(identity, st);
  // As long as stat said: a release file is written once, when the runtime
  // is unpacked, and one read saves the read that would find its end.
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return true;
}

bool nonempty_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

LaunchCache use(const std::string& cache) { return {{std::string(kUseOption) + cache, kQuietCache}, {}}; }

// Whether `name` is one of our cache files: 16 hex digits, '-', 16 hex
// digits, then one of our suffixes (or java's own temporary beside the
// output). Nothing else in the folder is touched.
bool ours(std::string_view name) {
  constexpr std::size_t kStem = kHexDigits * 2 + 1;
  if (name.size() <= kStem || name[kHexDigits] != '-') return false;
  for (std::size_t i = 0; i < kStem; ++i) {
    const char c = name[i];
    if (i != kHexDigits && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view rest = name.substr(kStem);
  return rest.starts_with(kLaunchCacheSuffix) || rest == kLaunchCacheTriesSuffix;
}

// Removes what older versions of our file left (same slot, another key)
// and what other files of ours left and nobody renewed for long. Runs
// under the training lock, so no training writes any of it.
void remove_stale(const std::string& dir, std::string_view stem) {
  DirStream listing(::opendir(dir.c_str()));
  if (!listing) return;
  const int dir_fd = ::dirfd(listing.get());
  const std::string_view slot = stem.substr(0, kHexDigits + 1);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name(entry->d_name);
    if (!ours(name) || name.starts_with(stem)) continue;
    struct stat st;
    if (!name.starts_with(slot)) {
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (now - st.st_mtim.tv_sec < kLaunchCacheMaxAgeSeconds) continue;
    }
    unlink_at(dir_fd, entry->d_name);
  }
}

// Counts one more training of `tries` (a byte each); false when the
// trainings are used up or cannot be counted.
bool count_training(const std::string& tries) {
  auto fd = open_own_file(tries, O_WRONLY | O_APPEND);
  if (!fd) return false;
  auto size = file_size(fd->get());
  if (!size || *size >= kLaunchCacheTrainings) return false;
  return write_all(fd->get(), "t", 1).has_value();
}

// The training lock of `dir`, held; nothing when it cannot be made or
// another training holds it. Above the descriptors the launcher gets.
UniqueFd take_training_lock(const std::string& dir) {
  if (!create_dir_all(dir)) return {};
  auto opened = open_own_file(join_path(dir, kLaunchCacheLock), O_RDWR);
  if (!opened) return {};
  UniqueFd lock(::fcntl(opened->get(), F_DUPFD_CLOEXEC, 10));
  if (!lock) return {};
  opened->reset();
  auto locked = try_lock_file(lock.get(), LOCK_EX);
  if (!locked || !*locked) return {};
  return lock;
}

}  // namespace

std::optional<unsigned> release_feature(std::string_view text) {
  constexpr std::string_view kKey = "JAVA_VERSION=";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    if (line.starts_with('"')) line.remove_prefix(1);
    unsigned feature = 0;
    const auto [stop, err] = std::from_chars(line.data(), line.data() + line.size(), feature);
    if (err != std::errc{} || stop == line.data()) return std::nullopt;
    return feature;
  }
  return std::nullopt;
}

std::optional<std::string> launch_cache_dir_from_env() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    return join_path(xdg, "Valdrenhof");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return join_path(join_path(home, ".cache"), "Valdrenhof");
  }
  return std::nullopt;
}

LaunchCache launch_cache(const std::string& self, std::string_view runtime_folder,
                         const std::optional<std::string>& cache_dir) {
  if (!cache_dir) return {};
  std::string release;
  std::string key_text = self;
  key_text += '\0';
  if (!read_release(runtime_folder, release, key_text)) return {};
  const auto feature = release_feature(release);
  if (!feature || *feature < kFirstFeature) return {};
  struct stat own;
  if (::stat(self.c_str(), &own) != 0) return {};
  append_identity(key_text, own);
  key_text += release;

  const std::string stem = hex(digest_of(self)) + "-" + hex(digest_of(key_text));
  const std::string base = join_path(*cache_dir, stem);
  std::string cache = base + std::string(kLaunchCacheSuffix);
  if (nonempty_file(cache)) return use(cache);

  UniqueFd lock = take_training_lock(*cache_dir);
  if (!lock) return {};
  // Under the lock no training runs: a cache written under the training
  // name is complete (java, and the second java it starts to write the
  // cache, held this lock until they ended).
  const std::string part = base + std::string(kLaunchCachePartSuffix);
  if (nonempty_file(part) && ::rename(part.c_str(), cache.c_str()) == 0) return use(cache);
  // What a training killed on its way leaves: an empty cache, and java's
  // record of the launcher's classes (tens of megabytes), which only a
  // training that finishes removes.
  unlink_at(AT_FDCWD, part.c_str());
  unlink_at(AT_FDCWD, (part + ".config").c_str());
  if (!count_training(base + std::string(kLaunchCacheTriesSuffix))) return {};
  remove_stale(*cache_dir, stem);
  return {{std::string(kTrainOption) + part, kQuietCache, kVmOutputToStderr}, std::move(lock)};
}

}  // namespace valdrenhof
