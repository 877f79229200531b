// The download over networks that misbehave, against real servers on
// loopback: a host frozen by a middlebox, a trickling host, mirrors that
// serve the right or the wrong bytes, hosts that fail for a while, and a
// per-connection cap that ranged parts get around.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util.hpp"
#include "provision/fetch/download.hpp"
#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/progress.hpp"
#include "provision/fetch/release.hpp"
#include "support/download.hpp"
#include "support/bytes.hpp"
#include "support/fs.hpp"
#include "support/nginx.hpp"
#include "support/recording_sink.hpp"
#include "support/relay.hpp"
#include "support/standin.hpp"

namespace {

using testing_support::ranges_asked;
using testing_support::trusting;
using testing_support::Nginx;
using testing_support::NginxRequest;
using testing_support::NginxSite;
using testing_support::RecordingSink;
using testing_support::TempDir;
using valdrenhof::ArchiveSource;
using valdrenhof::DownloadBounds;
namespace http = valdrenhof::http;

constexpr const char* kArchive = "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz";

// Short, but far above what a loopback transfer of a healthy host needs on
// a busy machine.
DownloadBounds quick_bounds() {
  DownloadBounds b;
  b.stall_limit = std::chrono::seconds(3);
  b.floor_bytes = 4096;
  b.rounds = 3;
  b.first_pause = std::chrono::milliseconds(100);
  return b;
}

std::string relayed(const testing_support::Relay& relay, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(relay.port()) + path;
}

using testing_support::progress_of;
using testing_support::Retry;
using testing_support::retries_of;

std::string host_port(int port) { return "127.0.0.1:" + std::to_string(port); }

std::size_t count_from(const std::vector<NginxRequest>& log, const std::string& server) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.server == server; }));
}

class DownloadHostsTest : public testing::Test {
 protected:
  std::string target() const { return (out_ / "archive.tar.gz").string(); }

  testing_support::NoProxyEnv no_proxy_;
  TempDir out_;
};

TEST(MirrorUrl, TakesTheReleasePathOntoTheMirrorBase) {
  struct Case {
    std::string base, url, expected;
  };
  const std::vector<Case> cases = {
      {"https://m.example", "https://dl.example/a/b.tar.gz", "https://m.example/a/b.tar.gz"},
      {"https://m.example/", "https://dl.example:8443/a/b.tar.gz", "https://m.example/a/b.tar.gz"},
      {"https://m.example/pub", "https://dl.example/a/b.tar.gz?x=1", "https://m.example/pub/a/b.tar.gz?x=1"},
      {"https://m.example", "https://dl.example", "https://m.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(valdrenhof::mirror_url(c.base, c.url), c.expected) << c.url;
}

TEST(FallbackRelease, CarriesTheDigestPinnedAtBuildTime) {
  EXPECT_EQ(valdrenhof::fallback_release().sha256, valdrenhof::ascii_lower(VALDRENHOF_TEST_FALLBACK_SHA256));
}

// The release's host is frozen after 16 KiB by a middlebox (nginx's own TLS
// records, so not even the head gets through); the first mirror serves other
// bytes; the second mirror is good. The download gets through on its own.
TEST_F(DownloadHostsTest, FrozenHostAndBadMirrorGiveWayToAGoodMirror) {
  const std::string content = testing_support::random_bytes(700'000, 31);
  const std::string forged = testing_support::random_bytes(content.size(), 32);
  Nginx first(testing_support::NginxConfig(NginxSite({{kArchive, content}}), NginxSite({{kArchive, forged}})));
  Nginx second(testing_support::NginxConfig(NginxSite({{kArchive, content}})));
  testing_support::Relay frozen(first.port(), 16 * 1024);
  // Both nginx instances sign with their own CA: one bundle trusts both.
  const std::string bundle = (out_ / "cas.pem").string();
  testing_support::write_file(bundle, testing_support::read_file(first.ca_file()) +
                                          testing_support::read_file(second.ca_file()));

  const ArchiveSource source{relayed(frozen, kArchive), target(), content.size(), testing_support::sha1_hex(content),
                             "", {first.mirror_url(), second.url("/")}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(bundle), quick_bounds());

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto bad = first.requests(1);
  EXPECT_EQ(count_from(bad, "mirror"), 1u) << "a mirror that served other bytes is not asked again";
  const auto good = second.requests(1);
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good.front().uri, kArchive);
  EXPECT_EQ(good.front().range, "") << "the forged bytes were removed, not continued";
  const auto events = progress_of(sink);
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e.total, content.size());
}

// The release host freezes part-way each time, leaving the archive's start;
// the mirror continues it with other bytes. The mismatch is laid at the
// mirror's door by its own copy, fetched once from the start: the mirror is
// ruled out for the run, and only the release host is asked after that.
TEST_F(DownloadHostsTest, AMirrorContinuingWithOtherBytesIsFoundOut) {
  const std::string content = testing_support::random_bytes(700'000, 43);
  const std::string forged = testing_support::random_bytes(content.size(), 44);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content}}), NginxSite({{kArchive, forged}})));
  testing_support::Relay freezing(web.port(), 200'000);

  const ArchiveSource source{relayed(freezing, kArchive), target(), content.size(), testing_support::sha1_hex(content),
                             "", {web.mirror_url()}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());

  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find("Checksum mismatch"), std::string::npos) << done.error();
  const auto log = web.requests();
  std::vector<std::string> mirror_ranges;
  for (const auto& r : log) {
    if (r.server == "mirror") mirror_ranges.push_back(r.range);
  }
  ASSERT_EQ(mirror_ranges.size(), 2u) << "continued once, then its own copy once, then never again";
  EXPECT_TRUE(mirror_ranges[0].starts_with("bytes=")) << mirror_ranges[0];
  EXPECT_EQ(mirror_ranges[1], "");
  const std::string a = host_port(freezing.port()), m = host_port(web.mirror_port());
  EXPECT_EQ(retries_of(sink), (std::vector<Retry>{{0, a, m}, {100, m, a}, {200, a, ""}}));
}

// Without a digest, nothing could tell a mirror's bytes good: only the
// release's host is asked, once.
TEST_F(DownloadHostsTest, MirrorsNeedADigest) {
  const std::string content = testing_support::random_bytes(100'000, 33);
  Nginx web(testing_support::NginxConfig(NginxSite(), NginxSite({{kArchive, content}})));

  const ArchiveSource source{web.url(kArchive), target(), content.size(), "", "", {web.mirror_url()}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());

  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "HTTP status client error (404 Not Found) for url (" + web.url(kArchive) + ")");
  const auto log = web.requests(1);
  EXPECT_EQ(count_from(log, "main"), 1u) << "a 404 is not asked again";
  EXPECT_EQ(count_from(log, "mirror"), 0u);
}

// A host that sends a byte every half second never trips the wait for data,
// but brings less than the floor: the download moves on to the mirror and
// continues there from what is on disk.
TEST_F(DownloadHostsTest, TricklingHostIsLeftForTheMirror) {
  TempDir files;
  const std::string content = testing_support::random_bytes(300'000, 34);
  testing_support::write_file(files / "bellsoft-jre25+37-linux-amd64-full.tar.gz", content);
  testing_support::Standin trickle(
      {"--archive", (files / "bellsoft-jre25+37-linux-amd64-full.tar.gz").string(), "--chunk", "1", "--delay", "0.5"});
  Nginx mirror(testing_support::NginxConfig(NginxSite({{kArchive, content}})));
  const std::string bundle = (out_ / "cas.pem").string();
  testing_support::write_file(bundle, testing_support::read_file(trickle.ca_file()) +
                                          testing_support::read_file(mirror.ca_file()));

  const ArchiveSource source{trickle.base_url() + kArchive, target(), content.size(), "",
                             testing_support::sha256_hex(content), {mirror.url()}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(bundle), quick_bounds());

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto log = mirror.requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log.front().range.starts_with("bytes=")) << "the trickled bytes on disk are continued";
  EXPECT_EQ(log.front().status, 206u);
}

// What the window is told while the download retries, as the page reads
// it: the pause, the host that failed, and the host asked next ("" for the
// same one).
TEST(RetryEvent, PayloadIsWhatThePageReads) {
  struct Case {
    valdrenhof::RetryEvent event;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{4000, "download.example", ""}, R"({"delayMs":4000,"host":"download.example","nextHost":""})"},
      {{0, "127.0.0.1:8443", "mirror.example"}, R"({"delayMs":0,"host":"127.0.0.1:8443","nextHost":"mirror.example"})"},
      {{18446744073709551615u, "a\"b", ""}, R"({"delayMs":18446744073709551615,"host":"a\"b","nextHost":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(valdrenhof::to_json(c.event), c.json);
  RecordingSink sink;
  valdrenhof::emit_event(sink, cases.front().event);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events().front().name, "retrying");
}

// Every switch to another host is told at once, and every pause between
// rounds before it starts, naming the host that failed last and the one
// asked next.
TEST_F(DownloadHostsTest, RetriesAndSwitchesAreTold) {
  testing_support::Standin main_host({"--download-status", "503"});
  testing_support::Standin mirror({"--download-status", "503"});
  const std::string bundle = (out_ / "cas.pem").string();
  testing_support::write_file(bundle, testing_support::read_file(main_host.ca_file()) +
                                          testing_support::read_file(mirror.ca_file()));
  const std::string a = host_port(main_host.port()), b = host_port(mirror.port());
  struct Case {
    std::string name;
    std::vector<std::string> mirrors;
    std::vector<Retry> told;
  };
  const std::vector<Case> cases = {
      {"one host", {}, {{100, a, ""}, {200, a, ""}}},
      {"with a mirror", {mirror.base_url()}, {{0, a, b}, {100, b, a}, {0, a, b}, {200, b, a}, {0, a, b}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArchiveSource source{main_host.base_url() + kArchive, target(), 65536, std::string(40, 'a'), "", c.mirrors};
    RecordingSink sink;
    const auto done = valdrenhof::download_archive(source, sink, trusting(bundle), quick_bounds());
    ASSERT_FALSE(done);
    EXPECT_EQ(retries_of(sink), c.told);
  }
}

// A failure that would come again the same way is not asked again: an
// untrusted certificate or a client error rules its host out at once, and
// only the mirror, failing for now, is retried. A server that asks to be
// asked later is.
TEST_F(DownloadHostsTest, LastingFailuresRuleTheHostOutAtOnce) {
  testing_support::Standin mirror({"--download-status", "503"});
  const std::string b = host_port(mirror.port());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool trusted;
    std::string cause;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"untrusted certificate", {}, false, "SSL certificate problem", false},
      {"404", {"--download-status", "404"}, true, "HTTP status client error (404 Not Found)", false},
      {"403", {"--download-status", "403"}, true, "HTTP status client error (403 Forbidden)", false},
      {"429", {"--download-status", "429"}, true, "HTTP status client error (429 Too Many Requests)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::Standin main_host(c.args);
    const std::string a = host_port(main_host.port());
    const std::string bundle = (out_ / "cas.pem").string();
    testing_support::write_file(bundle, (c.trusted ? testing_support::read_file(main_host.ca_file()) : "") +
                                            testing_support::read_file(mirror.ca_file()));
    const ArchiveSource source{main_host.base_url() + kArchive, target(), 65536, std::string(40, 'a'), "",
                               {mirror.base_url()}};
    RecordingSink sink;
    const auto done = valdrenhof::download_archive(source, sink, trusting(bundle), quick_bounds());
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find(c.cause), std::string::npos) << done.error();
    const std::vector<Retry> once = {{0, a, b}, {100, b, ""}, {200, b, ""}};
    const std::vector<Retry> again = {{0, a, b}, {100, b, a}, {0, a, b}, {200, b, a}, {0, a, b}};
    EXPECT_EQ(retries_of(sink), c.retried ? again : once);
  }
}

// A network's login or block page served with 200 in the archive's place
// fails at once with what it is, and nothing of it stays to be continued;
// the mirror, serving the archive, then gets it whole. The host that sent
// the page is not asked again.
TEST_F(DownloadHostsTest, APageInsteadOfTheArchiveIsNeverKept) {
  const std::string login = "<!DOCTYPE html><html><body>Sign in to use this network</body></html>";
  const std::string gz = "\x1f\x8b" + testing_support::random_bytes(300'000, 40);
  const std::string zip = "PK\x03\x04" + testing_support::random_bytes(300'000, 41);
  struct Case {
    std::string name;
    std::string type, archive, served;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"login page for tar.gz", "tar.gz", gz, login, "the answer is not a tar.gz archive but an HTML page"},
      {"login page for zip", "zip", zip, login, "the answer is not a zip archive but an HTML page"},
      {"gzip for zip", "zip", zip, gz, "the answer is not a zip archive but binary data"},
      {"one byte", "tar.gz", gz, "<", "the answer is not a tar.gz archive but markup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, c.served}}), NginxSite({{kArchive, c.archive}})));
    const std::string url = web.url(kArchive);
    ArchiveSource source{url, target(), c.archive.size(), testing_support::sha1_hex(c.archive), "", {}, c.type};
    RecordingSink sink;
    const auto alone = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(), "Download failed for " + url + ": " + c.cause);
    EXPECT_FALSE(std::filesystem::exists(target())) << "nothing of the page is kept";
    EXPECT_EQ(count_from(web.requests(1), "main"), 1u) << "the page comes every time: asked once";

    source.mirrors = {web.mirror_url()};
    const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(testing_support::read_file(target()) == c.archive);
    const auto log = web.requests(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].server, "mirror");
    EXPECT_EQ(log[2].range, "") << "fetched whole, nothing continued";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_.str()), {}), 1) << "no stray file";
  }
}

// A partial file whose first bytes are not the archive's (a page an older
// version kept) is never continued by a range: the archive comes whole.
TEST_F(DownloadHostsTest, APartialFileThatIsNoArchiveIsNotContinued) {
  const std::string archive = "\x1f\x8b" + testing_support::random_bytes(300'000, 42);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, archive}})));
  struct Case {
    std::string name;
    std::string on_disk;
    std::string range;
  };
  const std::vector<Case> cases = {
      {"a page", "<html><body>blocked</body></html>", ""},
      {"one byte of something else", "x", ""},
      {"one byte of the archive", archive.substr(0, 1), ""},
      {"the archive's start", archive.substr(0, 1000), "bytes=1000-"},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_file(target(), c.on_disk);
    const ArchiveSource source{web.url(kArchive), target(), archive.size(), testing_support::sha1_hex(archive), "",
                               {}, "tar.gz"};
    RecordingSink sink;
    const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(testing_support::read_file(target()) == archive);
    const auto log = web.requests(++asked);
    ASSERT_EQ(log.size(), asked);
    EXPECT_EQ(log.back().range, c.range);
  }
}

// The fallback's pinned SHA-256 is checked like a listed SHA-1.
TEST_F(DownloadHostsTest, Sha256IsCheckedWhenThereIsNoSha1) {
  const std::string content = testing_support::random_bytes(200'000, 39);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content}})));
  const std::string wrong(64, 'b');
  const ArchiveSource source{web.url(kArchive), target(), content.size(), "", wrong, {}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());

  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Checksum mismatch for " + target() + ": expected SHA-256 " + wrong + ", got " +
                              testing_support::sha256_hex(content) + "; the download was removed");
  EXPECT_FALSE(std::filesystem::exists(target()));
}

// A run that ended while parts were being written leaves a file with gaps,
// longer than its whole prefix. Continued, it fails the digest; the file is
// removed and the same host is asked again, from the start.
TEST_F(DownloadHostsTest, SpoiledEarlierFileIsFetchedAgainFromTheStart) {
  const std::string content = testing_support::random_bytes(500'000, 38);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content}})));
  std::string spoiled = content.substr(0, 300'000);
  std::fill(spoiled.begin() + 100'000, spoiled.begin() + 200'000, '\0');
  testing_support::write_file(target(), spoiled);

  const ArchiveSource source{web.url(kArchive), target(), content.size(), testing_support::sha1_hex(content), "", {}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto log = web.requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].range, "bytes=300000-");
  EXPECT_EQ(log[1].range, "");
}

// Hosts failing for a while (5xx, cut connections) are retried in later
// rounds, within the same call.
TEST_F(DownloadHostsTest, FailingHostsAreRetriedInRounds) {
  TempDir files;
  const std::string content = testing_support::random_bytes(200'000, 35);
  const auto archive = files / "bellsoft-jre25+37-linux-amd64-full.tar.gz";
  testing_support::write_file(archive, content);
  struct Case {
    std::string name;
    std::vector<std::string> fault;
  };
  for (const Case& c : std::vector<Case>{{"503", {"--download-status", "503"}},
                                         {"cut short", {"--truncate-after", "50000"}}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--archive", archive.string(), "--faulty-requests", "2"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    testing_support::Standin vendor(args);
    std::filesystem::remove(target());
    const ArchiveSource source{vendor.base_url() + kArchive, target(), content.size(),
                               testing_support::sha1_hex(content), "", {}};
    RecordingSink sink;
    const auto done = valdrenhof::download_archive(source, sink, trusting(vendor.ca_file()), quick_bounds());
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(testing_support::read_file(target()) == content);
  }
}

// Capped at 256 KiB/s per connection: a trial connection for the last
// bytes brings as much again beside the first, so the rest goes over
// ranged parts too, each written at its offset into the one file, verified
// as a whole, with progress counting every part's bytes.
TEST_F(DownloadHostsTest, CappedConnectionIsSplitIntoRangedParts) {
  const std::string content = testing_support::random_bytes(3'000'000, 36);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content, 256 * 1024}})));
  // The probe stays a whole second: the trial is measured against a steady
  // rate.
  DownloadBounds bounds = quick_bounds();
  bounds.split_below = 1024 * 1024;
  bounds.split_min = 512 * 1024;

  const ArchiveSource source{web.url(kArchive), target(), content.size(), testing_support::sha1_hex(content), "", {}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), bounds);

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  // The first connection, the trial, and three parts more.
  const auto log = web.requests(5);
  ASSERT_EQ(log.size(), 5u);
  std::uint64_t sent = 0;
  for (const auto& r : log) {
    sent += r.body_bytes;
    if (!r.range.empty()) {
      EXPECT_EQ(r.status, 206u);
    }
  }
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& r) { return !r.range.empty(); }), 4);
  EXPECT_LE(sent, content.size() + 5 * 256 * 1024) << "each part stops at its end";
  const auto events = progress_of(sink);
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
  EXPECT_LE(events.back().downloaded, content.size());
}

// A line that is itself the limit (one rate for every connection
// together): the trial connection only takes the first one's share, so no
// more are opened, and no byte is fetched twice.
TEST_F(DownloadHostsTest, ALinkThatIsItsOwnLimitIsNotSplitFurther) {
  const std::string content = testing_support::random_bytes(3'000'000, 38);
  const auto archive = out_ / "bellsoft-jre25+37-linux-amd64-full.tar.gz";
  testing_support::write_file(archive, content);
  const std::string log = (out_ / "requests.log").string();
  testing_support::write_file(log, "");
  testing_support::Standin line({"--archive", archive.string(), "--link-rate", std::to_string(1024 * 1024),
                                 "--request-log", log});
  DownloadBounds bounds = quick_bounds();
  bounds.probe = std::chrono::milliseconds(500);
  bounds.split_min = 512 * 1024;

  const ArchiveSource source{line.base_url() + kArchive, target(), content.size(), testing_support::sha1_hex(content),
                             "", {}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(line.ca_file()), bounds);

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto asked = ranges_asked(log);
  ASSERT_EQ(asked.size(), 2u) << "the first connection and the trial alone";
  EXPECT_EQ(asked[0], "");
  ASSERT_TRUE(asked[1].starts_with("bytes=")) << asked[1];
  const std::uint64_t trial_from = std::stoull(asked[1].substr(6));
  EXPECT_GE(trial_from, content.size() * 3 / 4) << "the trial takes the last bytes";
}

// A release host at 2 KiB/s (just above the stall bound) beside a healthy
// mirror: after the first probe the rest goes to the mirror, continued
// from what is on disk, instead of crawling on over four connections.
TEST_F(DownloadHostsTest, ASlowHostIsLeftForAFasterMirror) {
  const std::string content = testing_support::random_bytes(3'000'000, 45);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content, 2048}}), NginxSite({{kArchive, content}})));

  const ArchiveSource source{web.url(kArchive), target(), content.size(), testing_support::sha1_hex(content), "",
                             {web.mirror_url()}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), quick_bounds());

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto log = web.requests(2);
  ASSERT_EQ(log.size(), 2u) << "no ranged parts on the slow host";
  EXPECT_EQ(log[0].server, "main");
  EXPECT_EQ(log[1].server, "mirror");
  EXPECT_TRUE(log[1].range.starts_with("bytes=")) << "the mirror continues what the slow host brought";
  EXPECT_EQ(log[1].status, 206u);
  EXPECT_EQ(retries_of(sink), (std::vector<Retry>{{0, host_port(web.port()), host_port(web.mirror_port())}}));
}

// Of two slow hosts the faster is kept: the release host is left for the
// untried mirror, which turns out slower still, so the rest goes back to
// the release host and stays there.
TEST_F(DownloadHostsTest, OfTwoSlowHostsTheFasterIsKept) {
  const std::string content = testing_support::random_bytes(300'000, 46);
  // Far apart, so that one second of either tells them apart.
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content, 32 * 1024}}),
                                         NginxSite({{kArchive, content, 2 * 1024}})));
  DownloadBounds bounds = quick_bounds();
  bounds.slow_rest = std::chrono::seconds(2);

  const ArchiveSource source{web.url(kArchive), target(), content.size(), testing_support::sha1_hex(content), "",
                             {web.mirror_url()}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), bounds);

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto log = web.requests(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].server, "main");
  EXPECT_EQ(log[1].server, "mirror");
  EXPECT_EQ(log[2].server, "main");
  EXPECT_TRUE(log[2].range.starts_with("bytes=")) << log[2].range;
  const std::string a = host_port(web.port()), m = host_port(web.mirror_port());
  EXPECT_EQ(retries_of(sink), (std::vector<Retry>{{0, a, m}, {0, m, a}}));
}

// Every connection to the capped host freezes part-way, parts included: the
// attempt leaves only the whole prefix on disk, the mirror continues from
// there, and the file comes out right.
TEST_F(DownloadHostsTest, SplitInterruptedLeavesAPrefixThatIsContinued) {
  const std::string content = testing_support::random_bytes(3'000'000, 37);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content, 256 * 1024}}), NginxSite({{kArchive, content}})));
  testing_support::Relay freezing(web.port(), 400'000);
  DownloadBounds bounds = quick_bounds();
  bounds.probe = std::chrono::milliseconds(500);
  bounds.split_below = 1024 * 1024;
  bounds.split_min = 512 * 1024;

  const ArchiveSource source{relayed(freezing, kArchive), target(), content.size(), testing_support::sha1_hex(content),
                             "", {web.mirror_url()}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), bounds);

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto log = web.requests();
  EXPECT_GE(std::count_if(log.begin(), log.end(), [](const auto& r) { return r.server == "main" && !r.range.empty(); }),
            1)
      << "the capped host's connection was split";
  const auto mirror = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.server == "mirror"; });
  ASSERT_NE(mirror, log.end());
  EXPECT_TRUE(mirror->range.starts_with("bytes=")) << "what the parts left whole is continued";
}

}  // namespace
