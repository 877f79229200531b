/*
 * Maps the shipped executable, hands out its sections once they match their digests, and passes
 * the open file from one program to the next through an environment variable. handed_file_value
 * writes the descriptor and path as one string; take_handed_file reads it back and accepts it only
 * while both name the same regular file. A span returned by part points into the mapping, so it
 * must not outlive the ShippedFile.
 */
#include "app/carried.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <utility>

#include "core/elf_section.hpp"
#include "core/launcher.hpp"
#include "core/util/digest.hpp"

namespace valdrenhof {

Result<ShippedFile> ShippedFile::map(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail("Failed to read the shipped file " + path_error_text(path, errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is turned away here as damaged.
  if (!S_ISREG(st.st_mode) || size == 0) return fail(damaged_file_text(path, "ELF"));
  // Private and read-only: nothing written to the file later changes what
  // is copied out of this mapping any more than it would change our code.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return fail("Failed to map the shipped file " + path_error_text(path, errno));
  return ShippedFile(static_cast<const unsigned char*>(p), size, path);
}

// The source is left with a null pointer, so its destructor skips munmap and the mapping is
// released once.
ShippedFile::ShippedFile(ShippedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      path_(std::move(other.path_)) {}

ShippedFile::~ShippedFile() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

Result<std::span<const unsigned char>> ShippedFile::part(const CarriedPart& part) const {
  auto bytes = elf_section({data_, size_}, part.section);
  if (!bytes || carry_digest(*bytes) != part.digest) return fail(damaged_file_text(path_, part.section));
  return *bytes;
}

std::string damaged_file_text(const std::string& path, std::string_view section) {
  return "Файл программы повреждён, скачайте его заново. The file " + path + " is damaged (its " +
         std::string(section) + " is missing or differs from what was built); download it again.";
}

std::string handed_file_value(int fd, const std::string& path) {
  return std::to_string(fd) + ":" + path;
}

namespace {

// The descriptor and path of a value as the front writes it.
std::optional<std::pair<int, std::string>> parse_handed(std::string_view value) {
  // The first colon splits, so the path may hold more of them: "5:/opt/a:b" gives 5 and
  // "/opt/a:b".
  const auto colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  int fd = -1;
  const auto [end, err] = std::from_chars(value.data(), value.data() + colon, fd);
  // The number must fill everything before the colon, so "5x:/a" fails; 0 to 2 are the standard
  // streams.
  if (err != std::errc() || end != value.data() + colon || fd < 3) return std::nullopt;
  const std::string_view path = value.substr(colon + 1);
  if (!path.starts_with('/')) return std::nullopt;
  return std::pair{fd, std::string(path)};
}

}  // namespace

std::optional<HandedFile> take_handed_file() {
  const char* raw = std::getenv(kShippedFileVariable);
  if (raw == nullptr) return std::nullopt;
  // The path is copied out before unsetenv, since raw points into the environment.
  const auto handed = parse_handed(raw);
  ::unsetenv(kShippedFileVariable);
  if (!handed) return std::nullopt;
  const auto& [fd, path] = *handed;
  const int flags = ::fcntl(fd, F_GETFL);
  struct stat by_fd, by_path;
  if (flags == -1 || (flags & O_ACCMODE) != O_RDONLY || ::fstat(fd, &by_fd) != 0 ||
      !S_ISREG(by_fd.st_mode) || ::stat(path.c_str(), &by_path) != 0 || by_fd.st_dev != by_path.st_dev ||
      by_fd.st_ino != by_path.st_ino) {
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Ownership starts here; after a refusal above, the descriptor stays open.
  return HandedFile{path, UniqueFd(fd)};
}

}  // namespace valdrenhof
