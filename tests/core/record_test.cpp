// The installation record: its exact stored form and the strict reader.

#include <gtest/gtest.h>

#include "core/store.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;

namespace {

Instant at(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Instant{});
}

TEST(RecordFormat, ExactBytes) {
  const Config c{"25+37", 25, at("2026-12-17T10:04:05Z")};
  EXPECT_EQ(serialize_config(c),
            "{\n"
            "  \"java_version\": \"25+37\",\n"
            "  \"java_feature_version\": 25,\n"
            "  \"install_date\": \"2026-12-17T10:04:05Z\"\n"
            "}");
}

TEST(RecordFormat, EscapesTheVersionText) {
  const Config c{"a\"b\\c\n\x01\xc3\xa9", 1, Instant{0, 0}};
  EXPECT_NE(serialize_config(c).find(R"("java_version": "a\"b\\c\n\u0001é")"), std::string::npos)
      << serialize_config(c);
}

struct DateCase {
  Instant value;
  const char* text;
};

class DateForm : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateForm, WritesShortestExactFractionAndReadsItBack) {
  EXPECT_EQ(format_rfc3339(GetParam().value), GetParam().text);
  auto back = parse_rfc3339(GetParam().text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DateForm,
    ::testing::Values(DateCase{{0, 0}, "1970-01-01T00:00:00Z"},
                      DateCase{{1797501845, 0}, "2026-12-17T10:04:05Z"},
                      DateCase{{1797501845, 120'000'000}, "2026-12-17T10:04:05.120Z"},
                      DateCase{{1797501845, 123'456'000}, "2026-12-17T10:04:05.123456Z"},
                      DateCase{{1797501845, 1}, "2026-12-17T10:04:05.000000001Z"},
                      DateCase{{951782400, 999'999'999}, "2000-02-29T00:00:00.999999999Z"},
                      DateCase{{-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
                      DateCase{{253402300799, 0}, "9999-12-31T23:59:59Z"},
                      DateCase{{-62167219200, 0}, "0000-01-01T00:00:00Z"}));

TEST(DateForm, YearsBeyondFourDigitsCarryASign) {
  EXPECT_EQ(format_rfc3339({253402300800, 0}), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339({-62167219201, 0}), "-0001-12-31T23:59:59Z");
}

TEST(DateRead, OffsetsAreConvertedToUtc) {
  EXPECT_EQ(at("2026-03-04T03:04:05+02:00"), at("2026-03-04T01:04:05Z"));
  EXPECT_EQ(at("2026-03-04T23:30:00-01:45"), at("2026-03-05T01:15:00Z"));
  EXPECT_EQ(at("2026-03-04t03:04:05.5z"), (Instant{at("2026-03-04T03:04:05Z").seconds, 500'000'000}));
  EXPECT_EQ(at("2026-03-04 03:04:05Z"), at("2026-03-04T03:04:05Z"));
}

TEST(DateRead, RejectsWhatIsNotAnOffsetDateTime) {
  for (const char* bad :
       {"", "2026-03-04T03:04:05", "2026-03-04", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
        "2026-02-10T24:00:00Z", "2026-02-10T10:60:00Z", "2026-02-10T10:00:00+2:00",
        "2026-02-10T10:00:00.Z", "2026-02-10T10:00:00Zjunk", "26-02-10T10:00:00Z",
        "2026-02-10T10:00:00+24:00", "1785000000"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(RecordRead, RoundTripKeepsNanoseconds) {
  const Config c{"25.0.1+11", 25, Instant{1797501845, 987'654'321}};
  auto back = parse_config(serialize_config(c));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
}

TEST(RecordRead, AcceptsOtherOrderUnknownKeysAndWhiteSpace) {
  auto c = parse_config(R"(
    { "install_date": "2026-03-04T03:04:05+02:00",
      "extra": {"nested": [1, 2.5, {"java_version": 7}], "s": null},
      "java_feature_version": 21, "java_version": "21.0.2", "more": -3e4 }
  )");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->java_version, "21.0.2");
  EXPECT_EQ(c->java_feature_version, 21u);
  EXPECT_EQ(c->install_date, at("2026-03-04T01:04:05Z"));
}

TEST(RecordRead, FeatureVersionLimits) {
  auto with = [](const char* feature) {
    return parse_config(std::string(R"({"java_version":"x","install_date":"2026-01-01T00:00:00Z","java_feature_version":)") +
                        feature + "}");
  };
  ASSERT_TRUE(with("0").has_value());
  EXPECT_EQ(with("4294967295")->java_feature_version, 4294967295u);
  for (const char* bad : {"25.0", "-1", "4294967296", "2.5e1", "1e2", "\"25\"", "null", "true",
                          "18446744073709551616", "[25]"}) {
    EXPECT_FALSE(with(bad).has_value()) << bad;
  }
}

TEST(RecordRead, RejectsUnusableRecords) {
  const std::string ok_v = R"("java_version":"25+37")";
  const std::string ok_f = R"("java_feature_version":25)";
  const std::string ok_d = R"("install_date":"2026-01-01T00:00:00Z")";
  const std::string good = "{" + ok_v + "," + ok_f + "," + ok_d + "}";
  ASSERT_TRUE(parse_config(good).has_value());
  for (const std::string& bad : std::vector<std::string>{
           std::string(""),
           std::string("   "),
           "{" + ok_v + "," + ok_f + "}",                     // missing key
           "{" + ok_v + "," + ok_f + "," + ok_d + "," + ok_v + "}",  // repeated key
           "{" + ok_v + "," + ok_f + "," + ok_d + "," + ok_f + "}",
           good + good,                                       // a second value follows
           good + " x",
           "[" + good + "]",
           R"({"java_version":25,)" + ok_f + "," + ok_d + "}",
           "{" + ok_v + "," + ok_f + R"(,"install_date":"2026-01-01T00:00:00"})",  // no offset
           "{" + ok_v + "," + ok_f + R"(,"install_date":1767225600})",
           "{" + ok_v + "," + ok_f + "," + ok_d,              // truncated
           std::string("\"text\""),
       }) {
    EXPECT_FALSE(parse_config(bad).has_value()) << bad;
  }
}

TEST(RecordFile, SaveCreatesStoreAndLoadReadsIt) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", (dir / "deep/data").string());
  const Config c{"25+37", 25, now_utc()};
  ASSERT_TRUE(save_config(c).has_value());
  const auto file = dir / "deep/data/Valdrenhof/jre/velmorant-config.json";
  EXPECT_EQ(testing_support::read_file(file), serialize_config(c));
  EXPECT_EQ(testing_support::mode_of(file), 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  auto back = load_config();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);

  // Rewriting truncates: a shorter record leaves no tail of the longer one.
  const Config shorter{"1", 1, Instant{0, 0}};
  ASSERT_TRUE(save_config(shorter).has_value());
  EXPECT_EQ(testing_support::read_file(file), serialize_config(shorter));
}

TEST(RecordFile, LoadGivesNothingForMissingOrEmptyFile) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", dir.str());
  EXPECT_FALSE(load_config().has_value());
  testing_support::write_file(dir / "Valdrenhof/jre/velmorant-config.json", "");
  EXPECT_FALSE(load_config().has_value());
}

TEST(RecordFile, SaveReportsTheSystemText) {
  testing_support::TempDir dir;
  // The data folder is a file, so the store root cannot be made below it.
  testing_support::write_file(dir / "file", "x");
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", (dir / "file").string());
  auto saved = save_config(Config{"x", 1, Instant{}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

}  // namespace
