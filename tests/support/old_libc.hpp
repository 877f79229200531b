#pragma once
// The C library this test runs on, and copies of it that claim another
// release, for the check that the shipped executable makes of the system's.

#include <gnu/libc-version.h>
#include <unistd.h>

#include <string>

#include "core/libc_check.hpp"
#include "support/fs.hpp"

namespace testing_support {

// The system's libc.so.6, as the first place the check looks finds it.
inline std::string system_libc() {
  for (const char* path : valdrenhof::kSystemLibcPaths) {
    if (::access(path, F_OK) == 0) return path;
  }
  return {};
}

// A copy of the real library in `dir` whose banner names `release` instead,
// of the same length as the real one, so that everything else in it stays
// where it was. Empty when that cannot be made.
inline std::string libc_claiming(const TempDir& dir, const std::string& release) {
  const std::string own = gnu_get_libc_version();
  std::string bytes = read_file(system_libc());
  const std::string banner = "release version " + own;
  const auto at = bytes.find(banner);
  if (at == std::string::npos || release.size() != own.size()) return {};
  bytes.replace(at + banner.size() - own.size(), own.size(), release);
  const auto path = dir / ("libc-" + release + ".so.6");
  write_file(path, bytes);
  return path.string();
}

}  // namespace testing_support
