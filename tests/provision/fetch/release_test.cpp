// Release discovery against the vendor stand-in: each row is one answer of
// the API and the release that discovery settles on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "core/util.hpp"
#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/issuer_name.hpp"
#include "provision/fetch/raw_server.hpp"
#include "provision/fetch/release.hpp"
#include "support/child.hpp"
#include "support/download.hpp"
#include "support/fs.hpp"
#include "support/server_process.hpp"
#include "support/standin.hpp"

namespace valdrenhof {
// Readable failures.
void PrintTo(const JavaRelease& r, std::ostream* os) {
  *os << "{" << r.downloadUrl << ", " << r.featureVersion << ", " << r.packageType << ", " << r.version << ", "
      << r.filename << ", " << r.size << ", " << r.sha1 << "}";
}
}  // namespace valdrenhof

namespace {

using valdrenhof::JavaRelease;

constexpr std::string_view kName = "bellsoft-jre25+37-linux-amd64-full.tar.gz";
// The SHA-1 of the three bytes "abc", which the table test writes as the archive. The size 3 in
// element() and listed() belongs to the same content.
constexpr std::string_view kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";

std::string element(std::string_view feature, std::string_view package_type = "tar.gz",
                    std::string_view size = "3") {
  return "{\"downloadUrl\":\"@BASE@/files/@NAME@\",\"featureVersion\":" + std::string(feature) +
         ",\"packageType\":\"" + std::string(package_type) + "\",\"version\":\"25.0.2+12\",\"filename\":\"@NAME@\","
         "\"size\":" + std::string(size) + ",\"sha1\":\"@SHA1@\"}";
}

JavaRelease listed(const testing_support::Standin& vendor, std::uint32_t feature, std::string package_type,
                   std::string version) {
  return JavaRelease{vendor.base_url() + "/files/" + std::string(kName), feature, std::move(package_type),
                     std::move(version), std::string(kName), 3, std::string(kAbcSha1), {}};
}

// gtest builds a new fixture for each test, so files written to dir_ by one test are not seen by
// another.
class ReleaseTest : public testing::Test {
 protected:
  testing_support::NoProxyEnv no_proxy_;
  testing_support::TempDir dir_;
};

TEST_F(ReleaseTest, FallbackIsLibericaJre25Plus37) {
  const JavaRelease r = valdrenhof::fallback_release();
  EXPECT_EQ(r.filename, "bellsoft-jre25+37-linux-amd64-full.tar.gz");
  // The host part comes from a macro of the build, so this expectation follows the build's setting
  // and pins only the path below it.
  EXPECT_EQ(r.downloadUrl, std::string(VALDRENHOF_VENDOR_DOWNLOAD_BASE) +
                               "/bell-sw/Liberica/releases/download/25+37/bellsoft-jre25+37-linux-amd64-full.tar.gz");
  EXPECT_EQ(r.packageType, "tar.gz");
  EXPECT_EQ(r.version, "25+37");
  EXPECT_EQ(r.featureVersion, 25u);
  EXPECT_EQ(r.size, 117540219u);
  EXPECT_EQ(r.sha1, "");
}

TEST_F(ReleaseTest, EachAnswerLeadsToTheListedReleaseOrTheFallback) {
  testing_support::write_file(dir_ / std::string(kName), "abc");
  const std::string archive = (dir_ / std::string(kName)).string();
  const std::string nul_answer = (dir_ / "nul-answer.json").string();
  // The length is given because a plain C string would end at its first character, the NUL. The 10
  // counts that NUL and the nine characters of " not JSON". The answer goes through a file since a
  // command-line argument cannot hold a NUL.
  testing_support::write_file(nul_answer, "[" + element("25") + "]" + std::string("\0 not JSON", 10));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // The release expected, given the running stand-in; nullopt: the fallback.
    std::function<std::optional<JavaRelease>(const testing_support::Standin&)> expected;
  };
  const auto fallback = [](const testing_support::Standin&) -> std::optional<JavaRelease> { return std::nullopt; };
  std::string cleartext = element("25");
  // Swaps only the six characters of @BASE@, so the element differs from a good one in its address
  // alone. The marker has to be present: otherwise find() gives npos and replace() throws.
  cleartext.replace(cleartext.find("@BASE@"), 6, "http://127.0.0.1:9");
  // A bad answer is refused as a whole: a faulty second element or trailing text leads to the
  // fallback although the first element is good. 4294967296 is 2^32, one more than a 32-bit
  // feature number holds, and would become 0 if merely cut down. The refused names
  // velmorant-config.json and JRE-25 are ones the store uses for its own record and runtime
  // folder.
  const std::vector<Case> cases = {
      {"the vendor's own answer, extra keys and all", {},
       [](const auto& v) { return listed(v, 25, "tar.gz", "25+37"); }},
      {"package type zip is used as is", {"--api-body", "[" + element("25", "zip") + "]"},
       [](const auto& v) { return listed(v, 25, "zip", "25.0.2+12"); }},
      {"another feature number is used as is", {"--api-body", "[" + element("21") + "]"},
       [](const auto& v) { return listed(v, 21, "tar.gz", "25.0.2+12"); }},
      {"first of two is used", {"--api-body", "[" + element("26") + "," + element("25") + "]"},
       [](const auto& v) { return listed(v, 26, "tar.gz", "25.0.2+12"); }},
      {"empty array", {"--api-body", "[]"}, fallback},
      {"status 404", {"--api-status", "404"}, fallback},
      {"status 503", {"--api-status", "503"}, fallback},
      {"second element lacks size",
       {"--api-body", "[" + element("25") + ",{\"downloadUrl\":\"x\",\"featureVersion\":25,\"packageType\":\"zip\","
                                            "\"version\":\"v\",\"filename\":\"f\"}]"},
       fallback},
      {"feature 25.0", {"--api-body", "[" + element("25.0") + "]"}, fallback},
      {"feature -1", {"--api-body", "[" + element("-1") + "]"}, fallback},
      {"feature 4294967296", {"--api-body", "[" + element("4294967296") + "]"}, fallback},
      {"text after the array", {"--api-body", "[" + element("25") + "]\n{}"}, fallback},
      {"file name leaving the store", {"--api-body", "[" + element("25") + "]", "--archive-name", "../escape.tar.gz"},
       fallback},
      {"file name of the record", {"--api-body", "[" + element("25") + "]", "--archive-name", "velmorant-config.json"},
       fallback},
      {"file name of a runtime folder", {"--api-body", "[" + element("25") + "]", "--archive-name", "JRE-25"},
       fallback},
      {"NUL and more after the array", {"--api-body-file", nul_answer}, fallback},
      {"an answer over https sending the download to plain http", {"--api-body", "[" + cleartext + "]"}, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index, taken from its address, names the log. That works only while the loop
    // variable is a reference into cases. A log per row keeps the request count below to that
    // row's requests.
    const std::string log = (dir_ / ("requests-" + std::to_string(&c - cases.data()))).string();
    std::vector<std::string> args = {"--archive", archive, "--request-log", log};
    // The usual name is added only when the row brings none, so the option is never given twice.
    if (std::find(c.args.begin(), c.args.end(), "--archive-name") == c.args.end()) {
      args.insert(args.end(), {"--archive-name", std::string(kName)});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing_support::Standin vendor(args);
    valdrenhof::http::Options options;
    // Without this CA the connection itself fails and discovery falls back, so the fallback rows
    // would get the expected release without their answer having been read.
    options.ca_file = vendor.ca_file();

    const JavaRelease got = valdrenhof::resolve_release(vendor.base_url(), options);
    const auto expected = c.expected(vendor);
    // A row's nullopt becomes the fallback release here, so both kinds of row go through one
    // comparison of the whole release.
    EXPECT_EQ(got, expected ? *expected : valdrenhof::fallback_release());

    // Exactly one request, for the fixed path and query, with no headers
    // beyond Host, User-Agent and Accept.
    std::istringstream lines(testing_support::read_file(log));
    std::string line;
    std::vector<nlohmann::json> requests;
    while (std::getline(lines, line)) requests.push_back(nlohmann::json::parse(line));
    // ASSERT rather than EXPECT, because the checks below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], valdrenhof::kReleaseQuery);
    // JSON arrays compare in order, so this pins the order and spelling of the headers as well as
    // their number.
    EXPECT_EQ(requests[0]["headers"],
              nlohmann::json::parse("[[\"Host\",\"127.0.0.1:" + std::to_string(vendor.port()) +
                                    "\"],[\"User-Agent\",\"" VALDRENHOF_TEST_USER_AGENT
                                    "\"],[\"Accept\",\"*/*\"]]"));
  }
}

// A network's login page in the list's place leads to the fallback, and the
// cause a player may be shown says what came instead of the list.
TEST_F(ReleaseTest, ALoginPageForTheListIsNamedAsSuch) {
  const std::string page = "<!DOCTYPE html><html><head><title>Wi-Fi</title></head><body>Log in</body></html>";
  testing_support::Standin vendor({"--api-body", page});
  const auto discovery = valdrenhof::discover_release(vendor.base_url(), testing_support::trusting(vendor.ca_file()));
  EXPECT_EQ(discovery.release, valdrenhof::fallback_release());
  // The count is the length of the body, 80 bytes for this page, and is computed so that the page
  // can be edited freely.
  EXPECT_EQ(discovery.fallback_cause, "error decoding response body: not JSON (an HTML page, " +
                                          std::to_string(page.size()) + " bytes)");
}

// Discovery in a child of its own, since the trace's variable is read once
// per process: with it set, one line tells which proxy the request took and
// one which release was taken and why; without it, not a byte.
TEST_F(ReleaseTest, TheTraceTellsTheFallbackAndTheProxyOnlyWhenAskedTo) {
  const testing_support::ClosedPort down;
  const std::string api = "https://127.0.0.1:" + std::to_string(down.port());
  const std::string query = api + std::string(valdrenhof::kReleaseQuery);
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    // The exit status tells the outcomes apart: 2 when standard error could not be redirected, 3
    // when discovery gave no cause for a fallback, 0 when it gave one.
    testing_support::Child child([&](int out) {
      if (on) {
        ::setenv(valdrenhof::kTraceVariable, "1", 1);
      } else {
        ::unsetenv(valdrenhof::kTraceVariable);
      }
      // The trace goes to standard error, so that is pointed at the pipe the parent reads. It has
      // to happen before discovery starts.
      if (::dup2(out, STDERR_FILENO) < 0) return 2;
      return valdrenhof::discover_release(api, {}).fallback_cause.empty() ? 3 : 0;
    });
    const auto ended = child.finish();
    EXPECT_EQ(ended.status, 0) << ended.out;
    if (!on) {
      EXPECT_EQ(ended.out, "");
      continue;
    }
    const std::string proxy = "valdrenhof: proxy: " + query + ": none (the desktop's settings)\n";
    const std::string release = "valdrenhof: release: the fixed release 25+37, since the list could not be read: "
                                "error sending request for url (" + query + "): ";
    EXPECT_TRUE(ended.out.starts_with(proxy + release)) << ended.out;
    EXPECT_TRUE(ended.out.ends_with("Connection refused (os error 111)\n")) << ended.out;
    // The checks above fix only the start and the end of the output. Exactly two newlines rule out
    // a further line between them.
    EXPECT_EQ(std::count(ended.out.begin(), ended.out.end(), '\n'), 2) << ended.out;
  }
}

TEST_F(ReleaseTest, UnreachableOrUntrustedApiLeadsToTheFallback) {
  testing_support::Standin vendor;
  const testing_support::ClosedPort down;
  const std::string refused = "https://127.0.0.1:" + std::to_string(down.port());
  struct Case {
    std::string name;
    std::string api_base;
    std::string cause;  // after the address
  };
  const std::vector<Case> cases = {
      // Without the stand-in's CA its certificate is not trusted.
      {"untrusted", vendor.base_url(),
       "SSL certificate problem: unable to get local issuer certificate" + testing_support::issued_by(vendor.ca_file())},
      {"refused", refused, "Connection refused (os error 111)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure =
        "error sending request for url (" + c.api_base + std::string(valdrenhof::kReleaseQuery) + "): ";
    // The same failure is put through three entry points: resolve_release gives only the release,
    // discover_release adds the cause, and fetch_latest_release returns that cause as its error.
    EXPECT_EQ(valdrenhof::resolve_release(c.api_base, {}), valdrenhof::fallback_release());
    const auto discovery = valdrenhof::discover_release(c.api_base, {});
    EXPECT_EQ(discovery.release, valdrenhof::fallback_release());
    EXPECT_TRUE(discovery.fallback_cause.starts_with(failure)) << discovery.fallback_cause;
    EXPECT_TRUE(discovery.fallback_cause.ends_with(c.cause)) << discovery.fallback_cause;
    auto direct = valdrenhof::fetch_latest_release(c.api_base, {});
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), discovery.fallback_cause);
  }
  valdrenhof::http::Options trusting;
  trusting.ca_file = vendor.ca_file();
  const auto listed = valdrenhof::discover_release(vendor.base_url(), trusting);
  EXPECT_EQ(listed.fallback_cause, "");
}

// A resolver that has gone silent: discovery in a child whose private mount
// namespace binds `conf` over /etc/resolv.conf. The child writes how
// discovery ended ("<ms> <cause>") to `out`, or why it could not run
// ("skip: ...").
int discover_behind(const std::string& conf, int out) {
  // The namespace comes first, so that the mounts below are made in the child's own copy of the
  // mount table.
  if (::unshare(CLONE_NEWNS) != 0) {
    testing_support::write_text(out, "skip: no private mount namespace: " + std::string(std::strerror(errno)));
    return 0;
  }
  // Making every mount private first keeps the bind from spreading back to the parent namespace,
  // where it would cover the machine's real resolv.conf.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    testing_support::write_text(out, "skip: cannot bind a resolv.conf of our own: " + std::string(std::strerror(errno)));
    return 0;
  }
  // Started after the mounts, so that only discovery is timed.
  const auto started = std::chrono::steady_clock::now();
  // A host name and not an address, since only a name makes discovery ask the resolver.
  const auto discovery = valdrenhof::discover_release("https://vendor-api.test:8443", {});
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const bool fallback = discovery.release == valdrenhof::fallback_release();
  // The text "0 not the fallback" still parses as a time, but it lacks the host name that the
  // parent looks for, so the test fails and shows the text.
  testing_support::write_text(out, fallback ? std::to_string(ms.count()) + " " + discovery.fallback_cause
                                            : std::string("0 not the fallback"));
  return 0;
}

// The connect bound holds while the resolver is silent: the fallback is
// taken when the bound runs out, not when the resolver gives up. The bound
// is the behaviour here, so the time is what is checked, with room to spare
// on a busy machine and far from the resolver's own 30 s.
TEST_F(ReleaseTest, SilentResolverDoesNotHoldTheFallbackBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding DNS port 53 and a private mount namespace need root";
  if (::access("/etc/resolv.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/resolv.conf to bind over";
  // A loopback address of this test's own for port 53.
  const std::string dns = "127.53." + std::to_string(::getpid() % 250 + 1) + "." + std::to_string(::getpid() / 250 % 250 + 1);
  const std::string log = (dir_ / "queries.log").string();
  testing_support::ServerProcess server(
      {"python3", VALDRENHOF_SOURCE_DIR "/tools/net-fixtures/silent_dns.py", "--address", dns, "--log", log}, true);
  ASSERT_TRUE(server.ready_line()) << "the silent DNS server did not start on " << dns;
  const std::string conf = (dir_ / "resolv.conf").string();
  // Two attempts of 15 s at a single server make up the 30 s the resolver would take by itself.
  testing_support::write_file(conf, "nameserver " + dns + "\noptions timeout:15 attempts:2\n");

  testing_support::Child child([&conf](int out) { return discover_behind(conf, out); });
  const std::string ended = child.finish().out;

  // Has to come before the number is parsed, as std::stol throws on text that does not start with
  // one.
  if (ended.starts_with("skip: ")) GTEST_SKIP() << ended;
  // std::stol stops at the first character that is no digit, so "5012 error sending ..." gives
  // 5012.
  const long ms = std::stol(ended);
  EXPECT_LT(ms, 12'000) << ended;
  // An earlier end would mean that discovery failed for some other reason than the bound running
  // out.
  EXPECT_GE(ms, valdrenhof::kDiscoveryConnectLimit.count()) << ended;
  EXPECT_NE(ended.find("vendor-api.test"), std::string::npos) << ended;
  EXPECT_FALSE(testing_support::read_file(log).empty()) << "the resolver was asked";
}

// Answers that would keep discovery reading for ever. Each is served until
// the client goes away, or for two minutes at most; discovery must give up
// by itself, within its time limit or at the size limit, and fall back.
TEST_F(ReleaseTest, EndlessAnswersAreGivenUpOn) {
  using namespace std::chrono_literals;
  // With no Content-Length and with Connection: close, the body ends only when the connection
  // does, so the client cannot know how much is coming.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  // The trailing comma keeps the array well formed however often the element is repeated. This
  // server sends its bytes as they are, so the @...@ markers go out unfilled.
  const std::string release = element("25") + ",";
  struct Case {
    std::string name;
    std::string start;   // sent once
    std::string repeat;  // then sent again and again
    std::chrono::milliseconds pause;  // between repeats
  };
  // The first two rows send without a pause and can run into the size limit. The other two wait 20
  // ms after each piece, at most about 100 pieces in the 2 s allowed, so they stay tiny and test
  // the time limit.
  const std::vector<Case> cases = {
      {"an endless array of releases", head + "[", release, 0ms},
      {"a first text that never ends", head + "[{\"downloadUrl\":\"", std::string(4096, 'a'), 0ms},
      {"white space, a byte at a time", head + "[", " ", 20ms},
      {"a head that never ends", "HTTP/1.1 200 OK\r\n", "X-Slow: y\r\n", 20ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Atomic because the handler writes these while the test's own thread is inside
    // resolve_release.
    std::atomic<bool> client_left{false};
    std::atomic<std::size_t> sent{0};
    {
      testing_support::RawServer server([&](testing_support::RawServer&, int fd, const std::string&) {
        const auto hard_stop = std::chrono::steady_clock::now() + 2min;
        std::string_view piece = c.start;
        while (std::chrono::steady_clock::now() < hard_stop) {
          // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
          // SIGPIPE would end the whole test program at the very moment the client gives up.
          const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
          if (n < 0) {
            client_left = true;
            return;
          }
          sent += static_cast<std::size_t>(n);
          // send() may take only part of the piece, so the view moves on by what was taken, and
          // the next piece starts once this one is used up.
          piece.remove_prefix(static_cast<std::size_t>(n));
          if (piece.empty()) {
            piece = c.repeat;
            std::this_thread::sleep_for(c.pause);
          }
        }
      });
      const JavaRelease got = valdrenhof::resolve_release(server.url(""), {}, 2s);
      EXPECT_EQ(got, valdrenhof::fallback_release());
    }  // the server waits for its handler here
    // Read only after the block above, whose end waits for the handler, so both values are final.
    EXPECT_TRUE(client_left) << "discovery read on until the server stopped";
    // The bound is 32 MiB. It is loose because sent counts what the kernel accepted, part of which
    // may still lie in socket buffers the client never read.
    EXPECT_LT(sent, 32u << 20) << "far more was taken in than the size limit allows";
  }
}

}  // namespace
