#pragma once
// The modules the executable carries in sections of its own file that are
// not loaded with the program (valdrenhof_carry_file in CMakeLists.txt).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace valdrenhof {

// Each carried file's section name, generated with its bytes.
namespace carried {
std::string_view window_module();
std::string_view webview_module();
std::string_view full_program();
}  // namespace carried

// Our own executable file, mapped read-only for as long as this lives.
class OwnFile {
 public:
  // Maps `path`, by default the file this process runs from: the one the
  // kernel executed, even when it has since been renamed.
  static Result<OwnFile> map(const std::string& path = "/proc/self/exe");

  OwnFile(OwnFile&& other) noexcept;
  OwnFile& operator=(OwnFile&&) = delete;
  OwnFile(const OwnFile&) = delete;
  ~OwnFile();

  // The bytes of section `name`, valid while this lives.
  Result<std::span<const unsigned char>> section(std::string_view name) const;

 private:
  OwnFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  const unsigned char* data_;
  std::size_t size_;
};

}  // namespace valdrenhof
