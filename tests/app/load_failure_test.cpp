// What a player reads when the window module cannot load, for the loader's
// real texts.

#include <gtest/gtest.h>

#include "app/load_failure.hpp"

namespace {

TEST(WindowLoadFailure, NamesAMissingLibraryWithThePackageToInstall) {
  const struct {
    const char* loader_says;
    const char* player_reads;
  } cases[] = {
      {"libgtk-3.so.0: cannot open shared object file: No such file or directory",
       "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package "
       "(libgtk-3-0 on Debian and Ubuntu)"},
      {"/lib/x86_64-linux-gnu/libgtk-3.so.0: file too short",
       "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package "
       "(libgtk-3-0 on Debian and Ubuntu)"},
      {"libgdk-3.so.0: cannot open shared object file: No such file or directory",
       "GTK 3 (libgdk-3.so.0) is not installed; install your distribution's GTK 3 package "
       "(libgtk-3-0 on Debian and Ubuntu)"},
      // What GTK brings along comes back with its package.
      {"libpango-1.0.so.0: cannot open shared object file: No such file or directory",
       "GTK 3 (libpango-1.0.so.0) is not installed; install your distribution's GTK 3 package "
       "(libgtk-3-0 on Debian and Ubuntu)"},
      {"libssl.so.3: cannot open shared object file: No such file or directory",
       "OpenSSL 3 (libssl.so.3) is not installed; install your distribution's OpenSSL 3 package "
       "(libssl3 on Debian and Ubuntu)"},
      {"/usr/lib/x86_64-linux-gnu/libcrypto.so.3: file too short",
       "OpenSSL 3 (libcrypto.so.3) is not installed; install your distribution's OpenSSL 3 "
       "package (libssl3 on Debian and Ubuntu)"},
      {"libz.so.1: cannot open shared object file: No such file or directory",
       "zlib (libz.so.1) is not installed; install your distribution's zlib package (zlib1g on "
       "Debian and Ubuntu)"},
      // The tar reader is compiled in: a stray name of it is the loader's own words.
      {"libarchive.so.13: cannot open shared object file: No such file or directory",
       "Failed to load the installer window: libarchive.so.13: cannot open shared object file: "
       "No such file or directory"},
      // Deeper in GTK's own needs: the loader's words, naming it.
      {"libepoxy.so.0: cannot open shared object file: No such file or directory",
       "Failed to load the installer window: libepoxy.so.0: cannot open shared object file: "
       "No such file or directory"},
      {"/proc/self/fd/3: invalid ELF header",
       "Failed to load the installer window: /proc/self/fd/3: invalid ELF header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valdrenhof::window_load_failure(c.loader_says), c.player_reads);
  }
}

}  // namespace
