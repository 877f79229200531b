// The HTTP client against real servers on loopback: scripted plain-HTTP
// answers for the odd cases, the vendor stand-in for TLS.

#include "provision/fetch/http.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>

#include "provision/fetch/fetch_env.hpp"
#include "provision/fetch/raw_server.hpp"
#include "support/fs.hpp"
#include "support/lines.hpp"
#include "support/server_process.hpp"
#include "support/standin.hpp"

namespace {

using testing_support::RawServer;
using valdrenhof::http::get;
using valdrenhof::http::Options;

// Answers by request path; unknown paths get a 404 with no phrase.
class ScriptedServer {
 public:
  using Script = std::function<void(RawServer&, int fd)>;

  // Cuts the path out of the request line, between its first and second space, and runs the script
  // stored under it. The handler captures this, so the object must stay at the address where it
  // was built.
  explicit ScriptedServer(std::map<std::string, Script> scripts)
      : scripts_(std::move(scripts)), server_([this](RawServer& s, int fd, const std::string& head) {
          const auto sp = head.find(' ');
          // For "GET /moved HTTP/1.1" the spaces are at 3 and 10, so this takes 10 - 3 - 1 = 6
          // characters from position 4: "/moved". A query string would stay part of the path and
          // of the lookup key.
          const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
          const auto it = scripts_.find(path);
          if (it == scripts_.end()) RawServer::send_text(fd, "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n");
          else it->second(s, fd);
        }) {}

  std::string url(std::string_view path) const { return server_.url(path); }
  // Returns a snapshot by value. The heads pile up over the life of the server, so tests that
  // share one server across cases compare counts from before and after a request.
  std::vector<std::string> heads() const { return server_.heads(); }

 private:
  // Must stay declared before server_: members are built in order and destroyed in reverse, so the
  // map exists before the handler can look into it and outlives the server that calls the handler.
  std::map<std::string, Script> scripts_;
  RawServer server_;
};

// The script keeps its own copy of the bytes, because it runs long after this function has
// returned. Once it returns the connection ends, which is what cuts a body short when
// Content-Length promised more.
ScriptedServer::Script reply(std::string bytes) {
  return [bytes](RawServer&, int fd) { RawServer::send_text(fd, bytes); };
}

// Keeps the connection open after the bytes, unlike reply(), so the client sees silence instead of
// a close and has to run into its wait limit.
ScriptedServer::Script reply_then_hold(std::string bytes) {
  return [bytes](RawServer& s, int fd) {
    RawServer::send_text(fd, bytes);
    s.hold(fd);
  };
}

// The head at once, the rest a little later in one go, so that the bytes and
// the end of the connection reach the client together while it reads.
ScriptedServer::Script head_then_rest(std::string head, std::string rest) {
  return [head, rest](RawServer&, int fd) {
    RawServer::send_text(fd, head);
    // The pause has to stay well below the wait limit of the test that uses this (300 ms against 1
    // s), or the client would report a timeout instead of the end of the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawServer::send_text(fd, rest);
  };
}

// The header name is a parameter so that a test can send it in another case. The zero length tells
// the client that the redirect has no body to wait for.
ScriptedServer::Script redirect_to(std::string location, std::string header = "Location") {
  return reply("HTTP/1.1 302 Found\r\n" + header + ": " + location + "\r\nContent-Length: 0\r\n\r\n");
}

// The member is built before each test body and destroyed after it, so a test starts with no proxy
// variable set and has to set the ones it wants itself.
class HttpTest : public testing::Test {
  testing_support::NoProxyEnv no_proxy_;
};

// Covers where the phrase in the error text comes from: the server's own when it sent one, the
// usual phrase for the code when it was missing or blank, and the bare number for a code without
// one, such as 599. An interim 100 is skipped, and after a redirect the text names the address
// that answered, so "/moved" reports "/gone".
TEST_F(HttpTest, StatusTextNamesCodePhraseAndFinalAddress) {
  ScriptedServer server({
      {"/sent-phrase", reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
      {"/no-phrase", reply("HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n")},
      {"/blank-phrase", reply("HTTP/1.1 503 \r\nContent-Length: 0\r\n\r\n")},
      {"/own-phrase", reply("HTTP/1.1 429 Slow Down Please\r\nContent-Length: 0\r\n\r\n")},
      {"/unknown-code", reply("HTTP/1.1 599\r\nContent-Length: 0\r\n\r\n")},
      {"/http10", reply("HTTP/1.0 402\r\nContent-Length: 0\r\n\r\n")},
      {"/after-interim", reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 410 Gone\r\nContent-Length: 0\r\n\r\n")},
      {"/moved", redirect_to("/gone")},
      {"/gone", reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
      {"/ok", reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
      {"/not-modified", reply("HTTP/1.1 304 Not Modified\r\n\r\n")},
      {"/teapot-no-phrase", reply("HTTP/1.1 418\r\nContent-Length: 0\r\n\r\n")},
  });
  struct Case {
    std::string path;
    unsigned status;
    std::string text;  // empty: not an error status
  };
  // Built after the server, because the expected texts contain its address with the port it got.
  const std::vector<Case> cases = {
      {"/sent-phrase", 404, "HTTP status client error (404 Not Found) for url (" + server.url("/sent-phrase") + ")"},
      {"/no-phrase", 404, "HTTP status client error (404 Not Found) for url (" + server.url("/no-phrase") + ")"},
      {"/blank-phrase", 503,
       "HTTP status server error (503 Service Unavailable) for url (" + server.url("/blank-phrase") + ")"},
      {"/own-phrase", 429,
       "HTTP status client error (429 Slow Down Please) for url (" + server.url("/own-phrase") + ")"},
      {"/unknown-code", 599, "HTTP status server error (599) for url (" + server.url("/unknown-code") + ")"},
      {"/http10", 402, "HTTP status client error (402 Payment Required) for url (" + server.url("/http10") + ")"},
      {"/after-interim", 410, "HTTP status client error (410 Gone) for url (" + server.url("/after-interim") + ")"},
      {"/moved", 404, "HTTP status client error (404 Not Found) for url (" + server.url("/gone") + ")"},
      {"/teapot-no-phrase", 418,
       "HTTP status client error (418 I'm a teapot) for url (" + server.url("/teapot-no-phrase") + ")"},
      {"/ok", 200, ""},
      {"/not-modified", 304, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(server.url(c.path));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), c.status);
    // Success here means "not an error status" and not "200": the 304 row passes too, and it is
    // neither followed as a redirect nor reported as an error.
    auto status = response->error_for_status();
    if (c.text.empty()) {
      EXPECT_TRUE(status) << status.error();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), c.text);
    }
  }
}

TEST_F(HttpTest, RequestCarriesOnlyHostUserAgentAndAcceptHeaders) {
  ScriptedServer server({{"/plain", reply("HTTP/1.1 204 No Content\r\n\r\n")}});
  auto response = get(server.url("/plain"));
  ASSERT_TRUE(response) << response.error();
  const auto heads = server.heads();
  ASSERT_EQ(heads.size(), 1u);
  std::vector<std::string> lines;
  std::string head = heads[0];
  // Takes one line off the front per round. The blank line that closes the head puts "\r\n" at
  // position 0, and the "at > 0" test ends the loop there, so the blank line is not counted.
  for (std::size_t at; (at = head.find("\r\n")) != std::string::npos && at > 0; head.erase(0, at + 2)) {
    lines.push_back(head.substr(0, at));
  }
  // The exact count is what proves that no further header is sent; the checks below also pin the
  // order. It must be an ASSERT, since the lines are indexed next.
  ASSERT_EQ(lines.size(), 4u) << heads[0];
  EXPECT_EQ(lines[0], "GET /plain HTTP/1.1");
  EXPECT_EQ(lines[1], "Host: 127.0.0.1:" + server.url("").substr(std::string("http://127.0.0.1:").size()));
  // The macro has to expand to a string literal, as it is joined to the one before it at compile
  // time.
  EXPECT_EQ(lines[2], "User-Agent: " VALDRENHOF_TEST_USER_AGENT);
  EXPECT_EQ(lines[3], "Accept: */*");
}

// Each row fails before a usable response head exists, so get() itself returns the error. The text
// says which stage failed: "builder error" for an address refused before anything is sent, "error
// sending request" for a failed exchange, and "error following redirect" with the refused target,
// not the address first asked for.
TEST_F(HttpTest, FailuresBeforeTheHeadNameTheAddressConcerned) {
  ScriptedServer server({
      {"/garbage", reply("this is not HTTP\r\n\r\n")},
      {"/silent", [](RawServer& s, int fd) { s.hold(fd); }},
      {"/to-file", redirect_to("file:///etc/passwd")},
      {"/to-ftp", redirect_to("ftp://127.0.0.1/archive.tar.gz")},
      {"/loop", redirect_to("/loop")},
      {"/empty", [](RawServer&, int) {}},
  });
  testing_support::Standin tls({"--archive-size", "1000"});
  const testing_support::ClosedPort down;
  const std::string refused = "http://127.0.0.1:" + std::to_string(down.port()) + "/archive";
  const std::string untrusted = tls.base_url() + "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz";

  struct Case {
    std::string name;
    std::string url;
    std::string text;   // the whole text, or all of it before the cause
    std::string cause;  // words the cause after ": " must hold; empty: none
  };
  const std::vector<Case> cases = {
      {"refused connection", refused, "error sending request for url (" + refused + ")", "Connection refused"},
      {"untrusted certificate", untrusted, "error sending request for url (" + untrusted + ")",
       "SSL certificate problem: unable to get local issuer certificate"},
      {"garbage instead of a head", server.url("/garbage"),
       "error sending request for url (" + server.url("/garbage") + ")", "HTTP/0.9"},
      {"connection closed without answer", server.url("/empty"),
       "error sending request for url (" + server.url("/empty") + ")", "Empty reply from server"},
      {"no head within the wait limit", server.url("/silent"),
       "error sending request for url (" + server.url("/silent") + ")", "timed out: no response within 1 s"},
      {"redirect to a file", server.url("/to-file"), "error following redirect for url (file:///etc/passwd)",
       "only http and https addresses are followed"},
      {"redirect to ftp", server.url("/to-ftp"), "error following redirect for url (ftp://127.0.0.1/archive.tar.gz)",
       "only http and https addresses are followed"},
      {"redirect loop", server.url("/loop"), "error following redirect for url (" + server.url("/loop") + ")",
       "more than 10 redirects in a row"},
      {"not an address", "not an address", "builder error for url (not an address)", "not an absolute address"},
      {"file address", "file:///etc/passwd", "builder error for url (file:///etc/passwd)",
       "only http and https addresses are followed"},
      {"ftp address", "ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x)",
       "only http and https addresses are followed"},
  };
  Options options;
  // The limit appears in the expected text of the "/silent" row ("within 1 s"), so the two have to
  // change together.
  options.wait_limit = std::chrono::seconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = get(c.url, options);
    // The streamed part is evaluated only when the assertion fails, and then the result does hold
    // a response, so status() can be asked.
    ASSERT_FALSE(response) << "status " << response->status();
    if (c.cause.empty()) {
      EXPECT_EQ(response.error(), c.text);
    } else {
      EXPECT_TRUE(response.error().starts_with(c.text + ": ")) << response.error();
      // The search starts behind the fixed text, so words in the address cannot pass for the
      // cause. The cause need only occur somewhere in the rest, which leaves room for whatever
      // wording surrounds it.
      EXPECT_NE(response.error().find(c.cause, c.text.size()), std::string::npos) << response.error();
    }
  }
}

// Walks a chain in which "/hop/N" takes N redirects to reach "/hop/0", and probes both sides of
// the limit: 10 hops arrive, 11 do not.
TEST_F(HttpTest, FollowsUpToTenRedirectsInARow) {
  std::map<std::string, ScriptedServer::Script> scripts;
  scripts["/hop/0"] = reply("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived");
  // Odd hops send an absolute path and even ones a bare number: "/hop/2" answers "1", which
  // resolves against its own directory to "/hop/1".
  for (int i = 1; i <= 11; ++i) {
    // Mixed forms of Location: absolute path and relative reference, and the
    // lower-case header name that HTTP/2 servers send.
    scripts["/hop/" + std::to_string(i)] = i % 2 ? redirect_to("/hop/" + std::to_string(i - 1))
                                                 : redirect_to(std::to_string(i - 1), "location");
  }
  ScriptedServer server(std::move(scripts));
  struct Case {
    int hops;
    bool arrives;
  };
  for (const Case c : {Case{1, true}, Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.hops);
    auto response = get(server.url("/hop/" + std::to_string(c.hops)));
    if (!c.arrives) {
      // From "/hop/11" the ten allowed redirects lead to "/hop/1". The eleventh would go to
      // "/hop/0", so that is the address the error names.
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(),
                "error following redirect for url (" + server.url("/hop/0") + "): more than 10 redirects in a row");
      continue;
    }
    ASSERT_TRUE(response) << response.error();
    // url() has to give the address where the chain ended, not the one that was requested.
    EXPECT_EQ(response->url(), server.url("/hop/0"));
    EXPECT_EQ(testing_support::stream_body(*response).bytes, "arrived");
  }
}

TEST_F(HttpTest, NeverFollowsARedirectFromHttpsDownToHttp) {
  testing_support::TempDir dir;
  const std::string log = (dir / "requests.log").string();
  testing_support::Standin downgrading({"--archive-size", "1000", "--redirect-to-plain", "--request-log", log});
  testing_support::Standin secure({"--archive-size", "1000", "--redirects", "2"});
  const std::string archive_path = "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz";
  const std::string api_path = "/v1/liberica/releases?version-modifier=latest";
  // A plain start may go up to https, and plain hops among themselves.
  ScriptedServer plain({{"/up", redirect_to(secure.base_url() + archive_path)},
                        {"/across", redirect_to("/plain")},
                        {"/plain", reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain")}});

  // An empty refused_path means the chain must be followed to its end, and the last field then
  // holds the size of the body as a decimal string.
  struct Case {
    std::string name;
    std::string url;
    std::string refused_path;  // empty: followed to the end
    std::string body_size_or_text;
  };
  const std::vector<Case> cases = {
      {"release list", downgrading.base_url() + api_path, api_path, ""},
      {"archive", downgrading.base_url() + archive_path, archive_path, ""},
      {"https to https", secure.base_url() + archive_path, "", "1000"},
      {"http up to https", plain.url("/up"), "", "1000"},
      {"http to http", plain.url("/across"), "", "5"},
  };
  Options options;
  options.ca_file = secure.ca_file();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = options;
    if (c.url.starts_with(downgrading.base_url())) o.ca_file = downgrading.ca_file();
    auto response = get(c.url, o);
    if (c.refused_path.empty()) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(std::to_string(testing_support::stream_body(*response).bytes.size()), c.body_size_or_text);
      continue;
    }
    ASSERT_FALSE(response) << "followed to " << response->url();
    const std::string& text = response.error();
    // The port of the plain side is not known here, so the text is checked from both ends: up to
    // the colon before the port, and from the path to the closing bracket.
    const std::string start = "redirect from https to http refused for url (http://127.0.0.1:";
    EXPECT_TRUE(text.starts_with(start) && text.ends_with(c.refused_path + ")")) << text;
  }
  // Both refused requests reached the secure side; nothing the plain one.
  const auto requests = testing_support::lines_with(testing_support::read_file(log), "");
  // One line for each of the two refused cases. A third would mean that a redirect had been
  // followed after all.
  EXPECT_EQ(requests.size(), 2u);
  for (const auto& line : requests) EXPECT_NE(line.find("\"scheme\": \"https\""), std::string::npos) << line;
}

// Checks that the range is sent again after a redirect, and that the values shown belong to the
// final head. The interim answer claims a length of 99 and the redirect one of 0, yet the expected
// lengths are 0 and 3, from the heads that followed.
TEST_F(HttpTest, RangeRequestAsksOnEveryHopAndShowsWhatCameBack) {
  ScriptedServer server({
      {"/moved", redirect_to("/part")},
      {"/part", reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 7-9/10\r\n"
                      "Content-Length: 3\r\n\r\nabc")},
      {"/whole", reply("HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\n0123456789")},
      {"/chunked", reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n")},
      {"/after-interim", reply("HTTP/1.1 100 Continue\r\nContent-Length: 99\r\n\r\n"
                               "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n"
                               "Content-Length: 0\r\n\r\n")},
  });
  struct Case {
    std::string path;
    unsigned status;
    std::string content_range;
    // Empty when the server gave no length, as with a chunked body, which differs from a stated
    // length of 0 as in the 416 row.
    std::optional<std::uint64_t> content_length;
    std::size_t requests;  // heads the server saw
  };
  const std::vector<Case> cases = {
      {"/moved", 206, "bytes 7-9/10", 3, 2},
      {"/whole", 200, "", 10, 1},
      {"/chunked", 200, "", std::nullopt, 1},
      {"/after-interim", 416, "bytes */10", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The server is shared by all rows, so the heads of this request are the ones from this index
    // on.
    const auto before = server.heads().size();
    auto response = valdrenhof::http::get_from(server.url(c.path), 7);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), c.status);
    // An empty text stands for a missing header. A 200 without it, as for "/whole", shows that the
    // server ignored the range and is sending the body from its first byte.
    EXPECT_EQ(response->content_range(), c.content_range);
    EXPECT_EQ(response->content_length(), c.content_length);
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), before + c.requests);
    for (std::size_t i = before; i < heads.size(); ++i) {
      // The line breaks on both sides pin the whole header line, so "bytes=7-9" or a longer header
      // name ending in "Range" would not match.
      EXPECT_NE(heads[i].find("\r\nRange: bytes=7-\r\n"), std::string::npos) << heads[i];
    }
  }
  // A plain request carries no range.
  ASSERT_TRUE(get(server.url("/whole")));
  EXPECT_EQ(server.heads().back().find("Range:"), std::string::npos);
}

// Tells the ways a body can end from the ways it can break. A close is a normal end when no length
// was given, as for "/until-close", but a failure when bytes are owed: 100 promised less 5
// received leaves the 95 in the text.
TEST_F(HttpTest, BodyEndsOrBreaksAsTheServerSendsIt) {
  ScriptedServer server({
      {"/length", reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")},
      {"/chunked",
       reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")},
      {"/until-close", reply("HTTP/1.0 200 OK\r\n\r\nhello")},
      {"/cut-short", reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello")},
      {"/bad-chunk", reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n")},
      {"/stalls", reply_then_hold("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello")},
      {"/late-then-cut", head_then_rest("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "hello")},
      {"/late-then-end", head_then_rest("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello")},
  });
  struct Case {
    std::string path;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/length", "hello", ""},
      {"/chunked", "hello world", ""},
      {"/until-close", "hello", ""},
      {"/cut-short", "hello",
       "transfer closed with 95 bytes remaining to read (5 bytes of the body received)"},
      {"/bad-chunk", "hello",
       "Illegal or missing hexadecimal sequence in chunked-encoding (5 bytes of the body received)"},
      {"/stalls", "hello", "timed out: no data for 1 s after 5 bytes of the body"},
      {"/late-then-cut", "hello",
       "transfer closed with 95 bytes remaining to read (5 bytes of the body received)"},
      {"/late-then-end", "hello", ""},
  };
  Options options;
  // Long enough for the 300 ms pause of the "/late-" rows, short enough to end "/stalls" quickly,
  // and part of that row's expected text.
  options.wait_limit = std::chrono::seconds(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto response = get(server.url(c.path), options);
    // Holds for the broken bodies too: the head was complete, so get() succeeds and the failure
    // shows up only while streaming.
    ASSERT_TRUE(response) << response.error();
    const auto body = testing_support::stream_body(*response);
    // The bytes that came before a failure must still reach the taker, so the broken rows expect
    // "hello" as well.
    EXPECT_EQ(body.bytes, c.bytes);
    // The failure names the address and, after it, libcurl's account or
    // the wait that ran out.
    EXPECT_EQ(body.error, c.error.empty() ? ""
                                          : "request or response body error for url (" + server.url(c.path) +
                                                "): " + c.error);
    // Body::side starts out as transport, so it says something only when streaming failed and the
    // field was set from the error.
    if (!c.error.empty()) {
      EXPECT_EQ(body.side, valdrenhof::http::StreamFailure::Side::transport);
    }
  }
}

// A stand-in serving `size` random bytes at /files/payload.bin.
struct RandomPayload {
  RandomPayload(std::size_t size, unsigned seed) : content(size, '\0') {
    std::mt19937 rng(seed);
    for (auto& c : content) c = static_cast<char>(rng());
    testing_support::write_file(dir / "payload.bin", content);
    vendor.emplace(std::vector<std::string>{"--archive", (dir / "payload.bin").string()});
    options.ca_file = vendor->ca_file();
  }
  std::string url() const { return vendor->base_url() + "/files/payload.bin"; }

  testing_support::TempDir dir;
  std::string content;
  // Optional so that it can be started in the constructor body, after the payload has been
  // written, and not in the initializer list.
  std::optional<testing_support::Standin> vendor;
  Options options;
};

TEST_F(HttpTest, LargeBodyArrivesWholeOverTlsWhateverThePieceSize) {
  // The odd 123 bytes keep the size, 3145851, from being a multiple of any piece size below: the
  // remainders are 2 for 7, and 123 for both 8192 and 1 MiB. A short last piece that got lost
  // would therefore show.
  const RandomPayload payload(3 * 1024 * 1024 + 123, 7);
  const std::string& content = payload.content;
  for (std::size_t piece : {7u, 8192u, 1u << 20}) {
    SCOPED_TRACE(piece);
    auto response = get(payload.url(), payload.options);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200u);
    const auto body = testing_support::stream_body(*response, piece);
    // An empty error also vouches for the piece sizes, since stream_body() adds a note to it when
    // a piece was empty or too large.
    EXPECT_EQ(body.error, "");
    // Compared inside EXPECT_TRUE so that a mismatch prints a byte count and not megabytes of
    // random data.
    EXPECT_TRUE(body.bytes == content) << "got " << body.bytes.size() << " bytes";
  }
}

// A taker's failure ends the transfer with the taker's own text, whatever
// was still to come.
// The taker's own failure and its wish to stop both end the transfer at
// once, and each comes back as what it is: the failure as the taker's, not
// the transport's, and the stop as no failure at all.
TEST_F(HttpTest, StreamEndsWhereTheTakerSays) {
  // Far larger than the 100000 bytes after which the taker ends the stream, so there is plenty
  // left that must not be delivered.
  const RandomPayload payload(2 * 1024 * 1024 + 5, 11);
  const std::string& content = payload.content;
  using valdrenhof::http::StreamFailure;
  using valdrenhof::http::Streamed;
  using valdrenhof::http::Take;
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "the taker fails" : "the taker stops");
    auto response = get(payload.url(), payload.options);
    ASSERT_TRUE(response) << response.error();
    std::size_t taken = 0;
    // Counts the call that ends the stream as well, so the right value is exactly 1. A second call
    // after the failure or the stop would make it 2.
    unsigned calls_after_end = 0;
    const auto ended = response->stream(8192, [&](std::span<const char> chunk) -> valdrenhof::Result<Take> {
      // Pieces may be shorter than 8192 bytes, so the taker goes by bytes and not by calls. With
      // full pieces, 12 calls give 98304 and the 13th 106496, so the 14th would be the one that
      // ends the stream.
      if (taken >= 100000) {
        ++calls_after_end;
        if (refuse) return valdrenhof::fail("No space left on device (os error 28)");
        return Take::stop;
      }
      taken += chunk.size();
      return Take::more;
    });
    EXPECT_EQ(calls_after_end, 1u);
    EXPECT_LT(taken, content.size());
    if (refuse) {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().side, StreamFailure::Side::taker);
      // An exact match: the taker's text comes back without the address and the "request or
      // response body error" wording that transport failures get.
      EXPECT_EQ(ended.error().text, "No space left on device (os error 28)");
    } else {
      ASSERT_TRUE(ended) << ended.error().text;
      // The streamed value sets a stop apart from a body that was read to its end, although both
      // count as success.
      EXPECT_EQ(*ended, Streamed::stopped);
    }
  }
}

// A reader that gives up early gets its response dropped at once: with more
// of the body on its way, or with a server that has gone quiet; right after
// the head, or once its taker refused a piece.
TEST_F(HttpTest, DroppingAResponseMidBodyReturns) {
  // The first set keeps sending and the second goes quiet after 1000 bytes. They have 2 and 4
  // arguments, which is how the trace below tells them apart.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--archive-size", "8000000"},
                                               std::vector<std::string>{"--archive-size", "8000000", "--stall-after", "1000"}}) {
    for (const bool refused : {false, true}) {
      SCOPED_TRACE(std::to_string(args.size()) + (refused ? " refused" : " after the head"));
      testing_support::Standin vendor(args);
      Options options;
      options.ca_file = vendor.ca_file();
      auto response = get(vendor.base_url() + "/files/bellsoft-jre25+37-linux-amd64-full.tar.gz", options);
      ASSERT_TRUE(response) << response.error();
      if (refused) {
        // Refuses the very first piece, so nearly all of the body is still outstanding when the
        // response is dropped.
        const auto stopped = response->stream(100, [](std::span<const char>) -> valdrenhof::Result<valdrenhof::http::Take> {
          return valdrenhof::fail("enough");
        });
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().text, "enough");
      }
      // Assigning a failure over the result destroys the response it held, in mid-transfer.
      // Nothing is asserted afterwards: the test passes by getting past this line, and a drop that
      // waited for the rest of the body would show as a hang.
      response = valdrenhof::Result<valdrenhof::http::Response>(valdrenhof::fail("dropped"));
    }
  }
}

// Finds out which way a request went from two signs: the body, which is "via proxy" or "direct",
// and the head the proxy recorded, if any.
TEST_F(HttpTest, ProxyComesFromTheEnvironmentForTheAddressScheme) {
  RawServer proxy_server([](RawServer&, int fd, const std::string& head) {
    // An https address makes the client ask for a tunnel first. Refusing it is enough, because the
    // CONNECT line already shows that the proxy was chosen.
    if (head.rfind("CONNECT ", 0) == 0) RawServer::send_text(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    else RawServer::send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy");
  });
  ScriptedServer target({{"/direct", reply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect")}});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_server.port());
  const std::string plain = target.url("/direct");
  const testing_support::ClosedPort down;
  // Nothing listens on this port, so going direct would fail as well. In the https rows the failed
  // request therefore proves nothing by itself, and the recorded CONNECT head decides.
  const std::string secure = "https://127.0.0.1:" + std::to_string(down.port()) + "/x";

  struct Case {
    std::string name;
    // A list, because the NO_PROXY rows need a proxy set as well; without one, going direct would
    // show nothing.
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string body;          // what arrives, when something does
    std::string proxy_head;    // the start of what the proxy saw, empty: nothing
  };
  const std::vector<Case> cases = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy_url}}, plain, "via proxy", "GET " + plain + " HTTP/1.1"},
      {"http_proxy", {{"http_proxy", proxy_url}}, plain, "via proxy", "GET " + plain + " HTTP/1.1"},
      {"ALL_PROXY", {{"ALL_PROXY", proxy_url}}, plain, "via proxy", "GET " + plain + " HTTP/1.1"},
      {"all_proxy", {{"all_proxy", proxy_url}}, plain, "via proxy", "GET " + plain + " HTTP/1.1"},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", proxy_url}}, secure, "",
       "CONNECT " + secure.substr(8, secure.find('/', 8) - 8)},
      {"https_proxy for https", {{"https_proxy", proxy_url}}, secure, "",
       "CONNECT " + secure.substr(8, secure.find('/', 8) - 8)},
      {"HTTPS_PROXY leaves http alone", {{"HTTPS_PROXY", proxy_url}}, plain, "direct", ""},
      {"NO_PROXY", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, plain, "direct", ""},
      {"no_proxy", {{"http_proxy", proxy_url}, {"no_proxy", "127.0.0.1"}}, plain, "direct", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before env so that the variables of this case are undone first and the clean
    // environment last.
    testing_support::NoProxyEnv clean;
    // Holds the settings until the end of the round. They have to be in place before get() is
    // called, which is when the request is made.
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<testing_support::ScopedEnv>(k, v));
    const auto before = proxy_server.heads().size();
    auto response = get(c.url);
    const auto heads = proxy_server.heads();
    if (c.proxy_head.empty()) {
      EXPECT_EQ(heads.size(), before);
    } else {
      // Exactly one more head: a plain request reaches the proxy once, with the full address in
      // its request line, and a refused CONNECT is not tried again.
      ASSERT_EQ(heads.size(), before + 1);
      EXPECT_EQ(heads.back().substr(0, c.proxy_head.size()), c.proxy_head);
    }
    // An empty body marks the rows where the tunnel is refused, so there is no response to stream
    // from.
    if (c.body.empty()) {
      EXPECT_FALSE(response);
      continue;
    }
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(testing_support::stream_body(*response).bytes, c.body);
  }
}

}  // namespace
