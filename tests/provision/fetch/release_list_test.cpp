// Strict reading of the vendor's release list, one answer per row.

#include <gtest/gtest.h>

#include <sstream>

#include "provision/fetch/release.hpp"

namespace {

using valdrenhof::JavaRelease;
using valdrenhof::read_release_list;

// One valid element; `extra` goes in before the closing brace.
std::string element(std::string_view feature = "25", std::string_view size = "1000", std::string_view extra = "",
                    std::string_view filename = "\"jre.tar.gz\"") {
  std::string e = "{\"downloadUrl\":\"https://h/jre.tar.gz\",\"featureVersion\":";
  e += feature;
  e += ",\"packageType\":\"tar.gz\",\"version\":\"25.0.1+11\",\"filename\":";
  e += filename;
  e += ",\"size\":";
  e += size;
  e += extra;
  e += '}';
  return e;
}

JavaRelease parsed(const std::string& text) {
  std::istringstream in(text);
  auto r = read_release_list(in);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : JavaRelease{};
}

TEST(ReleaseList, RejectsEveryUnusableAnswer) {
  struct Case {
    std::string name;
    std::string body;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.body);
    auto r = read_release_list(in);
    EXPECT_FALSE(r) << "accepted: " << r->filename;
  }
}

TEST(ReleaseList, TakesTheFirstOfValidElementsAndIgnoresOtherKeys) {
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
  EXPECT_EQ(r.sha1, "");

  // The ends of both ranges are allowed.
  const auto edges = parsed("[" + element("4294967295", "18446744073709551615") + "]");
  EXPECT_EQ(edges.featureVersion, 4294967295u);
  EXPECT_EQ(edges.size, 18446744073709551615u);
  EXPECT_EQ(parsed("[" + element("0", "0") + "]").size, 0u);
  // Names that merely contain dots are plain names.
  EXPECT_EQ(parsed("[" + element("25", "1", "", "\"...\"") + "]").filename, "...");
}

TEST(ReleaseList, KeepsOnlyAWellFormedChecksum) {
  const std::string digest = "a9993e364706816aba3e25717850c26c9cd0d89d";
  struct Case {
    std::string name;
    std::string extra;
    std::string sha1;
  };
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

}  // namespace
