// Failure texts as the run makes them, each read into the kind of trouble
// the windows explain above it, and the "failure" event sent before "error".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util.hpp"
#include "provision/failure_kind.hpp"
#include "support/recording_sink.hpp"

namespace {

using namespace valdrenhof;

// Checks that classify_failure turns a whole failure text into a kind and a subject, and that
// emit_failure sends both ahead of the unchanged text. Many table rows put their texts together
// from the addresses here, a helper that wraps a cause as a failed download, and a shared proxy
// address. Some rows join more than one failure, and there the expected subject tells which of
// them the classifier chose.
constexpr const char* kUrl = "https://github.com/bell-sw/Liberica/releases/download/25%2B37/bellsoft-jre25.tar.gz";
// A host of its own, so that the subject shows whether the first or the second download decided
// the result.
constexpr const char* kMirrorUrl = "https://mirror.example.net/bell-sw/Liberica/releases/download/25%2B37/x.tar.gz";
// Used in the remark about the release list, whose host must not become the subject.
constexpr const char* kApi = "https://api.bell-sw.com/v1/liberica/releases?version-feature=25&os=linux";

std::string failed(const std::string& url, const std::string& cause) {
  return "Download failed for " + url + ": " + cause;
}

struct Case {
  const char* name;
  std::string text;
  FailureKind kind;
  // What the kind is about: a host, an issuer, a proxy address, an HTTP status, a path or a
  // process number. Empty for offline and other, where there is nothing to name.
  std::string subject;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Classifies : public testing::TestWithParam<Case> {};

TEST_P(Classifies, IntoItsKindAndSubject) {
  const Case& c = GetParam();
  // The second argument is the store folder, which becomes the subject when a write failure names
  // no path, as in the row with just `Permission denied (os error 13)`.
  const FailureCause got = classify_failure(c.text, "/home/p/.local/share/Valdrenhof/jre");
  // Comparing names makes a mismatch print readable words instead of enum values.
  EXPECT_EQ(failure_kind_name(got.kind), failure_kind_name(c.kind)) << c.text;
  EXPECT_EQ(got.subject, c.subject) << c.text;
}

const std::string kRefused = "error sending request for url (" + std::string(kUrl) +
                             "): Connection refused (os error 111)";
// Expected back whole, with scheme and port, although one cause also names the proxy in another
// form.
const std::string kProxy = "http://127.0.0.1:3128";

// With several failures the first does not simply win: a timeout beside an unknown host gives dns
// and the mirror's host, and a refusal beside an expired certificate gives clock. If all were
// refused, the first host is the subject. Mention of a proxy outranks the cause after it, so a
// refused connection through a proxy is proxy and not unreachable; status 407 or 401 there is
// proxy_auth. An untrusted issuer counts as intercepted when it is named, otherwise as
// certificate.
INSTANTIATE_TEST_SUITE_P(
    Texts, Classifies,
    testing::Values(
        Case{"no network", failed(kUrl, "error sending request: Failed to connect to github.com port 443: "
                                         "Network is unreachable (os error 101)"),
             FailureKind::offline, ""},
        Case{"a name nobody knows", failed(kUrl, "error sending request: Could not resolve host: github.com"),
             FailureKind::dns, "github.com"},
        Case{"every host refused, the list's cause last",
             failed(kUrl, kRefused) + "; " + failed(kMirrorUrl, "error sending request: Connection refused") +
                 " (the release list could not be read: error sending request for url (" + kApi +
                 "): Connection refused (os error 111); the fixed release was used)",
             FailureKind::unreachable, "github.com"},
        Case{"a host that stopped sending",
             failed(kUrl, "request or response body error: timed out: no data for 30 s after 1200 bytes of the body"),
             FailureKind::timeout, "github.com"},
        Case{"a frozen host beside one that cannot be found",
             failed(kUrl, "error sending request: timed out: no response within 30 s") + "; " +
                 failed(kMirrorUrl, "error sending request: Could not resolve host: mirror.example.net"),
             FailureKind::dns, "mirror.example.net"},
        Case{"a cut connection", failed(kUrl, "the body ended after 299000 of the listed 300000 bytes"),
             FailureKind::timeout, "github.com"},
        Case{"an unknown issuer",
             failed(kUrl, "error sending request: SSL certificate problem: unable to get local issuer certificate"),
             FailureKind::certificate, "github.com"},
        Case{"an intercepting proxy's issuer named",
             failed(kUrl, "error sending request: SSL certificate problem: self-signed certificate in certificate "
                          "chain (issued by \"Corp Inspection CA\")"),
             FailureKind::intercepted, "Corp Inspection CA"},
        Case{"an expired certificate, beside a host refusing",
             failed(kMirrorUrl, "error sending request: Connection refused") + "; " +
                 failed(kUrl, "error sending request: SSL certificate problem: certificate has expired"),
             FailureKind::clock, "github.com"},
        Case{"a proxy that wants credentials",
             failed(kUrl, "error sending request: through the proxy " + kProxy +
                              ": CONNECT tunnel failed, response 407 (the proxy wants credentials)"),
             FailureKind::proxy_auth, kProxy},
        Case{"a proxy that refused the credentials",
             failed(kUrl, "error sending request: through the proxy " + kProxy +
                              ": CONNECT tunnel failed, response 401 (the proxy refused the credentials given)"),
             FailureKind::proxy_auth, kProxy},
        Case{"a proxy that is down",
             failed(kUrl, "error sending request: through the proxy " + kProxy +
                              ": Failed to connect to 127.0.0.1 port 3128: Connection refused (os error 111)"),
             FailureKind::proxy, kProxy},
        Case{"a silent proxy",
             failed(kUrl, "error sending request: timed out: no secure connection within 2 s through the proxy " +
                              kProxy),
             FailureKind::proxy, kProxy},
        Case{"a login page instead of the archive",
             failed(kUrl, "an HTML page (5120 bytes) came instead of the archive"), FailureKind::login_page,
             "github.com"},
        Case{"a refusing server",
             failed(kUrl, "HTTP status client error (403 Forbidden) for url (" + std::string(kUrl) + ")"),
             FailureKind::http_status, "403"},
        Case{"a full disk with its path",
             "/home/p/.local/share/Valdrenhof/jre/JRE-25/lib/modules: No space left on device (os error 28)",
             FailureKind::disk_full, "/home/p/.local/share/Valdrenhof/jre/JRE-25/lib/modules"},
        Case{"a full disk, the path after the system's words",
             "No space left on device (os error 28) when creating dir /home/p/jre/JRE-25/bin",
             FailureKind::disk_full, "/home/p/jre/JRE-25/bin"},
        Case{"a store not writable, no path in the text", "Permission denied (os error 13)",
             FailureKind::not_writable, "/home/p/.local/share/Valdrenhof/jre"},
        Case{"a read-only store", "/mnt/ro/jre/velmorant-config.json: Read-only file system (os error 30)",
             FailureKind::not_writable, "/mnt/ro/jre/velmorant-config.json"},
        Case{"another copy holding the store",
             "Another copy of the program (process 4242) is still using the Java runtime store at /home/p/jre",
             FailureKind::store_busy, "4242"},
        Case{"a checksum that does not match",
             "Checksum mismatch for /home/p/jre/x.tar.gz: expected sha256 ab, got cd", FailureKind::other, ""},
        Case{"nothing at all", "", FailureKind::other, ""}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name;
      // GoogleTest accepts letters, digits and underscores in a parameter name, and names must
      // stay unique after the replacement: `an intercepting proxy's issuer named` becomes
      // `an_intercepting_proxy_s_issuer_named`. The cast is needed because std::isalnum is
      // undefined for negative char values.
      for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(EmitFailure, SendsTheKindThenTheWholeTextUnchanged) {
  testing_support::RecordingSink sink;
  // The line break and the quotes make this a text that JSON must escape.
  const std::string text = failed(kUrl, "error sending request: Could not resolve host: github.com") + "\n\"quoted\"";
  emit_failure(sink, text);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "failure");
  // Compared as raw text, so key order and spacing are part of the format.
  EXPECT_EQ(events[0].payload, R"({"kind":"dns","subject":"github.com"})");
  EXPECT_EQ(events[1].name, "error");
  // The payload is a bare JSON string, not an object like the one before it.
  EXPECT_EQ(events[1].payload, json_string(text));
}

}  // namespace
