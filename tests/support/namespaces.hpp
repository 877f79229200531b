#pragma once
// Running part of a test where memory files may not run code: a pid
// namespace of its own with vm.memfd_noexec=2, which the kernel keeps per
// pid namespace, so the machine and other tests are untouched. Needs root.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_support {

struct NamespaceOutcome {
  bool skipped = false;
  std::string text;  // the skip's reason, or what `body` returned
};

// Runs `body` (returning a text, empty for success) in a grandchild that is
// the first process of a new pid namespace with vm.memfd_noexec=2.
template <class Body>
NamespaceOutcome in_memfd_noexec_namespace(Body body) {
  if (::geteuid() != 0) return {true, "setting vm.memfd_noexec in a pid namespace needs root"};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {false, "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const auto answer = [&](char kind, const std::string& text) {
      const std::string message = kind + text;
      (void)!::write(pipe_fds[1], message.data(), message.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWPID) != 0) answer('S', "no pid namespace can be made here");
    const pid_t first = ::fork();
    if (first == 0) {
      std::ofstream("/proc/sys/vm/memfd_noexec") << "2\n";
      std::ifstream check("/proc/sys/vm/memfd_noexec");
      int value = -1;
      check >> value;
      if (value != 2) answer('S', "vm.memfd_noexec cannot be set to 2 here");
      answer('R', body());
    }
    int status = 0;
    if (first > 0) ::waitpid(first, &status, 0);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string raw;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (raw.empty()) return {false, "the namespace's process ended without an answer"};
  return {raw[0] == 'S', raw.substr(1)};
}

}  // namespace testing_support
