#pragma once
// A real HTTP proxy (Debian's tinyproxy) on loopback for the length of a
// test, as the current user, its configuration and log in a temporary
// folder of its own. For "the proxy is down", see ClosedPort.
//
//   testing_support::Tinyproxy proxy({.user = "alice", .password = "s3cr3t"});
//   proxy.url();                        // "http://127.0.0.1:<port>"
//   proxy.url_with("alice", "s3cr3t");  // "http://alice:s3cr3t@127.0.0.1:<port>"
//   proxy.tunnels_to(web.port());       // CONNECTs it was asked for to that port

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/fs.hpp"
#include "support/server_process.hpp"

namespace testing_support {

struct TinyproxyConfig {
  // Basic authentication (BasicAuth) when `user` is not empty.
  std::string user;
  std::string password;
};

class Tinyproxy {
 public:
  explicit Tinyproxy(TinyproxyConfig config = {}) {
    // Another test may take the port between our asking and tinyproxy
    // binding it; then it ends at once and we try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_loopback_port();
      std::string conf = "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 600\nMaxClients 64\n" +
                         "LogFile \"" + log_path() + "\"\nLogLevel Connect\n";
      if (!config.user.empty()) conf += "BasicAuth " + config.user + " " + config.password + "\n";
      write_file(dir_ / "tinyproxy.conf", conf);
      server_ = ServerProcess({"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
      if (server_.wait_listening(port_)) return;
      server_.stop();
    }
    throw std::runtime_error("tinyproxy did not start: " + read_file(log_path()));
  }
  ~Tinyproxy() { server_.stop(); }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url_with(const std::string& user, const std::string& password) const {
    return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
  }

  // How many CONNECT requests to 127.0.0.1:`port` it has logged. With
  // `at_least`, waits (bounded) until there are that many.
  std::size_t tunnels_to(int port, std::size_t at_least = 0) const {
    const std::string mark = "CONNECT 127.0.0.1:" + std::to_string(port) + " ";
    const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
    for (;;) {
      const std::string log = read_file(log_path());
      std::size_t n = 0;
      for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
      if (n >= at_least || std::chrono::steady_clock::now() >= deadline) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::string log_path() const { return (dir_ / "tinyproxy.log").string(); }

  TempDir dir_;
  int port_ = 0;
  ServerProcess server_;
};

}  // namespace testing_support
