// The archive download against the vendor stand-in: what lands on disk,
// which progress events go out, and the failure texts.

#include "core/util.hpp"
#include "provision/fetch/download.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <random>
#include <thread>
#include <vector>

#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/progress.hpp"
#include "provision/fetch/raw_server.hpp"
#include "provision/fetch/release.hpp"
#include "support/download.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/recording_sink.hpp"
#include "support/server_process.hpp"
#include "support/standin.hpp"

namespace {

using testing_support::ranges_asked;
using testing_support::trusting;
using testing_support::RawServer;
using testing_support::RecordingSink;
using testing_support::Standin;
using testing_support::TempDir;

// The same name serves for the archive handed to the server, for the file the download writes, and
// for the addresses built by hand as base_url() + "/files/" + name. The two files can share it
// because they lie in different folders.
constexpr std::string_view kName = "bellsoft-jre25+37-linux-amd64-full.tar.gz";

using testing_support::progress_of;

// Takes the digest in one call and writes it as lower-case hex, the high half of each byte first:
// 0x3f becomes "3f", so the 20 bytes of a SHA-1 give 40 characters. It does not use the
// downloader's own hashing, so the two can be checked against each other.
std::string sha1_of(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < len; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 0xf];
  }
  return out;
}

// The same seed gives the same bytes on every run, since mt19937's sequence is fixed by the
// standard; each draw keeps only its low 8 bits. Content without a pattern makes a piece that is
// missing, doubled or written at the wrong offset show up in a plain comparison.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Serves an archive from dir_ and downloads it into out_, so the source is never the file being
// written. Each test gets a fresh fixture, and with it new folders and a rewritten archive.
class DownloadTest : public testing::Test {
 protected:
  DownloadTest() {
    // Several expected texts and counts below are worked out from this size, such as 200000 bytes
    // remaining after a cut at 100000, or 10 pieces of 30000. Change it and those numbers have to
    // change too.
    content_ = random_bytes(300'000, 11);
    testing_support::write_file(dir_ / std::string(kName), content_);
  }

  // A stand-in serving content_ under its usual name, plus `extra` options.
  std::unique_ptr<Standin> vendor(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--archive", (dir_ / std::string(kName)).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Standin>(args);
  }

  // The stand-in's own listing of its archive: address, size and checksum.
  static valdrenhof::JavaRelease listed(const Standin& v) {
    // The listing is fetched over the same server as the archive, so it needs that server's CA
    // file as well.
    valdrenhof::http::Options options;
    options.ca_file = v.ca_file();
    auto r = valdrenhof::fetch_latest_release(v.base_url(), options);
    // An ASSERT cannot be used in a function that returns a value. On failure the test is marked
    // failed and goes on with an empty release; the error text is only read in that case.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : valdrenhof::JavaRelease{};
  }

  std::string target() const { return (out_ / std::string(kName)).string(); }

  testing_support::NoProxyEnv no_proxy_;
  TempDir dir_;
  TempDir out_;
  std::string content_;
};

TEST_F(DownloadTest, WritesWhatTheServerSendsAndReportsAgainstTheListedSize) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string expected;  // the file afterwards
    bool check_sha1;
  };
  const std::vector<Case> cases = {
      {"plain", {}, content_, true},
      {"over plain HTTP", {"--http"}, content_, true},
      {"after three redirects", {"--redirects", "3"}, content_, true},
      {"in small slow pieces", {"--chunk", "1000", "--delay", "0.002"}, content_, true},
  };
  // The mask is what makes the mode check below exact: a file created with 0666 comes out as 0666
  // & ~027 = 0640, whatever mask the test was started with. It holds for the whole process, so the
  // old one is put back after the loop.
  const mode_t old_umask = ::umask(027);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = vendor(c.args);
    const auto release = listed(*v);
    ASSERT_EQ(release.size, content_.size());
    RecordingSink sink;
    auto done = testing_support::download_one_host(release.downloadUrl, target(), release.size, sink, c.check_sha1 ? release.sha1 : "",
                                 trusting(v->ca_file()));
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(testing_support::read_file(target()) == c.expected);
    EXPECT_EQ(testing_support::mode_of(target()), 0640u);

    const auto events = progress_of(sink);
    ASSERT_FALSE(events.empty());
    // Starting from 0 with a strict comparison rules out an event for zero bytes as well as a
    // repeated or falling count.
    std::uint64_t previous = 0;
    for (const auto& e : events) {
      EXPECT_EQ(e.total, content_.size());
      EXPECT_GT(e.downloaded, previous);
      previous = e.downloaded;
    }
    EXPECT_LE(events.front().downloaded, 8192u);
    // Not an equality: a last piece that arrives within 300 ms of the previous event sends none of
    // its own, so the final count may stop short of the whole size.
    EXPECT_LE(events.back().downloaded, c.expected.size());
    // Without this the next case would find a whole file that matches its checksum, and the
    // download would use it as it is instead of fetching anything.
    std::filesystem::remove(target());
  }
  ::umask(old_umask);
}

TEST_F(DownloadTest, ProgressGoesOutAtMostOncePer300Milliseconds) {
  // Quick: the whole body in one go. Judged against the time it really took,
  // so a slow machine cannot make it fail.
  {
    auto v = vendor();
    RecordingSink sink;
    // Taken before the call, so that the measured time covers every event the download can send.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        testing_support::download_one_host(v->base_url() + "/files/" + std::string(kName), target(), content_.size(), sink, {}, trusting(v->ca_file())));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto events = progress_of(sink);
    ASSERT_FALSE(events.empty());
    // One event for the first piece plus one for each full 300 ms: a download that took 650 ms may
    // send 1 + 650 / 300 = 3.
    EXPECT_LE(events.size(), 1u + static_cast<std::size_t>(took.count() / 300));
    // The first piece reports on its own, however small.
    EXPECT_GT(events.front().downloaded, 0u);
    EXPECT_LE(events.front().downloaded, 8192u);
    EXPECT_EQ(events.front().total, content_.size());
  }
  // Slow: 10 pieces 400 ms apart, so the later ones must report again.
  {
    auto v = vendor({"--chunk", "30000", "--delay", "0.4"});
    RecordingSink sink;
    ASSERT_TRUE(
        testing_support::download_one_host(v->base_url() + "/files/" + std::string(kName), target(), content_.size(), sink, {}, trusting(v->ca_file())));
    const auto events = progress_of(sink);
    // Two events show that reporting resumed after the first. The upper limit is the number of
    // delayed pieces, 300000 / 30000 = 10.
    ASSERT_GE(events.size(), 2u);
    EXPECT_LE(events.size(), 10u);
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].downloaded, events[i - 1].downloaded);
    EXPECT_LE(events.back().downloaded, content_.size());
  }
}

TEST_F(DownloadTest, ExistingArchiveIsTruncatedAndRewritten) {
  // Longer than the new archive, so a tail left behind by a missing truncation would spoil the
  // comparison, and too long to be taken for a prefix worth continuing. The mode 0600 is set so
  // that a file replaced by a new one can be told from one rewritten in place.
  testing_support::write_file(target(), random_bytes(1'000'000, 3), 0600);
  auto v = vendor();
  RecordingSink sink;
  const auto release = listed(*v);
  ASSERT_TRUE(testing_support::download_one_host(release.downloadUrl, target(), release.size, sink, release.sha1, trusting(v->ca_file())));
  EXPECT_TRUE(testing_support::read_file(target()) == content_);
  // An existing file keeps its own permission bits.
  EXPECT_EQ(testing_support::mode_of(target()), 0600u);
}

TEST_F(DownloadTest, FailuresCarryTheirTextsAndLeaveWhatWasWritten) {
  const testing_support::ClosedPort down;
  const std::string refused = "https://127.0.0.1:" + std::to_string(down.port()) + "/x.tar.gz";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Given the stand-in's address of the archive and its listed checksum.
    std::function<std::string(const std::string& url)> url;
    std::string sha1;  // "listed": the stand-in's own
    // Given the address asked for and the stand-in's own checksum.
    std::function<std::string(const std::string& url, const std::string& listed_sha1)> text;
    std::optional<std::size_t> left_on_disk;  // nullopt: no file at all
    // Compared only in the cases that leave no file; where a partial file is expected, the file
    // itself is checked instead.
    bool progress_sent = false;
  };
  const auto same = [](const std::string& u) { return u; };
  const std::string wrong(40, '0');
  // A failure before any body is accepted, such as an error status, a refused connection or a
  // refused redirect, leaves no file. One that comes while or after the body is read leaves the
  // bytes received so far, except for the checksum mismatch.
  const std::vector<Case> cases = {
      {"404", {"--download-status", "404"}, same, "",
       [](const std::string& u, auto&) { return "HTTP status client error (404 Not Found) for url (" + u + ")"; },
       std::nullopt},
      {"503 after a redirect", {"--download-status", "503", "--redirects", "1"}, same, "",
       [](const std::string& u, auto&) {
         // The status error names the address that gave the answer, not the one asked for, so the
         // redirect step is put in before the path: ".../files/x" becomes ".../r/1/files/x".
         const auto at = u.find("/files/");
         return "HTTP status server error (503 Service Unavailable) for url (" + u.substr(0, at) + "/r/1" +
                u.substr(at) + ")";
       },
       std::nullopt},
      {"refused connection", {}, [&](const std::string&) { return refused; }, "",
       [&](const std::string&, auto&) {
         const auto port = refused.substr(refused.rfind(':') + 1, refused.find('/', 8) - refused.rfind(':') - 1);
         return "Download failed for " + refused + ": error sending request: Failed to connect to 127.0.0.1 port " +
                port + ": Couldn't connect to server: " + valdrenhof::os_error_text(ECONNREFUSED);
       },
       std::nullopt},
      {"unusable address", {}, [](const std::string&) { return std::string("archive.tar.gz"); }, "",
       [](const std::string&, auto&) { return std::string("Download failed for archive.tar.gz: builder error: not an absolute address"); },
       std::nullopt},
      {"redirect to a local file", {"--redirect-to", "file:///etc/passwd"}, same, "",
       [](const std::string& u, auto&) {
         // Unlike a status error, this one names both addresses: the one asked for and the
         // redirect target that was refused.
         return "Download failed for " + u +
                ": error following redirect for url (file:///etc/passwd): only http and https addresses are followed";
       },
       std::nullopt},
      {"connection cut", {"--truncate-after", "100000"}, same, "listed",
       [](const std::string& u, auto&) {
         // The checksum is given here, yet the broken transfer is what gets reported: a cut body
         // fails before any digest is compared. Of 300000 bytes 100000 arrived, so 200000 remain.
         return "Download failed for " + u +
                ": request or response body error: transfer closed with 200000 bytes remaining to read (100000 bytes "
                "of the body received)";
       },
       100000},
      // Without a checksum nothing else would notice: unpacking a short
      // archive fails half-way instead.
      {"body shorter than the listed size", {"--fewer-bytes", "1000"}, same, "",
       [](const std::string& u, auto&) {
         return "Download failed for " + u + ": the body ended after 299000 of the listed 300000 bytes";
       },
       299000},
      // Removed, so that the next attempt starts clean instead of continuing it.
      {"checksum mismatch", {}, same, wrong,
       [&](const std::string&, const std::string& listed_sha1) {
         // The server sends the right archive and only the expected value is wrong, so the digest
         // reported as received has to equal the listed one. The whole body came in before the
         // comparison, which is why progress was sent.
         return "Checksum mismatch for " + target() + ": expected SHA-1 " + wrong + ", got " + listed_sha1 +
                "; the download was removed";
       },
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A partial file from the case before would change the next one: the 299000 bytes left by the
    // short body would be continued by the checksum case instead of fetched from the start.
    std::filesystem::remove(target());
    auto v = vendor(c.args);
    const auto release = listed(*v);
    const std::string url = c.url(release.downloadUrl);
    // The table is built before the server runs, so "listed" is swapped for the real checksum only
    // here. An empty string means that no checksum is given.
    const std::string sha1 = c.sha1 == "listed" ? release.sha1 : c.sha1;
    RecordingSink sink;
    auto done = testing_support::download_one_host(url, target(), release.size, sink, sha1, trusting(v->ca_file()));
    ASSERT_FALSE(done);
    // Compared as a whole, so the exact wording, address and numbers are part of what the
    // downloader must keep.
    EXPECT_EQ(done.error(), c.text(url, release.sha1));
    if (c.left_on_disk) {
      ASSERT_TRUE(std::filesystem::exists(target()));
      EXPECT_EQ(std::filesystem::file_size(target()), *c.left_on_disk);
      // Whatever is left must be an unbroken start of the archive, since a later download may
      // continue from it.
      EXPECT_TRUE(content_.starts_with(testing_support::read_file(target())));
    } else {
      EXPECT_FALSE(std::filesystem::exists(target()));
      EXPECT_EQ(sink.events().empty(), !c.progress_sent);
    }
  }
}

TEST_F(DownloadTest, NeverFollowsTheArchiveDownToPlainHttp) {
  // The case that matters most is the one without a checksum, where nothing
  // else would vouch for what arrived.
  auto v = vendor({"--redirect-to-plain"});
  const std::string url = v->base_url() + "/files/" + std::string(kName);
  // The refusal must be the same both ways, so a matching checksum does not make the step down to
  // plain HTTP acceptable.
  for (const std::string& sha1 : {std::string(), sha1_of(content_)}) {
    SCOPED_TRACE(sha1.empty() ? "without a checksum" : "with a checksum");
    RecordingSink sink;
    auto done = testing_support::download_one_host(url, target(), content_.size(), sink, sha1, trusting(v->ca_file()));
    ASSERT_FALSE(done);
    // Only the beginning and the end of the refused address are checked; the host and port between
    // them are left open.
    const std::string start = "Download failed for " + url + ": redirect from https to http refused for url (http://";
    EXPECT_TRUE(done.error().starts_with(start) && done.error().ends_with("/files/" + std::string(kName) + ")"))
        << done.error();
    EXPECT_FALSE(std::filesystem::exists(target()));
    EXPECT_TRUE(sink.events().empty());
  }
}

TEST_F(DownloadTest, AWholeArchiveIsUsedAsItIsWhenTheChecksumVouchesForIt) {
  struct Case {
    std::string name;
    std::string on_disk;
    bool with_sha1;
    // An empty list means no request was made at all, while a list holding one empty string means
    // one request without a Range header.
    std::vector<std::string> asked;  // Range of each request
  };
  // A file of full length has nothing left to continue, so the choice is between using it and
  // fetching it all again. Only a matching checksum allows the first; a mismatch, or no checksum,
  // leads to one request from the start.
  const std::vector<Case> cases = {
      {"whole and vouched for", content_, true, {}},
      {"whole but other bytes", random_bytes(content_.size(), 3), true, {""}},
      {"whole, nothing to vouch", content_, false, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first 8 characters are enough to give each case its own log: "whole an", "whole bu" and
    // "whole, n". A new case has to differ within them too.
    const std::string log = (dir_ / ("whole-" + c.name.substr(0, 8) + ".log")).string();
    // Created empty, so there is a log to read even in the case where no request is made.
    testing_support::write_file(log, "");
    Standin v({"--archive", (dir_ / std::string(kName)).string(), "--request-log", log});
    testing_support::write_file(target(), c.on_disk);
    // Built by hand rather than taken from listed(), so the download is the only client of this
    // server while requests are being logged.
    const std::string url = v.base_url() + "/files/" + std::string(kName);
    RecordingSink sink;
    auto done = testing_support::download_one_host(url, target(), content_.size(), sink, c.with_sha1 ? sha1_of(content_) : "",
                                 trusting(v.ca_file()));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(ranges_asked(log), c.asked);
    EXPECT_TRUE(testing_support::read_file(target()) == content_);
    const auto events = progress_of(sink);
    ASSERT_FALSE(events.empty());
    // Nothing fetched: the bar is shown full at once.
    if (c.asked.empty()) {
      EXPECT_EQ(events.back().downloaded, content_.size());
    }
    std::filesystem::remove(target());
  }
}

TEST_F(DownloadTest, ContinuesAShorterFileWhenTheChecksumWillVouchForTheWhole) {
  // Larger than the hashing ring, and cut at an odd place, so the prefix and
  // the rest meet in the middle of a slot.
  const std::string content = random_bytes(2'000'003, 5);
  const std::uint64_t cut = 1'234'567;
  // In a folder of its own, because the fixture already keeps its smaller archive under the same
  // name in dir_.
  const auto archive = dir_ / "big" / std::string(kName);
  testing_support::write_file(archive, content);
  std::string corrupt = content.substr(0, cut);
  // Flips one bit in the middle and keeps the length, so the prefix looks fit to continue and only
  // the digest of the whole file can tell.
  corrupt[cut / 2] ^= 0x20;

  // Offsets count from 0, so with 1234567 bytes on disk the first missing one is number 1234567,
  // and the open end asks for everything after it.
  const std::string ask = "bytes=" + std::to_string(cut) + "-";
  struct Case {
    std::string name;
    std::string ranges;          // the stand-in's way with ranges
    std::string on_disk;         // the file before the download
    bool with_sha1;
    std::vector<std::string> asked;  // Range of each request
    bool continued;              // progress counts from the cut
  };
  // A second, empty entry under asked means the ranged answer could not be used and the archive
  // was requested again from the start. A 200 needs no second request, because its body already is
  // the whole file. The corrupted prefix counts as continued since its first event belongs to the
  // ranged attempt.
  const std::vector<Case> cases = {
      {"206 with the rest", "on", content.substr(0, cut), true, {ask}, true},
      {"206 for another range", "wrong", content.substr(0, cut), true, {ask, ""}, false},
      {"200: the range ignored", "off", content.substr(0, cut), true, {ask}, false},
      {"416", "416", content.substr(0, cut), true, {ask, ""}, false},
      {"no checksum listed", "on", content.substr(0, cut), false, {""}, false},
      {"file already full length", "on", random_bytes(content.size(), 9), true, {""}, false},
      // The whole file fails the digest: the host's own copy, fetched from
      // its start, shows the prefix was at fault.
      {"corrupted prefix", "on", corrupt, true, {ask, ""}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ranges setting repeats between cases, so the first three characters of the name are
    // added to keep the logs apart.
    const std::string log = (dir_ / ("requests-" + c.ranges + c.name.substr(0, 3) + ".log")).string();
    Standin v({"--archive", archive.string(), "--ranges", c.ranges, "--request-log", log});
    testing_support::write_file(target(), c.on_disk);
    const std::string url = v.base_url() + "/files/" + std::string(kName);
    const std::string sha1 = c.with_sha1 ? sha1_of(content) : "";
    RecordingSink sink;
    auto done = testing_support::download_one_host(url, target(), content.size(), sink, sha1, trusting(v.ca_file()));
    EXPECT_EQ(ranges_asked(log), c.asked);

    const auto events = progress_of(sink);
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_EQ(e.total, content.size());
    if (c.continued) {
      // The count includes the prefix: the first event lies between 1234568 and 1242759, the cut
      // plus a first piece of at most 8192 bytes.
      EXPECT_GT(events.front().downloaded, cut);
      EXPECT_LE(events.front().downloaded, cut + 8192);
    } else {
      EXPECT_LE(events.front().downloaded, 8192u);
    }
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(testing_support::read_file(target()) == content);
    std::filesystem::remove(target());
  }
}

TEST_F(DownloadTest, BodyIsBoundedByTheListedSize) {
  const std::uint64_t size = content_.size();
  const std::uint64_t cut = 100'000;
  const std::string extra(60'000, '\0');
  // Plain-HTTP answers the stand-in will not give: bodies that end only when
  // the connection does, so no length warns of what is coming.
  RawServer raw([&](RawServer&, int fd, const std::string& head) {
    // The two continuing addresses answer only a request that starts exactly at the cut. If the
    // prefix were not continued, the 400 at the end would turn up in the error text and fail the
    // case.
    const bool ranged = head.find("Range: bytes=" + std::to_string(cut) + "-") != std::string::npos;
    // The last position in Content-Range is inclusive, hence size - 1: "bytes
    // 100000-299999/300000".
    const std::string rest_head = "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes " + std::to_string(cut) +
                                  "-" + std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    if (head.starts_with("GET /whole-then-more ")) {
      RawServer::send_text(fd, "HTTP/1.0 200 OK\r\n\r\n" + content_ + extra);
    } else if (head.starts_with("GET /rest-then-more ") && ranged) {
      RawServer::send_text(fd, rest_head + "\r\n" + content_.substr(cut) + extra);
    } else if (head.starts_with("GET /rest-announced-long ") && ranged) {
      // The range itself is correct, but the announced length is 200001, one byte more than the
      // 200000 that are missing.
      RawServer::send_text(fd, rest_head + "Content-Length: " + std::to_string(size - cut + 1) + "\r\n\r\n" +
                                   content_.substr(cut) + "!");
    } else {
      RawServer::send_text(fd, "HTTP/1.0 400 Bad Request\r\n\r\n");
    }
  });
  auto v = vendor({"--extra-bytes", std::to_string(extra.size())});
  const std::string sha1 = sha1_of(content_);
  const std::string standin_url = v->base_url() + "/files/" + std::string(kName);
  const auto over = [&](std::uint64_t listed) { return "more bytes than the listed size of " + std::to_string(listed); };
  // The first number is the length of this answer, the second the size of the whole archive. When
  // continuing, 200001 announced bytes are refused although that is below 300000, because 100000
  // are already on disk.
  const auto announced = [](std::uint64_t n, std::uint64_t listed) {
    return std::to_string(n) + " bytes announced, more than the listed size of " + std::to_string(listed) + " allows";
  };
  struct Case {
    std::string name;
    std::string url;
    std::uint64_t listed;
    std::string prefix;  // on disk before: continued
    std::string why;
    std::optional<std::size_t> left_on_disk;  // nullopt: no file
  };
  // Too long an announcement is refused before anything is written: no file appears, and an
  // existing prefix stays at its 100000 bytes. Without an announcement the excess shows only while
  // reading, so the file may have grown up to the listed size. A listed size of 0 is a real bound
  // here, not a sign that the size is unknown.
  const std::vector<Case> cases = {
      {"announced beyond the size", standin_url, size, "", announced(size + extra.size(), size), std::nullopt},
      {"listed size 0", standin_url, 0, "", announced(size + extra.size(), 0), std::nullopt},
      {"more than the size, unannounced", raw.url("/whole-then-more"), size, "", over(size), size},
      {"continued, then more than the size", raw.url("/rest-then-more"), size, content_.substr(0, cut), over(size),
       size},
      {"continued, announced beyond what is missing", raw.url("/rest-announced-long"), size,
       content_.substr(0, cut), announced(size - cut + 1, size), cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target());
    // An empty prefix stands for no file at all, not for an empty one.
    if (!c.prefix.empty()) testing_support::write_file(target(), c.prefix);
    RecordingSink sink;
    auto done = testing_support::download_one_host(c.url, target(), c.listed, sink, sha1, trusting(v->ca_file()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Download failed for " + c.url + ": " + c.why);
    for (const auto& e : progress_of(sink)) EXPECT_LE(e.downloaded, c.listed);
    if (!c.left_on_disk) {
      EXPECT_FALSE(std::filesystem::exists(target()));
      continue;
    }
    // Written up to the bound at most, never past it.
    ASSERT_TRUE(std::filesystem::exists(target()));
    EXPECT_LE(std::filesystem::file_size(target()), *c.left_on_disk);
    // Leaves room for a last piece that was refused as a whole: with 300000 expected, 291809 to
    // 300000 bytes pass. The numbers are unsigned, so an expected size below 8192 would wrap
    // around here.
    EXPECT_GT(std::filesystem::file_size(target()), *c.left_on_disk - 8192);
    EXPECT_TRUE(content_.starts_with(testing_support::read_file(target())));
  }
}

TEST_F(DownloadTest, ChecksumIsComparedWhateverItsCase) {
  auto v = vendor();
  const auto release = listed(*v);
  std::string upper = release.sha1;
  // toupper is defined only for values of unsigned char and EOF, hence the inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  RecordingSink sink;
  auto done = testing_support::download_one_host(release.downloadUrl, target(), release.size, sink, upper, trusting(v->ca_file()));
  EXPECT_TRUE(done) << done.error();
}

// The checksum is taken on a thread that runs only on idle cores; with every
// core kept busy it gets next to no time, and the downloader has to take the
// hashing over. A large archive checked both ways shows that the digest
// comes out right either way and that the download does not wait for a
// thread that cannot run.
TEST_F(DownloadTest, ChecksumHoldsWhenNoCoreIsIdle) {
  TempDir big;
  const std::string content = random_bytes(40'000'000, 23);
  testing_support::write_file(big / std::string(kName), content);
  Standin v({"--archive", (big / std::string(kName)).string()});
  const auto release = listed(v);
  // Makes sure the listed checksum is right before it is used below, both as the value to expect
  // and as the digest named in the mismatch text.
  ASSERT_EQ(release.sha1, sha1_of(content));

  // Each stops and is joined when the test ends, however it ends.
  std::vector<std::jthread> spinners;
  // One thread more than there are cores, so 9 on a machine with 8. hardware_concurrency may
  // return 0 when the number is unknown; the lower limit of 2 then still gives 3.
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()) + 1; ++i) {
    spinners.emplace_back([](std::stop_token stop) {
      // Spins without sleeping or yielding, because a thread that gave up its core would leave
      // idle time for the hashing.
      while (!stop.stop_requested()) {
      }
    });
  }

  const std::string wrong(40, 'a');
  // The second round starts with the whole file of the first still in place. It does not match the
  // wrong checksum, so the archive is fetched once more and the mismatch found on the new copy.
  for (const std::string& expected : {release.sha1, wrong}) {
    SCOPED_TRACE(expected);
    RecordingSink sink;
    auto done = testing_support::download_one_host(release.downloadUrl, target(), release.size, sink, expected, trusting(v.ca_file()));
    if (expected == release.sha1) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_TRUE(testing_support::read_file(target()) == content);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "Checksum mismatch for " + target() + ": expected SHA-1 " + wrong + ", got " +
                                  release.sha1 + "; the download was removed");
    }
  }
}

TEST_F(DownloadTest, FileThatCannotBeCreatedNamesItWithTheSystemText) {
  auto v = vendor();
  const auto release = listed(*v);
  RecordingSink sink;
  auto done = testing_support::download_one_host(release.downloadUrl, (out_ / "missing" / "a.tar.gz").string(), release.size, sink, {},
                               trusting(v->ca_file()));
  ASSERT_FALSE(done);
  // The folder "missing" is never made, and the downloader does not make it either: opening the
  // file fails with ENOENT, which is error 2.
  EXPECT_EQ(done.error(), "Cannot create " + (out_ / "missing" / "a.tar.gz").string() +
                             ": No such file or directory (os error 2)");
  EXPECT_TRUE(sink.events().empty());
}

// Runs a download in a child process whose archive folder is a 64 KiB tmpfs
// in a mount namespace of its own. Reports "SKIP: <why>" when the system
// does not allow that, else "<size left on disk> <failure text>".
std::string download_into_small_tmpfs(const std::string& url, const std::string& folder,
                                      const valdrenhof::http::Options& options) {
  // The parent cannot see the child's tmpfs, so the size left on disk and the failure text have to
  // come back through a pipe.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "SKIP: no pipe";
  // The child must not return into the test run, or the remaining tests would run twice; it writes
  // its report and leaves through _exit.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    // A new mount namespace takes over how mounts are shared, so a tmpfs mounted under a shared
    // root would also appear in the parent's. Making the whole tree private first keeps it inside
    // the child.
    if (::unshare(CLONE_NEWNS) != 0) {
      report = "SKIP: cannot make a mount namespace: " + valdrenhof::last_os_error();
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      report = "SKIP: cannot mount a tmpfs: " + valdrenhof::last_os_error();
    } else {
      const std::string path = folder + "/archive.tar.gz";
      RecordingSink sink;
      // Only the mount namespace is separate, so the child still reaches the server in the
      // parent's network. The 300000 bytes cannot fit into 64 KiB, which is 65536.
      auto done = testing_support::download_one_host(url, path, 300'000, sink, {}, options);
      // Zeroed, so that a missing file is reported with size 0, which the caller rejects.
      struct stat st{};
      ::stat(path.c_str(), &st);
      report = std::to_string(st.st_size) + " " + (done ? std::string("success") : done.error());
    }
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buf[512];
  // Reading ends only when every write end is closed, which is why the parent closed its own
  // first. Waiting for the child comes after, so it can never be stuck on a full pipe that nobody
  // empties.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  return report;
}

TEST_F(DownloadTest, FullDiskGivesNoSpaceLeftOsError28) {
  const std::string no_space = valdrenhof::os_error_text(ENOSPC);
  // Checks that the number in the test's name holds on this system before the texts are compared.
  ASSERT_TRUE(no_space.ends_with("(os error 28)")) << no_space;
  auto v = vendor();
  const std::string url = v->base_url() + "/files/" + std::string(kName);

  // A device that is always full, which needs no privileges.
  {
    RecordingSink sink;
    // Opening this device works and every write to it fails with ENOSPC, so the error must come
    // from the writing step and not from creating the file.
    auto done = testing_support::download_one_host(url, "/dev/full", content_.size(), sink, {}, trusting(v->ca_file()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Cannot write /dev/full: " + no_space);
  }
  // A real file system running out of room, keeping the partial file.
  const std::string report = download_into_small_tmpfs(url, out_.str(), trusting(v->ca_file()));
  if (report.starts_with("SKIP: ")) GTEST_SKIP() << report.substr(6);
  // Splits at the first space only, as the failure text after it has spaces of its own.
  const auto space = report.find(' ');
  ASSERT_NE(space, std::string::npos) << report;
  EXPECT_EQ(report.substr(space + 1), "Cannot write " + out_.str() + "/archive.tar.gz: " + no_space);
  const auto left = std::stoull(report.substr(0, space));
  // Some bytes must have been kept, and no more than the file system can hold.
  EXPECT_GT(left, 0u);
  EXPECT_LE(left, 64u * 1024);
}

}  // namespace
