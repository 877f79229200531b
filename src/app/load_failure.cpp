#include "app/load_failure.hpp"

namespace valdrenhof {
namespace {

struct Provider {
  std::string_view file;     // as the loader names it
  std::string_view library;  // as the player knows it
  std::string_view debian;   // the package that brings it on Debian and Ubuntu
};

// What the window module needs of the player's machine (README.md's list)
// and what GTK 3 brings along: apt takes these names on releases that
// renamed the packages too (libgtk-3-0t64 and the like provide them).
constexpr Provider kProviders[] = {
    {"libgtk-3.so.0", "GTK 3", "libgtk-3-0"},
    {"libgdk-3.so.0", "GTK 3", "libgtk-3-0"},
    {"libgdk_pixbuf-2.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libpango-1.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libpangocairo-1.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libpangoft2-1.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libcairo.so.2", "GTK 3", "libgtk-3-0"},
    {"libgio-2.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libgobject-2.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libglib-2.0.so.0", "GTK 3", "libgtk-3-0"},
    {"libfontconfig.so.1", "GTK 3", "libgtk-3-0"},
    {"libssl.so.3", "OpenSSL 3", "libssl3"},
    {"libcrypto.so.3", "OpenSSL 3", "libssl3"},
    {"libz.so.1", "zlib", "zlib1g"},
};

}  // namespace

std::string window_load_failure(std::string_view loader_error) {
  // The loader names the library it could not open (the file as it found
  // it, or the bare name when it found none), never the one that needed it.
  for (const auto& p : kProviders) {
    if (loader_error.find(p.file) != std::string_view::npos) {
      return std::string(p.library) + " (" + std::string(p.file) +
             ") is not installed; install your distribution's " + std::string(p.library) +
             " package (" + std::string(p.debian) + " on Debian and Ubuntu)";
    }
  }
  return "Failed to load the installer window: " + std::string(loader_error);
}

}  // namespace valdrenhof
