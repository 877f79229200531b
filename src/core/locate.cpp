// Finding the store from the user's account. Apart from the rest of the
// store so that the statically linked shipped executable, which finds the
// store from the environment alone, links no password-database lookup (the
// system's own C library must do that).

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "core/paths.hpp"
#include "core/store.hpp"
#include "core/util.hpp"

namespace valdrenhof {
namespace {

std::optional<std::string> home_from_passwd() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 512);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

Result<std::string> user_data_dir() {
  if (auto dir = user_data_dir_from_env()) return *dir;
  if (auto pw = home_from_passwd()) return join_path(*pw, ".local/share");
  return fail(std::string(kNoDataDirText));
}

// (g++ 12's std::expected has no transform yet.)
Result<std::string> java_store_dir() {
  auto data = user_data_dir();
  if (!data) return data;
  return store_dir_in(*data);
}

Result<std::string> config_path() {
  auto root = java_store_dir();
  if (!root) return root;
  return join_path(*root, kRecordFileName);
}

Status save_config(const Config& config) {
  auto root = java_store_dir();
  if (!root) return fail(root.error());
  return save_config_in(*root, config);
}

}  // namespace valdrenhof
