#pragma once
// A server program (nginx, tinyproxy, a relay) started for the length of a
// test: started from PATH, asked whether it listens yet, stopped with
// SIGTERM (SIGKILL if it does not go) and reaped when the fixture goes.
// Also a loopback port nothing answers on, for "the proxy is down".

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.hpp"

extern char** environ;

namespace testing_support {

// Generous: starting a server and making certificates on a loaded machine
// can take a while.
inline constexpr std::chrono::seconds kServerStartLimit{60};

class ServerProcess {
 public:
  ServerProcess() = default;
  // With `pipe_stdout` the child's standard output can be read through
  // ready_line(); otherwise it is the test's.
  explicit ServerProcess(std::vector<std::string> argv, bool pipe_stdout = false) {
    int out[2] = {-1, -1};
    if (pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe_stdout) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int rc = ::posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_stdout) {
      ::close(out[1]);
      out_ = out[0];
    }
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~ServerProcess() { stop(); }
  ServerProcess(ServerProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)) {}
  ServerProcess& operator=(ServerProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      out_ = std::exchange(other.out_, -1);
    }
    return *this;
  }

  // False once the child has ended (it is reaped then).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

  // Waits for the child to end by itself; its exit status, or nullopt when
  // it had to be stopped or was killed by a signal.
  std::optional<int> wait_exit(std::chrono::seconds limit = kServerStartLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) stop();
    return exit_status_ >= 0 ? std::optional<int>(exit_status_) : std::nullopt;
  }

  // The first line on the child's standard output that starts with
  // "READY "; nullopt when the child ends or the limit passes first.
  std::optional<std::string> ready_line(std::chrono::seconds limit = kServerStartLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) <= 0) break;
      if (c != '\n') {
        line += c;
      } else if (line.rfind("READY ", 0) == 0) {
        return line;
      } else {
        line.clear();
      }
    }
    return std::nullopt;
  }

  // Waits until something accepts connections on 127.0.0.1:`port` while
  // the child still runs; false when the child ended or the limit passed.
  bool wait_listening(int port, std::chrono::seconds limit = kServerStartLimit) {
    return wait_until([port] { return accepts_on_loopback(port); }, limit);
  }

  // Waits until `ready` holds while the child still runs; false when the
  // child ended or the limit passed.
  bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit = kServerStartLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void stop() {
    if (out_ >= 0) ::close(std::exchange(out_, -1));
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (!running()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int exit_status_ = -1;
};

// A loopback port held bound but never listened on: connections to it are
// refused at once, and no other test can take it meanwhile.
class ClosedPort {
 public:
  int port() const { return socket_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  LoopbackSocket socket_{0};
};

// A loopback port free at the moment of asking, for servers that cannot
// pick their own. Another process may take it before the server binds it:
// callers start again with a new one when the server says so.
inline int free_loopback_port() {
  const ClosedPort held;
  return held.port();
}

}  // namespace testing_support
