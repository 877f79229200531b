#pragma once
// The parts the shipped file carries side by side, in sections that are not
// loaded with the program (valdrenhof_carry_file in CMakeLists.txt): the full
// program, which the front runs, and the two modules, which the full program
// loads for the windowed start. The front maps none of them on a plain quick
// start; the full program reads the modules through a read-only descriptor
// of the shipped file that the front hands down.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/util.hpp"

namespace valdrenhof {

// One carried part as the build left it: its section, the digest of its
// bytes, and the name it runs under (what /proc/<pid>/maps shows).
struct CarriedPart {
  std::string_view section;
  std::uint64_t digest;
  const char* run_name;
};

// Generated with the parts at build time: the front knows the full
// program's, the full program the modules'.
namespace carried {
CarriedPart full_program();
CarriedPart window_module();
CarriedPart webview_module();
}  // namespace carried

// The shipped file, mapped read-only for as long as this lives.
class ShippedFile {
 public:
  // Maps the file open at `fd` (which stays the caller's); `path` names it
  // in failures.
  static Result<ShippedFile> map(int fd, const std::string& path);

  ShippedFile(ShippedFile&& other) noexcept;
  ShippedFile& operator=(ShippedFile&&) = delete;
  ShippedFile(const ShippedFile&) = delete;
  ~ShippedFile();

  // The bytes of `part`, valid while this lives, once they match the
  // digest the build recorded. A part that is missing or does not match
  // reads as a damaged file (damaged_file_text).
  Result<std::span<const unsigned char>> part(const CarriedPart& part) const;

 private:
  ShippedFile(const unsigned char* data, std::size_t size, std::string path)
      : data_(data), size_(size), path_(std::move(path)) {}
  const unsigned char* data_;
  std::size_t size_;
  std::string path_;
};

// What the player reads about a shipped file at `path` whose carried part
// `section` is missing or damaged: in Russian first, then for whoever helps.
std::string damaged_file_text(const std::string& path, std::string_view section);

// How the front hands the shipped file to the full program: its path, and a
// descriptor open on it, read-only, that survives the exec.
struct HandedFile {
  std::string path;
  UniqueFd fd;
};

// The value of kShippedFileVariable that hands over `path` with descriptor `fd`.
std::string handed_file_value(int fd, const std::string& path);

// Reads kShippedFileVariable once and removes it from our environment, so
// that nothing we start sees it. Accepted only as the front hands it over:
// "<descriptor>:<absolute path>", the descriptor open read-only on a regular
// file that is the very file (device and inode) the path names. A value
// inherited from anywhere else comes without such a descriptor, so neither
// a stale variable in a desktop's environment nor one set by hand makes us
// run another jar. The accepted descriptor is made close-on-exec.
std::optional<HandedFile> take_handed_file();

}  // namespace valdrenhof
