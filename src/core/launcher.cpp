#include "launcher.hpp"

#include <cerrno>
#include <climits>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.hpp"
#include "core/util.hpp"

extern char** environ;

namespace valdrenhof {
namespace {

Result<std::string> own_executable() {
  // The link names the file that was executed, even when we were started
  // through a symbolic link, and it is what Java must open as the archive.
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(last_os_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string choose_java(std::string_view runtime_folder) {
  for (auto candidate : kJavaCandidates) {
    std::string path = join_path(runtime_folder, candidate);
    if (path_exists(path)) return path;
  }
  return join_path(runtime_folder, kJavaCandidates[0]);
}

std::vector<std::string> launcher_argv(const std::string& java, const std::string& self_path,
                                       std::span<const std::string> user_args) {
  std::vector<std::string> args{java, "-Dlauncher.noJavaCheck=true", "-jar", self_path};
  args.insert(args.end(), user_args.begin(), user_args.end());
  return args;
}

Status start_launcher(std::string_view runtime_folder, std::span<const std::string> user_args) {
  const std::string java = choose_java(runtime_folder);

  // Archives unpacked without permission bits leave java unexecutable.
  // Bits that are right already are left alone: every quick start passes
  // here, and a needless chmod dirties the inode each time.
  struct stat st;
  if (::stat(java.c_str(), &st) == 0 && (st.st_mode & 07777) != 0755) ::chmod(java.c_str(), 0755);

  auto self = own_executable();
  if (!self) return fail(self.error());

  std::vector<std::string> args = launcher_argv(java, *self, user_args);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The launcher gets the three standard streams and nothing else: the
  // window's libraries leave descriptors open without close-on-exec, and a
  // launcher that runs for hours would hold on to them.
  posix_spawn_file_actions_t actions;
  if (const int err = ::posix_spawn_file_actions_init(&actions); err != 0) return fail(os_error_text(err));
  int err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // posix_spawn reports exec failures as its result, so a missing or
  // unexecutable java is known before we return. The child is never waited
  // for: it outlives us.
  pid_t pid;
  if (err == 0) err = ::posix_spawn(&pid, java.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error_text(err));
  return {};
}

}  // namespace valdrenhof
