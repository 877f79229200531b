// The client and the download against the servers players meet: nginx for
// the download host, tinyproxy for the proxy in between, and a relay that
// freezes connections as a throttling middlebox does.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "provision/fetch/download.hpp"
#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/issuer_name.hpp"
#include "provision/fetch/http.hpp"
#include "provision/fetch/release.hpp"
#include "provision/failure_kind.hpp"
#include "support/download.hpp"
#include "support/bytes.hpp"
#include "support/fs.hpp"
#include "support/nginx.hpp"
#include "support/recording_sink.hpp"
#include "support/relay.hpp"
#include "support/server_process.hpp"
#include "support/tinyproxy.hpp"

namespace {

using testing_support::trusting;
using testing_support::Nginx;
using testing_support::NginxRequest;
using testing_support::NginxSite;
using testing_support::RecordingSink;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace http = valdrenhof::http;

constexpr const char* kArchive = "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz";

std::uint64_t first_progress(const RecordingSink& sink) {
  const auto events = sink.events();
  if (events.empty()) return 0;
  return nlohmann::json::parse(events.front().payload).at("downloaded").get<std::uint64_t>();
}

class RealServersTest : public testing::Test {
 protected:
  testing_support::NoProxyEnv no_proxy_;
  TempDir out_;
};

TEST_F(RealServersTest, PartialArchiveContinuesWithExactlyTheRestAcrossRedirects) {
  // Cut at an odd place, so the prefix and the rest meet inside a TLS record
  // and inside one of the downloader's pieces.
  const std::string content = testing_support::random_bytes(1'500'007, 3);
  const std::uint64_t cut = 654'321;
  const std::string range = "bytes=" + std::to_string(cut) + "-";
  const std::string sha1 = testing_support::sha1_hex(content);
  const testing_support::NginxSite site({{kArchive, content}});

  struct Case {
    std::string name;
    std::string path;
    std::vector<std::pair<std::string, unsigned>> hops;  // server and status of each request
  };
  const std::vector<Case> cases = {
      {"straight", kArchive, {{"main", 206}}},
      {"redirect on the host", "/latest", {{"main", 302}, {"main", 206}}},
      {"redirect to a mirror", "/elsewhere", {{"main", 302}, {"mirror", 206}}},
  };
  // nginx's own TLS records, and small ones that split every piece.
  for (const std::size_t record : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE("ssl_buffer_size " + std::to_string(record));
    testing_support::NginxSite main = site;
    main.redirects = {{"/latest", kArchive}, {"/elsewhere", std::string("{mirror}") + kArchive}};
    Nginx web({main, site, record});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const std::size_t before = web.requests().size();
      const std::string target = (out_ / (c.name + std::to_string(record))).string();
      testing_support::write_file(target, content.substr(0, cut));
      RecordingSink sink;

      const auto done = testing_support::download_one_host(web.url(c.path), target, content.size(), sink, sha1, trusting(web.ca_file()));

      ASSERT_TRUE(done) << done.error();
      EXPECT_TRUE(testing_support::read_file(target) == content);
      EXPECT_GT(first_progress(sink), cut);
      const auto logged = web.requests(before + c.hops.size());
      ASSERT_EQ(logged.size(), before + c.hops.size());
      for (std::size_t i = 0; i < c.hops.size(); ++i) {
        const NginxRequest& r = logged[before + i];
        EXPECT_EQ(r.server, c.hops[i].first);
        EXPECT_EQ(r.status, c.hops[i].second);
        EXPECT_EQ(r.range, range) << "every hop asks for the same rest";
        EXPECT_EQ(r.user_agent, VALDRENHOF_TEST_USER_AGENT);
      }
      EXPECT_EQ(logged.back().uri, kArchive);
      EXPECT_EQ(logged.back().body_bytes, content.size() - cut);
    }
  }
}

TEST_F(RealServersTest, SlowButSteadyBodyIsNoStall) {
  // Twice the wait limit in all. nginx sends up to a second's worth at once
  // and then pauses for up to a second, well inside the limit.
  const std::string content = testing_support::random_bytes(256 * 1024, 4);
  Nginx web(NginxSite({{kArchive, content, 32 * 1024}}));

  auto response = http::get(web.url(kArchive), trusting(web.ca_file(), std::chrono::seconds(4)));
  ASSERT_TRUE(response) << response.error();
  const auto body = testing_support::stream_body(*response);

  EXPECT_EQ(body.error, "");
  EXPECT_TRUE(body.bytes == content);
}

TEST_F(RealServersTest, ConnectionFrozenMidBodyEndsAtTheWaitLimitWithWhatArrived) {
  const std::string content = testing_support::random_bytes(1'000'000, 5);
  Nginx web(NginxSite({{kArchive, content}}));
  struct Case {
    std::string name;
    std::optional<std::uint64_t> freeze_after;
  };
  for (const Case& c : std::vector<Case>{{"passes everything", std::nullopt}, {"freezes", 150'000}}) {
    SCOPED_TRACE(c.name);
    testing_support::Relay relay(web.port(), c.freeze_after);
    const std::string url = "https://127.0.0.1:" + std::to_string(relay.port()) + kArchive;

    auto response = http::get(url, trusting(web.ca_file(), std::chrono::seconds(2)));
    ASSERT_TRUE(response) << response.error();
    const auto body = testing_support::stream_body(*response);

    if (!c.freeze_after) {
      EXPECT_EQ(body.error, "");
      EXPECT_TRUE(body.bytes == content);
    } else {
      // The address, the wait and how much came.
      EXPECT_EQ(body.error, "request or response body error for url (" + url + "): timed out: no data for 2 s after " +
                                std::to_string(body.bytes.size()) + " bytes of the body");
      EXPECT_LT(body.bytes.size(), *c.freeze_after);
      EXPECT_TRUE(content.starts_with(body.bytes));
    }
  }
}

TEST_F(RealServersTest, ProxiesFromTheEnvironmentCarryTheRequestOrAreBypassed) {
  const std::string content = testing_support::random_bytes(200'000, 6);
  Nginx web(NginxSite({{kArchive, content}}));
  testing_support::Tinyproxy open_proxy;
  testing_support::Tinyproxy guarded({.user = "alice", .password = "s3cr3t"});
  testing_support::ClosedPort down;

  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    const testing_support::Tinyproxy* through;  // the proxy that must carry it; null: none or fails
    bool ok;
    std::string cause;  // of a failure: what follows the address
  };
  const std::vector<Case> cases = {
      {"https_proxy", {{"https_proxy", open_proxy.url()}}, &open_proxy, true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", open_proxy.url()}}, &open_proxy, true},
      {"all_proxy", {{"all_proxy", open_proxy.url()}}, &open_proxy, true},
      {"credentials in the proxy URL", {{"https_proxy", guarded.url_with("alice", "s3cr3t")}}, &guarded, true},
      {"no credentials", {{"https_proxy", guarded.url()}}, nullptr, false,
       "through the proxy " + guarded.url() + ": CONNECT tunnel failed, response 407 (the proxy wants credentials)"},
      // Never the password itself.
      {"wrong password", {{"https_proxy", guarded.url_with("alice", "guess")}}, nullptr, false,
       "through the proxy " + guarded.url() +
           ": CONNECT tunnel failed, response 401 (the proxy refused the credentials given)"},
      {"proxy down", {{"https_proxy", down.url()}}, nullptr, false,
       "through the proxy " + down.url() + ": Failed to connect to 127.0.0.1 port " + std::to_string(down.port())},
      {"proxy down, host in no_proxy", {{"https_proxy", down.url()}, {"no_proxy", "localhost,127.0.0.1"}}, nullptr, true},
      {"proxy down, host in NO_PROXY", {{"HTTPS_PROXY", down.url()}, {"NO_PROXY", "127.0.0.1"}}, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const std::size_t tunnels_before = c.through ? c.through->tunnels_to(web.port()) : 0;
    const std::string target = (out_ / "archive").string();
    std::filesystem::remove(target);
    RecordingSink sink;

    const auto done = testing_support::download_one_host(web.url(kArchive), target, content.size(), sink,
                                                   testing_support::sha1_hex(content), trusting(web.ca_file()));

    if (!c.ok) {
      ASSERT_FALSE(done);
      // The address once, then why.
      const std::string failure = "Download failed for " + web.url(kArchive) + ": error sending request: " + c.cause;
      EXPECT_EQ(done.error().substr(0, failure.size()), failure);
      continue;
    }
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(testing_support::read_file(target) == content);
    if (c.through) {
      EXPECT_EQ(c.through->tunnels_to(web.port(), tunnels_before + 1), tunnels_before + 1);
    }
  }
}

// A proxy that takes connections and never answers costs discovery its
// short connect limit, not a whole wait; and when the fixed release then
// fails too, the failure tells both causes.
TEST_F(RealServersTest, SilentProxyCostsDiscoveryOnlyItsConnectLimitAndTheFailureSaysSo) {
  Nginx web(NginxSite({{kArchive, std::string("x")}}));
  testing_support::Relay silent_proxy(web.port(), 0);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(silent_proxy.port());
  const ScopedEnv through("https_proxy", proxy);

  const auto started = std::chrono::steady_clock::now();
  const auto discovery = valdrenhof::discover_release(web.url(""), trusting(web.ca_file()));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(discovery.release, valdrenhof::fallback_release());
  EXPECT_EQ(discovery.fallback_cause, "error sending request for url (" +
                                          web.url(std::string(valdrenhof::kReleaseQuery)) + "): through the proxy " +
                                          proxy + ": Proxy CONNECT aborted due to timeout");
  // Bounded by the connect limit: the wait limit of 30 s never came into it.
  EXPECT_LT(took, std::chrono::seconds(25));

  testing_support::ClosedPort down;
  const std::string download = "https://127.0.0.1:" + std::to_string(down.port()) + kArchive;
  const ScopedEnv direct("no_proxy", "127.0.0.1");
  RecordingSink sink;
  const auto done = testing_support::download_one_host(download, (out_ / "archive").string(), 1, sink, {}, trusting(web.ca_file()));
  ASSERT_FALSE(done);
  EXPECT_EQ(valdrenhof::with_fallback_cause(done.error(), discovery),
            done.error() + " (the release list could not be read: " + discovery.fallback_cause +
                "; the fixed release was used)");
  EXPECT_EQ(valdrenhof::with_fallback_cause(done.error(), {valdrenhof::fallback_release(), ""}), done.error());
}

// nginx serving `site` with certificates of the kind named (see
// tools/net-fixtures/certs.py).
testing_support::NginxConfig serving(const NginxSite& site, const char* certificates) {
  testing_support::NginxConfig config(site);
  config.certificates = certificates;
  return config;
}

// Each cause a player meets reads as such after the address, so that a
// copied text can be acted on.
TEST_F(RealServersTest, FailuresSayWhy) {
  const std::string content = testing_support::random_bytes(400'000, 9);
  const NginxSite site({{kArchive, content}});
  Nginx web(site);
  Nginx expired(serving(site, "expired"));
  Nginx no_intermediate(serving(site, "no-intermediate"));
  // Silent from the start: a frozen host, and a proxy that takes the
  // connection and never answers.
  testing_support::Relay frozen(web.port(), 0);
  testing_support::Relay silent_proxy(web.port(), 0);
  testing_support::Relay frozen_later(web.port(), 150'000);
  const auto via = [](const testing_support::Relay& relay) {
    return "https://127.0.0.1:" + std::to_string(relay.port()) + kArchive;
  };
  const std::string silent_proxy_url = "http://127.0.0.1:" + std::to_string(silent_proxy.port());

  struct Case {
    std::string name;
    std::string url;
    const Nginx* trusted;  // whose CA the request trusts; null: the system's alone
    std::optional<std::string> proxy;
    std::string cause;  // after "Download failed for <url>: "
  };
  const std::vector<Case> cases = {
      {"expired certificate", expired.url(kArchive), &expired, {},
       "error sending request: SSL certificate problem: certificate has expired"},
      {"unknown root", web.url(kArchive), nullptr, {},
       "error sending request: SSL certificate problem: unable to get local issuer certificate"},
      {"missing intermediate", no_intermediate.url(kArchive), &no_intermediate, {},
       "error sending request: SSL certificate problem: unable to get local issuer certificate"},
      {"unresolvable host", "https://archive.invalid/runtime.tar.gz", &web, {},
       "error sending request: Could not resolve host: archive.invalid"},
      {"frozen before the head", via(frozen), &web, {},
       "error sending request: timed out: no secure connection within 2 s"},
      {"frozen in the body", via(frozen_later), &web, {},
       "request or response body error: timed out: no data for 2 s after "},
      {"proxy silent", web.url(kArchive), &web, silent_proxy_url,
       "error sending request: timed out: no secure connection within 2 s through the proxy " + silent_proxy_url},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> proxy;
    if (c.proxy) proxy.emplace("https_proxy", *c.proxy);
    http::Options options;
    options.ca_file = c.trusted ? c.trusted->ca_file() : "";
    options.wait_limit = std::chrono::seconds(2);
    RecordingSink sink;

    const auto done = testing_support::download_one_host(c.url, (out_ / "archive").string(), content.size(), sink, {}, options);

    ASSERT_FALSE(done);
    const std::string failure = "Download failed for " + c.url + ": " + c.cause;
    EXPECT_EQ(done.error().substr(0, failure.size()), failure);
  }
}

// Whoever issued the certificate an nginx of the tests serves, read from the
// files it was given.
std::string served_issuer(const Nginx& server) {
  return testing_support::issuer_name((std::filesystem::path(server.ca_file()).parent_path() / "server.pem").string());
}

// A certificate nobody here trusts is named by its issuer, so that a player
// behind an intercepting proxy learns whose it is; one out of its dates
// points at the system's clock instead.
TEST_F(RealServersTest, ARefusedCertificateNamesItsIssuer) {
  const std::string content = testing_support::random_bytes(1000, 3);
  const NginxSite site({{kArchive, content}});
  Nginx web(site);
  Nginx no_intermediate(serving(site, "no-intermediate"));
  Nginx self_signed(serving(site, "self-signed"));
  Nginx odd(serving(site, "odd-issuer"));
  Nginx expired(serving(site, "expired"));
  Nginx not_yet_valid(serving(site, "not-yet-valid"));
  // The name as the CA holds it, and as a failure text can quote it.
  const std::string odd_name = served_issuer(odd);
  const std::string odd_suffix = odd_name.substr(odd_name.rfind(' '));
  ASSERT_EQ(odd_name, "Прокси \"Corp\"; (CA)" + odd_suffix);

  struct Case {
    std::string name;
    const Nginx* server;
    bool trusted;         // whether the request trusts the server's own CA
    std::string problem;  // OpenSSL's words, after "SSL certificate problem: "
    valdrenhof::FailureCause cause;
  };
  using valdrenhof::FailureKind;
  const std::string no_issuer = "unable to get local issuer certificate";
  const std::vector<Case> cases = {
      {"unknown root", &web, false, no_issuer, {FailureKind::intercepted, served_issuer(web)}},
      {"missing intermediate", &no_intermediate, true, no_issuer,
       {FailureKind::intercepted, served_issuer(no_intermediate)}},
      {"self-signed host", &self_signed, false, "self-signed certificate",
       {FailureKind::intercepted, "Valdrenhof self-signed host"}},
      {"issuer with quotes and marks", &odd, false, no_issuer,
       {FailureKind::intercepted, "Прокси 'Corp', [CA]" + odd_suffix}},
      {"expired certificate", &expired, true, "certificate has expired", {FailureKind::clock, "127.0.0.1"}},
      {"certificate not yet valid", &not_yet_valid, true, "certificate is not yet valid",
       {FailureKind::clock, "127.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.server->url(kArchive);
    http::Options options;
    options.ca_file = c.trusted ? c.server->ca_file() : "";
    RecordingSink sink;

    const auto done = testing_support::download_one_host(url, (out_ / "archive").string(), content.size(), sink, {}, options);

    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Download failed for " + url +
                                         ": error sending request: SSL certificate problem: " + c.problem))
        << done.error();
    EXPECT_EQ(valdrenhof::to_json(valdrenhof::classify_failure(done.error())), valdrenhof::to_json(c.cause))
        << done.error();
    if (c.cause.kind == FailureKind::intercepted) {
      EXPECT_TRUE(done.error().ends_with(" (issued by \"" + c.cause.subject + "\")")) << done.error();
    }
  }
}

}  // namespace
