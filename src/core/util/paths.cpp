/*
 * Joins paths as plain text and asks the file system about them. Folder creation tries the wanted
 * folder first and climbs to its parents only when one is missing, so one mkdir is enough when the
 * parent exists.
 */
#include "core/util/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "core/util/error.hpp"
#include "core/util/fd.hpp"

namespace valdrenhof {
namespace {

constexpr std::string_view kCreateFolder = "Cannot create the folder";

}  // namespace

std::string join_path(std::string_view base, std::string_view component) {
  std::string out;
  out.reserve(base.size() + 1 + component.size());
  out.append(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(component);
  return out;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st;
  // mkdir answers EEXIST for an object of any kind, so stat decides: a link to a folder will do, a
  // file or a dangling link fails.
  if (err == EEXIST) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(failure_text(kCreateFolder, path, err));
  }
  if (err != ENOENT) return fail(failure_text(kCreateFolder, path, err));

  // A parent is missing: make it first, then try this level again.
  auto slash = path.find_last_not_of('/');
  // Trailing slashes are skipped before the cut: "/a/b//" gives slash 2 and the parent "/a".
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash == std::string::npos || slash == 0) return fail(failure_text(kCreateFolder, path, err));
  if (auto parent = create_dir_all(path.substr(0, slash)); !parent) return parent;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  // Another process may have made the folder between the two tries.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(failure_text(kCreateFolder, path, err));
}

std::optional<std::string> real_path(const std::string& path) {
  CPtr<char, ::free> real(::realpath(path.c_str(), nullptr));
  if (!real) return std::nullopt;
  return std::string(real.get());
}

}  // namespace valdrenhof
