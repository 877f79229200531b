// Strict reading of the vendor's release list, one answer per row.

#include <gtest/gtest.h>


#include "provision/fetch/release.hpp"

namespace {

using valdrenhof::JavaRelease;
using valdrenhof::read_release_list;

// One valid element; `extra` goes in before the closing brace.
std::string element(std::string_view feature = "25", std::string_view size = "1000", std::string_view extra = "",
                    std::string_view filename = "\"jre.tar.gz\"") {
  // The arguments are pasted in as raw JSON with no quoting or escaping, so a caller picks the
  // JSON type: 25 goes in as a number, while a text value must bring its own quotes. That is how
  // rows below put null, 25.0 or a quoted "25" where a plain number belongs.
  std::string e = "{\"downloadUrl\":\"https://h/jre.tar.gz\",\"featureVersion\":";
  e += feature;
  e += ",\"packageType\":\"tar.gz\",\"version\":\"25.0.1+11\",\"filename\":";
  e += filename;
  e += ",\"size\":";
  e += size;
  // Nothing separates this from the size before it, so a non-empty extra must begin with its own
  // comma. Coming last, a key repeated in it is met after the regular one.
  e += extra;
  e += '}';
  return e;
}

// A failed read is recorded as a non-fatal failure and gives a default JavaRelease, so callers can
// compare fields without touching an absent value. The message calls r.error() only when the
// expectation fails.
JavaRelease parsed(const std::string& text) {
  auto r = read_release_list(text);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : JavaRelease{};
}

// Only the refusal is checked here, not its wording. Many rows take the default element(), which
// is accepted elsewhere, and change one thing, so that one thing has to cause the refusal. Rows
// with a good first element show that a bad later one spoils the whole list.
TEST(ReleaseList, RejectsEveryUnusableAnswer) {
  struct Case {
    std::string name;
    std::string body;
  };
  // The numeric rows sit one past the accepted ends: 4294967296 is 2^32 and 18446744073709551616
  // is 2^64. Rows with a raw NUL pass an explicit length, since a std::string built from a bare
  // literal would stop at the NUL and the row would test an ordinary list.
  const std::vector<Case> cases = {
      {"empty array", "[]"},
      {"empty body", ""},
      {"object instead of array", element()},
      {"element not an object", "[" + element() + ",1]"},
      {"second element lacks size",
       "[" + element() + ",{\"downloadUrl\":\"u\",\"featureVersion\":25,\"packageType\":\"zip\",\"version\":\"v\","
                         "\"filename\":\"f\"}]"},
      {"repeated key", "[" + element("25", "1000", ",\"version\":\"again\"") + "]"},
      {"feature with fraction", "[" + element("25.0") + "]"},
      {"feature with exponent", "[" + element("2.5e1") + "]"},
      {"negative feature", "[" + element("-1") + "]"},
      {"minus zero", "[" + element("-0") + "]"},
      {"feature past 32 bits", "[" + element("4294967296") + "]"},
      {"feature as text", "[" + element("\"25\"") + "]"},
      {"feature null", "[" + element("null") + "]"},
      {"size past 64 bits", "[" + element("25", "18446744073709551616") + "]"},
      {"negative size", "[" + element("25", "-5") + "]"},
      {"version as number", "[{\"downloadUrl\":\"u\",\"featureVersion\":25,\"packageType\":\"zip\",\"version\":25,"
                            "\"filename\":\"f\",\"size\":1}]"},
      {"url as object", "[{\"downloadUrl\":{},\"featureVersion\":25,\"packageType\":\"zip\",\"version\":\"v\","
                        "\"filename\":\"f\",\"size\":1}]"},
      {"text after the array", "[" + element() + "] x"},
      {"second array after the first", "[" + element() + "][]"},
      {"cut off", "[" + element()},
      {"not JSON", "<html>"},
      {"empty file name", "[" + element("25", "1", "", "\"\"") + "]"},
      {"dot file name", "[" + element("25", "1", "", "\".\"") + "]"},
      {"dot-dot file name", "[" + element("25", "1", "", "\"..\"") + "]"},
      {"file name with a slash", "[" + element("25", "1", "", "\"../../.bashrc\"") + "]"},
      {"absolute file name", "[" + element("25", "1", "", "\"/etc/passwd\"") + "]"},
      {"file name with NUL", "[" + element("25", "1", "", "\"a\\u0000b\"") + "]"},
      {"bad file name in a later element", "[" + element() + "," + element("25", "1", "", "\"..\"") + "]"},
      // The store's own names: a download there would overwrite them.
      {"the record's name", "[" + element("25", "1", "", "\"velmorant-config.json\"") + "]"},
      {"the lock's name", "[" + element("25", "1", "", "\"velmorant.lock\"") + "]"},
      {"the runtime folder's name", "[" + element("25", "1", "", "\"JRE-25\"") + "]"},
      {"another runtime folder's name", "[" + element("25", "1", "", "\"JRE-8\"") + "]"},
      {"a runtime-like name", "[" + element("25", "1", "", "\"JRE-x.tar.gz\"") + "]"},
      // A NUL ends nlohmann's input; nothing but white space may follow.
      {"NUL after the array", "[" + element() + "]" + std::string("\0", 1)},
      {"NUL and text after the array", "[" + element() + "]" + std::string("\0 not JSON", 10)},
      {"NUL inside the array", "[" + element() + std::string("\0", 1) + "]"},
      {"byte-order mark", "\xEF\xBB\xBF[" + element() + "]"},
      {"byte-order mark after white space", " \xEF\xBB\xBF[" + element() + "]"},
      {"a scalar answer", "25"},
      {"a nested list", "[[" + element() + "]]"},
      {"a repeated key after a nested value",
       "[" + element("25", "1000", ",\"nested\":{\"a\":[1]},\"filename\":\"again.tar.gz\"") + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_release_list(c.body);
    // The file name is read only when the expectation fails, which is when r holds a release.
    EXPECT_FALSE(r) << "accepted: " << r->filename;
  }
}

// An answer that is not JSON says what came instead, before any list could
// be found empty: a network's login page is no empty release list.
TEST(ReleaseList, SaysWhatCameInsteadOfJson) {
  const std::string login = "<!DOCTYPE html>\n<html><body><form>Sign in to the network</form></body></html>";
  // Opens the error for bodies that are not JSON. The two empty-list rows go without it, because
  // their text parses and merely holds no release.
  const std::string decode = "error decoding response body: ";
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // The sizes count the whole body, leading blanks included: two blanks, <HTML>, blocked and
  // </HTML> make 2 + 6 + 7 + 7 = 22. The cut-off list is one element plus its opening bracket,
  // hence the + 1.
  const std::vector<Case> cases = {
      {"login page", login, decode + "not JSON (an HTML page, " + std::to_string(login.size()) + " bytes)"},
      {"html without a doctype", "  <HTML>blocked</HTML>", decode + "not JSON (an HTML page, 22 bytes)"},
      {"other markup", "<?xml version=\"1.0\"?><a/>", decode + "not JSON (markup, 25 bytes)"},
      {"plain text", "Service Unavailable", decode + "not JSON (text, 19 bytes)"},
      {"binary", std::string("\x1f\x8b\x08\x08", 4), decode + "not JSON (binary data, 4 bytes)"},
      {"cut-off list", "[" + element(), decode + "not JSON (malformed JSON, " + std::to_string(element().size() + 1) +
                                            " bytes)"},
      {"empty body", "", decode + "not JSON (an empty answer)"},
      {"empty list", "[]", "the release list is empty"},
      {"empty list in white space", " [ ]\n", "the release list is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_release_list(c.body);
    // Fatal, because the next line reads the error, which exists only after a refusal.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ReleaseList, TakesTheFirstOfValidElementsAndIgnoresOtherKeys) {
  // The nested size and version have the wrong types for a release, so the read succeeds only if
  // keys are matched at the element's own level.
  const std::string extras =
      ",\"latestLTS\":true,\"bitness\":64,\"nested\":{\"size\":\"x\",\"deeper\":[1,{\"version\":null}]},"
      "\"list\":[[],{}],\"nothing\":null,\"neg\":-3,\"float\":1.5e3";
  const auto r = parsed("  [" + element("25", "117540219", extras) + ",\n" + element("21", "5") + "]\n\t ");
  EXPECT_EQ(r.downloadUrl, "https://h/jre.tar.gz");
  EXPECT_EQ(r.featureVersion, 25u);
  EXPECT_EQ(r.packageType, "tar.gz");
  EXPECT_EQ(r.version, "25.0.1+11");
  EXPECT_EQ(r.filename, "jre.tar.gz");
  EXPECT_EQ(r.size, 117540219u);
  // A missing checksum is no error; it reads as an empty string.
  EXPECT_EQ(r.sha1, "");

  // The ends of both ranges are allowed.
  const auto edges = parsed("[" + element("4294967295", "18446744073709551615") + "]");
  // These are 2^32 - 1 and 2^64 - 1, each one below a value refused in the table above.
  EXPECT_EQ(edges.featureVersion, 4294967295u);
  EXPECT_EQ(edges.size, 18446744073709551615u);
  EXPECT_EQ(parsed("[" + element("0", "0") + "]").size, 0u);
  // Names that merely contain dots are plain names.
  EXPECT_EQ(parsed("[" + element("25", "1", "", "\"...\"") + "]").filename, "...");
}

// Each row goes through parsed(), so a malformed checksum must leave the release accepted with
// sha1 empty. A second sha1 is tolerated too, whereas a repeated version or filename refuses the
// list. Upper-case digits come back in lower case.
TEST(ReleaseList, KeepsOnlyAWellFormedChecksum) {
  const std::string digest = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Case {
    std::string name;
    std::string extra;
    std::string sha1;
  };
  // key() adds the value unquoted and text() adds the quotes, so key("12") is a number and
  // key(text(digest)) a string.
  const auto key = [](std::string_view value) { return std::string(",\"sha1\":").append(value); };
  const auto text = [](std::string_view value) { return std::string("\"").append(value).append("\""); };
  const std::vector<Case> cases = {
      {"lower case", key(text(digest)), digest},
      {"upper case", key(text("A9993E364706816ABA3E25717850C26C9CD0D89D")), digest},
      {"absent", "", ""},
      {"one digit short", key(text(digest.substr(1))), ""},
      {"not hex", key(text(std::string(40, 'g'))), ""},
      {"a number", key("12"), ""},
      {"null", key("null"), ""},
      {"an object", key("{\"value\":" + text(digest) + "}"), ""},
      {"repeated, first kept", key(text(digest)) + key(text(std::string(40, '0'))), digest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "[";
    body += element("25", "3", c.extra);
    body += ']';
    EXPECT_EQ(parsed(body).sha1, c.sha1);
  }
}

TEST(ReleaseList, AnswersPastOneMebibyteAreRefused) {
  // Valid answers of exactly the limit and one byte more, padded with white
  // space or with an ignored key's long text.
  const std::string list = "[" + element() + "]";
  const std::size_t limit = valdrenhof::kReleaseAnswerLimit;
  const std::string text_key = ",\"notes\":\"\"";
  // Builds a valid list of exactly total bytes. The same list with empty notes gives the fixed
  // cost, and each n adds one byte: bare is 152 bytes, so a total of 1000 takes 848 of them. A
  // total below bare.size() would wrap the unsigned subtraction.
  const auto with_notes = [&](std::size_t total) {
    const std::string bare = "[" + element("25", "1000", text_key) + "]";
    std::string padded = "[" + element("25", "1000", ",\"notes\":\"" + std::string(total - bare.size(), 'n') + "\"") + "]";
    EXPECT_EQ(padded.size(), total);
    return padded;
  };
  struct Case {
    std::string name;
    std::string body;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"white space to the limit", list + std::string(limit - list.size(), ' '), true},
      {"white space past the limit", list + std::string(limit + 1 - list.size(), ' '), false},
      {"a long text to the limit", with_notes(limit), true},
      {"a long text past the limit", with_notes(limit + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_release_list(c.body).has_value(), c.accepted);
  }
}

TEST(ReleaseList, StopsTakingPiecesAtTheLimit) {
  // An answer that never ends: an array of valid releases, forever, in the
  // pieces the HTTP client hands over.
  const std::string one = element() + ",";
  std::string piece(16 * 1024, '\0');
  std::size_t given = 0;
  valdrenhof::ReleaseAnswer answer;
  valdrenhof::Status taken;
  // The second condition ends the loop if add() never refuses; the assertion after it then fails
  // instead of the test running forever.
  while (taken && given < 64 * valdrenhof::kReleaseAnswerLimit) {
    // The count runs on across pieces, so the text continues unbroken from one to the next. Byte 0
    // is the bracket; for byte 1 the increment has already made given 2, so the index is 0, the
    // start of the first element.
    for (auto& c : piece) c = given++ == 0 ? '[' : one[(given - 2) % one.size()];
    taken = answer.add(piece);
  }
  ASSERT_FALSE(taken) << "took on past the limit";
  EXPECT_EQ(taken.error(), "error decoding response body: answer too large");
  // The count includes the refused piece. A piece that crosses the limit starts no later than the
  // limit, so at most one piece's length lies beyond it.
  EXPECT_LE(given, valdrenhof::kReleaseAnswerLimit + piece.size());
}

// However the answer is cut into pieces on the way, the refusals of single
// bytes hold: a NUL anywhere, a byte-order mark only at the very start.
TEST(ReleaseList, PiecesAreCheckedAsTheyCome) {
  const std::string list = "[" + element() + "]";
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    bool accepted;
  };
  // In the last row the brace that element() appends falls inside the still open text of n. The
  // second piece adds one three-byte character to that text, then closes the text, the object and
  // the array, so the whole is valid JSON. In the NUL row the first piece is already a complete
  // list, which leaves the NUL as the only ground for refusal.
  const std::vector<Case> cases = {
      {"a list in three pieces", {list.substr(0, 5), list.substr(5, 20), list.substr(25)}, true},
      {"a NUL in a later piece", {list, std::string("\0", 1)}, false},
      {"a byte-order mark alone first", {"\xEF\xBB\xBF", list}, false},
      {"0xEF first in a later piece", {"[" + element("25", "1", ",\"n\":\""), "\xEF\x80\x80\"}]"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    valdrenhof::ReleaseAnswer answer;
    bool taken = true;
    // Once a piece is refused, the short circuit hands over no more.
    for (const auto& p : c.pieces) taken = taken && answer.add(p).has_value();
    // A refusal may come from add() or from first_release(); either counts, and the latter is
    // asked only when every piece was taken.
    EXPECT_EQ(taken && answer.first_release().has_value(), c.accepted);
  }
}

}  // namespace
