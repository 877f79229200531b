#include "app/load_failure.hpp"

namespace valdrenhof {

std::string window_load_failure(std::string_view loader_error) {
  // The loader names the library it could not open (the file as it found
  // it, or the bare name when it found none), never the one that needed it,
  // so these appear only when GTK 3 itself is missing or broken.
  for (std::string_view gtk : {"libgtk-3.so.0", "libgdk-3.so.0"}) {
    if (loader_error.find(gtk) != std::string_view::npos) {
      return "GTK 3 (" + std::string(gtk) +
             ") is not installed; install your distribution's GTK 3 package";
    }
  }
  return "Failed to load the installer window: " + std::string(loader_error);
}

}  // namespace valdrenhof
