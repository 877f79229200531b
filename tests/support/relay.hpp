#pragma once
// Runs tools/net-fixtures/relay.py for the length of a test: a loopback TCP
// relay to a server that, on each connection, passes on only the first
// `freeze_after` bytes the server sends and then holds the connection open
// in silence, as a middlebox throttling a host does.
//
//   testing_support::Relay relay(web.port(), 100'000);
//   "https://127.0.0.1:" + std::to_string(relay.port()) + "/a.bin"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/server_process.hpp"

namespace testing_support {

class Relay {
 public:
  explicit Relay(int target_port, std::optional<std::uint64_t> freeze_after = std::nullopt) {
    std::vector<std::string> argv = {"python3", VALDRENHOF_SOURCE_DIR "/tools/net-fixtures/relay.py", "--target-port",
                                     std::to_string(target_port)};
    if (freeze_after) argv.insert(argv.end(), {"--freeze-after", std::to_string(*freeze_after)});
    server_ = ServerProcess(argv, true);
    const auto line = server_.ready_line();
    if (!line || line->find("port=") == std::string::npos) throw std::runtime_error("the relay did not get ready");
    port_ = std::stoi(line->substr(line->find("port=") + 5));
  }

  int port() const { return port_; }

 private:
  ServerProcess server_;
  int port_ = 0;
};

}  // namespace testing_support
