#include "app/carried.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <utility>

#include "core/elf_section.hpp"
#include "core/util.hpp"

namespace valdrenhof {

Result<OwnFile> OwnFile::map(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(path_error_text(path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(path_error_text(path, errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || size == 0) return fail(path + ": not an executable file");
  // Private and read-only: nothing written to the file later changes what
  // is copied out of this mapping any more than it would change our code.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (p == MAP_FAILED) return fail(path_error_text(path, errno));
  return OwnFile(static_cast<const unsigned char*>(p), size);
}

OwnFile::OwnFile(OwnFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

OwnFile::~OwnFile() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

Result<std::span<const unsigned char>> OwnFile::section(std::string_view name) const {
  auto bytes = elf_section({data_, size_}, name);
  if (!bytes) return fail("our own file has no section " + std::string(name));
  return *bytes;
}

}  // namespace valdrenhof
