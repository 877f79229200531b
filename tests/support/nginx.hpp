#pragma once
// A real nginx (Debian's package) serving files over HTTPS on loopback for
// the length of a test, as the current user, with everything it writes
// (configuration, certificates, temp folders, pid, logs) in a temporary
// folder of its own that goes with the fixture.
//
//   testing_support::Nginx web(testing_support::NginxSite({{"/a.bin", bytes}}));
//   web.url("/a.bin");   // "https://127.0.0.1:<port>/a.bin"
//   web.ca_file();       // the CA that signed its certificate
//   web.requests(1);     // what its access log says, once there is one
//
// Ranges are nginx's own (single and multiple ranges, 206 and 416).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fs.hpp"
#include "support/server_process.hpp"

namespace testing_support {

struct NginxFile {
  NginxFile(std::string path, std::string content, std::uint64_t limit_rate = 0)
      : path(std::move(path)), content(std::move(content)), limit_rate(limit_rate) {}
  // Serves the file at `source` (linked, not copied): large archives.
  static NginxFile linked(std::string path, std::filesystem::path source, std::uint64_t limit_rate = 0) {
    NginxFile f(std::move(path), {}, limit_rate);
    f.source = std::move(source);
    return f;
  }

  std::string path;                 // "/files/a.tar.gz"
  std::string content;              // the bytes served, unless `source` is set
  std::filesystem::path source;
  std::uint64_t limit_rate = 0;     // bytes per second, per connection; 0: unlimited
};

// "{main}" and "{mirror}" in `to` stand for the two servers' base URLs; a
// bare path redirects on the same server.
struct NginxRedirect {
  NginxRedirect(std::string from, std::string to, unsigned code = 302)
      : from(std::move(from)), to(std::move(to)), code(code) {}
  std::string from;
  std::string to;
  unsigned code;
};

struct NginxSite {
  NginxSite(std::vector<NginxFile> files = {}, std::vector<NginxRedirect> redirects = {})
      : files(std::move(files)), redirects(std::move(redirects)) {}
  std::vector<NginxFile> files;
  std::vector<NginxRedirect> redirects;
};

struct NginxConfig {
  NginxConfig(NginxSite main, std::optional<NginxSite> mirror = std::nullopt, std::size_t ssl_buffer_size = 0)
      : main(std::move(main)), mirror(std::move(mirror)), ssl_buffer_size(ssl_buffer_size) {}
  NginxSite main;
  // A second server, on a port of its own, with its own files: a mirror.
  std::optional<NginxSite> mirror;
  // The TLS record size (ssl_buffer_size); 0 keeps nginx's 16 KiB.
  std::size_t ssl_buffer_size;
  // Certificates a client must refuse: "expired" or "no-intermediate" (the
  // server sends its own certificate without the intermediate CA that
  // signed it); empty for good ones. See tools/net-fixtures/certs.py.
  std::string certificates;
};

// One line of the access log, written when nginx finished the request.
struct NginxRequest {
  std::string server;  // "main" or "mirror"
  unsigned status = 0;
  std::string uri;
  std::string range;   // the Range header as sent; "" for none
  std::uint64_t body_bytes = 0;
  std::string user_agent;  // "" for none
};

class Nginx {
 public:
  explicit Nginx(NginxConfig config) : config_(std::move(config)) {
    std::filesystem::create_directories(dir_ / "tmp");
    // It names the CA on standard output; the fixture knows where it is.
    std::vector<std::string> make_certs = {"python3", VALDRENHOF_SOURCE_DIR "/tools/net-fixtures/certs.py", dir_.str()};
    if (!config_.certificates.empty()) make_certs.push_back(config_.certificates);
    ServerProcess certs(make_certs, true);
    if (certs.wait_exit() != 0) throw std::runtime_error("cannot make the certificates for nginx");
    write_site("main", config_.main);
    if (config_.mirror) write_site("mirror", *config_.mirror);
    // Another test may take a port between our asking and nginx binding it.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_loopback_port();
      mirror_port_ = config_.mirror ? free_loopback_port() : 0;
      write_file(conf(), configuration());
      std::filesystem::remove(log_path("error"));
      std::filesystem::remove(dir_ / "nginx.pid");
      server_ = ServerProcess({"nginx", "-p", dir_.str(), "-c", conf().string(), "-e", log_path("error").string()});
      // nginx writes its pid only once it holds its ports: before that, a
      // connection could reach whoever else has the port.
      const auto pid_file = dir_ / "nginx.pid";
      if (server_.wait_until([&] { return std::filesystem::exists(pid_file); }) && server_.wait_listening(port_) &&
          (!config_.mirror || server_.wait_listening(mirror_port_))) {
        return;
      }
      server_.stop();
      const std::string errors = read_file(log_path("error"));
      if (errors.find("Address already in use") == std::string::npos) {
        throw std::runtime_error("nginx did not start: " + errors);
      }
    }
    throw std::runtime_error("nginx found no free port");
  }
  ~Nginx() { server_.stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  int mirror_port() const { return mirror_port_; }
  std::string url(const std::string& path = "") const { return base(port_) + path; }
  std::string mirror_url(const std::string& path = "") const { return base(mirror_port_) + path; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

  // The requests logged so far, in the order they finished. With `count`,
  // waits (bounded) until at least that many are there: nginx logs a
  // request after its last byte went out, which can be after the client
  // already has it.
  std::vector<NginxRequest> requests(std::size_t count = 0) const {
    std::vector<NginxRequest> out;
    const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
    for (;;) {
      out = parse_log(read_file(log_path("access")));
      if (out.size() >= count || std::chrono::steady_clock::now() >= deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static std::string base(int port) { return "https://127.0.0.1:" + std::to_string(port); }
  std::filesystem::path conf() const { return dir_ / "nginx.conf"; }
  std::filesystem::path log_path(const std::string& name) const { return dir_ / (name + ".log"); }

  void write_site(const std::string& name, const NginxSite& site) const {
    for (const auto& f : site.files) {
      const auto target = dir_ / name / f.path.substr(1);
      std::filesystem::create_directories(target.parent_path());
      if (f.source.empty()) {
        write_file(target, f.content);
      } else {
        std::filesystem::create_symlink(std::filesystem::absolute(f.source), target);
      }
    }
  }

  std::string expand(std::string to) const {
    for (const auto& [mark, value] : {std::pair{std::string("{main}"), url()}, {"{mirror}", mirror_url()}}) {
      for (auto at = to.find(mark); at != std::string::npos; at = to.find(mark)) to.replace(at, mark.size(), value);
    }
    return to;
  }

  std::string server_block(const std::string& name, const NginxSite& site, int port) const {
    std::ostringstream s;
    s << "  server {\n"
      << "    listen 127.0.0.1:" << port << " ssl;\n"
      << "    ssl_certificate " << (dir_ / "server.pem").string() << ";\n"
      << "    ssl_certificate_key " << (dir_ / "server.key").string() << ";\n";
    if (config_.ssl_buffer_size) s << "    ssl_buffer_size " << config_.ssl_buffer_size << ";\n";
    s << "    root " << (dir_ / name).string() << ";\n";
    for (const auto& f : site.files) {
      if (f.limit_rate) s << "    location = " << f.path << " { limit_rate " << f.limit_rate << "; }\n";
    }
    for (const auto& r : site.redirects) {
      s << "    location = " << r.from << " { return " << r.code << " " << expand(r.to) << "; }\n";
    }
    s << "  }\n";
    return s.str();
  }

  std::string configuration() const {
    const auto tmp = [&](const char* name) { return (dir_ / "tmp" / name).string(); };
    std::ostringstream c;
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << (dir_ / "nginx.pid").string() << ";\n"
      << "error_log " << log_path("error").string() << " info;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  log_format fixture '$server_port\\t$status\\t$request_uri\\t$http_range\\t$body_bytes_sent\t$http_user_agent';\n"
      << "  access_log " << log_path("access").string() << " fixture;\n"
      << "  client_body_temp_path " << tmp("body") << ";\n"
      << "  proxy_temp_path " << tmp("proxy") << ";\n"
      << "  fastcgi_temp_path " << tmp("fastcgi") << ";\n"
      << "  uwsgi_temp_path " << tmp("uwsgi") << ";\n"
      << "  scgi_temp_path " << tmp("scgi") << ";\n"
      << "  default_type application/octet-stream;\n"
      << server_block("main", config_.main, port_);
    if (config_.mirror) c << server_block("mirror", *config_.mirror, mirror_port_);
    c << "}\n";
    return c.str();
  }

  std::vector<NginxRequest> parse_log(const std::string& text) const {
    std::vector<NginxRequest> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() != 6) continue;
      out.push_back({std::stoi(f[0]) == port_ ? "main" : "mirror", static_cast<unsigned>(std::stoul(f[1])), f[2],
                     f[3] == "-" ? "" : f[3], std::stoull(f[4]), f[5] == "-" ? "" : f[5]});
    }
    return out;
  }

  NginxConfig config_;
  TempDir dir_;
  int port_ = 0;
  int mirror_port_ = 0;
  ServerProcess server_;
};

}  // namespace testing_support
