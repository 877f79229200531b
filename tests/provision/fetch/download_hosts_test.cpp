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
#include "support/bytes.hpp"
#include "support/fs.hpp"
#include "support/nginx.hpp"
#include "support/recording_sink.hpp"
#include "support/relay.hpp"
#include "support/standin.hpp"

namespace {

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

http::Options trusting(const std::string& ca_file) {
  http::Options options;
  options.ca_file = ca_file;
  return options;
}

std::string relayed(const testing_support::Relay& relay, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(relay.port()) + path;
}

using testing_support::progress_of;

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

// Capped at 256 KiB/s per connection, the rest goes over ranged parts
// written at their offsets into the one file, verified as a whole, with
// progress counting every part's bytes.
TEST_F(DownloadHostsTest, CappedConnectionIsSplitIntoRangedParts) {
  const std::string content = testing_support::random_bytes(3'000'000, 36);
  Nginx web(testing_support::NginxConfig(NginxSite({{kArchive, content, 256 * 1024}})));
  DownloadBounds bounds = quick_bounds();
  bounds.probe = std::chrono::milliseconds(500);
  bounds.split_below = 1024 * 1024;
  bounds.split_min = 512 * 1024;

  const ArchiveSource source{web.url(kArchive), target(), content.size(), testing_support::sha1_hex(content), "", {}};
  RecordingSink sink;
  const auto done = valdrenhof::download_archive(source, sink, trusting(web.ca_file()), bounds);

  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(target()) == content);
  const auto log = web.requests(4);
  ASSERT_EQ(log.size(), 4u);
  std::uint64_t sent = 0;
  for (const auto& r : log) {
    sent += r.body_bytes;
    if (!r.range.empty()) {
      EXPECT_EQ(r.status, 206u);
    }
  }
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& r) { return !r.range.empty(); }), 3);
  EXPECT_LE(sent, content.size() + 4 * 256 * 1024) << "each part stops at its end";
  const auto events = progress_of(sink);
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
  EXPECT_LE(events.back().downloaded, content.size());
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
