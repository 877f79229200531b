/*
 * Checks WebKit's two helper programs on disk: the address of a WebKitGTK function leads to the
 * loaded library's file, whose folder gives two candidate places, tried before a fixed third, and
 * each helper is judged by the first entry found.
 */
#include "shell/web_process.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>

#include "core/paths.hpp"

namespace valdrenhof::shell {
namespace {

constexpr const char* kHelpers[] = {"WebKitWebProcess", "WebKitNetworkProcess"};

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

Status helper_processes_startable() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) == 0 ||
      info.dli_fname == nullptr) {
    // Failing to learn the library's path counts as success, not as a broken helper.
    return {};
  }
  const std::string lib_dir = parent_of(info.dli_fname);
  const std::string folders[] = {join_path(lib_dir, "webkit2gtk-4.1"),
                                 join_path(parent_of(lib_dir), "libexec/webkit2gtk-4.1"),
                                 "/usr/libexec/webkit2gtk-4.1"};
  for (const char* helper : kHelpers) {
    for (const auto& folder : folders) {
      const std::string path = join_path(folder, helper);
      struct stat st;
      // lstat does not follow links, so a dangling link counts as present and fails at stat below
      // instead of being passed over as absent.
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return fail(path + " cannot be started");
      }
      break;
    }
  }
  return {};
}

}  // namespace valdrenhof::shell
