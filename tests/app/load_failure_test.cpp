// What a player reads when the window module cannot load, for the loader's
// real texts.

#include <gtest/gtest.h>

#include "app/load_failure.hpp"

namespace {

TEST(WindowLoadFailure, NamesMissingGtkAndWhatToInstall) {
  const struct {
    const char* loader_says;
    const char* player_reads;
  } cases[] = {
      {"libgtk-3.so.0: cannot open shared object file: No such file or directory",
       "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package"},
      {"/lib/x86_64-linux-gnu/libgtk-3.so.0: file too short",
       "GTK 3 (libgtk-3.so.0) is not installed; install your distribution's GTK 3 package"},
      {"libgdk-3.so.0: cannot open shared object file: No such file or directory",
       "GTK 3 (libgdk-3.so.0) is not installed; install your distribution's GTK 3 package"},
      // A library GTK needs is not GTK: the loader's own words name it.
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
