#pragma once
// Runs a piece of the test in a forked child: a second copy of the program
// in the same store, a call that may block or grow without bound, a body
// that must run under another user id. What the child writes to its end of
// a pipe comes back with its exit status.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

struct ChildResult {
  std::optional<int> status;  // the exit status; nullopt when killed, by us or a signal
  std::string out;
};

class Child {
 public:
  // Forks at once; the child runs `body` with the write end of the pipe and
  // exits with what it returns. Fork before starting threads of your own.
  explicit Child(const std::function<int(int out)>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int code = body(fds[1]);
      ::_exit(code);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reads what the child writes until `text` has come (true), or the child
  // closed its end, or `limit` passed. What was read stays part of finish()'s
  // output.
  bool wait_for_output(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(180)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the child to end, at most `limit` (generous: the machine may
  // be busy); a child still running then is killed.
  ChildResult finish(std::chrono::seconds limit = std::chrono::seconds(180)) {
    ChildResult result;
    result.out = std::move(seen_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    bool eof = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (eof) {
        ::poll(nullptr, 0, 20);
      } else if (::poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n > 0) {
          result.out.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        eof = true;
      }
      // The pipe may stay open in the child's own children; its end is
      // what counts.
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    for (;;) {  // what is left in the pipe
      pollfd p{out_, POLLIN, 0};
      char buf[4096];
      ssize_t n = 0;
      if (::poll(&p, 1, 0) <= 0 || (n = ::read(out_, buf, sizeof buf)) <= 0) break;
      result.out.append(buf, static_cast<std::size_t>(n));
    }
    if (ended && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

// Writes all of `text` to `fd`; for children reporting back.
inline void write_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace testing_support
