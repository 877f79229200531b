#pragma once
// Runs tools/vendor-standin/standin.py for the length of a test: a local
// HTTPS (or, with "--http", plain HTTP) stand-in for the vendor's release
// API and download host, with a CA made at start.
//
//   testing_support::Standin vendor({"--archive-size", "100000"});
//   vendor.base_url();  // "https://127.0.0.1:<port>"
//   vendor.ca_file();   // the CA that signed its certificate

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class Standin {
 public:
  explicit Standin(std::vector<std::string> args = {}) {
    http_ = std::find(args.begin(), args.end(), "--http") != args.end();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {"python3", VALDRENHOF_SOURCE_DIR "/tools/vendor-standin/standin.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the vendor stand-in");
    }
    std::string line;
    const bool ready = read_ready_line(out[0], line);
    ::close(out[0]);
    if (!ready) {
      stop();
      throw std::runtime_error("the vendor stand-in did not get ready: " + line);
    }
    // READY port=<n> ca=<path>
    const auto p = line.find("port=");
    const auto c = line.find(" ca=");
    if (p == std::string::npos || c == std::string::npos) {
      stop();
      throw std::runtime_error("unexpected line from the vendor stand-in: " + line);
    }
    port_ = std::stoi(line.substr(p + 5, c - p - 5));
    ca_file_ = line.substr(c + 4);
  }

  ~Standin() { stop(); }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string base_url() const { return (http_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_); }

 private:
  // Generous: making the certificates and starting Python on a loaded
  // machine can take a while.
  static bool read_ready_line(int fd, std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string buffer;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 500) <= 0) continue;
      char c;
      const ssize_t n = ::read(fd, &c, 1);
      if (n <= 0) break;
      if (c != '\n') {
        buffer += c;
        continue;
      }
      if (buffer.rfind("READY ", 0) == 0) {
        line = buffer;
        return true;
      }
      buffer.clear();
    }
    line = buffer;
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  bool http_ = false;
  int port_ = 0;
  std::string ca_file_;
};

}  // namespace testing_support
