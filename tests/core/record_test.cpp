// The installation record: its exact stored form and the strict reader.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <functional>

#include "core/store.hpp"
#include "support/child.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;

namespace {

// Turns a date into an Instant for use inside expressions. A text that does not parse marks the
// test as failed but lets it run on with the epoch, because a fatal assertion cannot be used in a
// function that returns a value.
Instant at(const char* text) {
  auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Instant{});
}

TEST(RecordFormat, ExactBytes) {
  const Config c{"25+37", 25, at("2026-12-17T10:04:05Z")};
  // Compared as a whole, so key order, the two-space indent and the missing newline after the
  // closing brace are all part of the stored form.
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

// Nanoseconds count forward from the second, also before 1970. Half a second before the epoch is
// therefore {-1, 500'000'000}, written as 23:59:59.500.
struct DateCase {
  Instant value;
  const char* text;
};

class DateForm : public ::testing::TestWithParam<DateCase> {};

// The fraction has no digits, three, six or nine, whichever is the shortest that loses nothing:
// 120'000'000 gives ".120", not ".12", and a single nanosecond needs all nine. The same text must
// then read back to the same Instant.
TEST_P(DateForm, WritesShortestExactFractionAndReadsItBack) {
  EXPECT_EQ(format_rfc3339(GetParam().value), GetParam().text);
  auto back = parse_rfc3339(GetParam().text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, GetParam().value);
}

// The last two cases are the ends of the four-digit years, and the leap day of 2000 checks a
// century year that does have one.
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
  // One second past the last four-digit case, and below it one second before year 0000. The year
  // before 0000 is -0001, since year zero is counted.
  EXPECT_EQ(format_rfc3339({253402300800, 0}), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339({-62167219201, 0}), "-0001-12-31T23:59:59Z");
}

// The offset is subtracted to reach UTC, so 03:04:05+02:00 is 01:04:05Z, and 23:30 at -01:45 lands
// at 01:15 on the next day. Equal moments must give equal Instants, because the original offset is
// not kept.
TEST(DateRead, OffsetsAreConvertedToUtc) {
  EXPECT_EQ(at("2026-03-04T03:04:05+02:00"), at("2026-03-04T01:04:05Z"));
  EXPECT_EQ(at("2026-03-04T23:30:00-01:45"), at("2026-03-05T01:15:00Z"));
  // The reader takes more than the writer produces: small t and z, a space between date and time,
  // and a fraction of one digit, where .5 is 500'000'000 nanoseconds.
  EXPECT_EQ(at("2026-03-04t03:04:05.5z"), (Instant{at("2026-03-04T03:04:05Z").seconds, 500'000'000}));
  EXPECT_EQ(at("2026-03-04 03:04:05Z"), at("2026-03-04T03:04:05Z"));
}

// Besides missing parts, this covers values out of range, such as 29 February in 2026, which is no
// leap year, hour 24 and an offset of 24 hours. An offset hour of one digit, a point without
// digits and text after the Z are refused too.
TEST(DateRead, RejectsWhatIsNotAnOffsetDateTime) {
  for (const char* bad :
       {"", "2026-03-04T03:04:05", "2026-03-04", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
        "2026-02-10T24:00:00Z", "2026-02-10T10:60:00Z", "2026-02-10T10:00:00+2:00",
        "2026-02-10T10:00:00.Z", "2026-02-10T10:00:00Zjunk", "26-02-10T10:00:00Z",
        "2026-02-10T10:00:00+24:00", "1785000000"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

// The nanoseconds use all nine digits, so a reader or writer that stopped at milliseconds or
// microseconds would return a different record.
TEST(RecordRead, RoundTripKeepsNanoseconds) {
  const Config c{"25.0.1+11", 25, Instant{1797501845, 987'654'321}};
  auto back = parse_config(serialize_config(c));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);
}

TEST(RecordRead, AcceptsOtherOrderUnknownKeysAndWhiteSpace) {
  // The unknown keys must be skipped with everything inside them. The nested "java_version": 7 is
  // neither taken as the record's version nor counted as a repetition of the key.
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
  // The text goes into the JSON unquoted, so a case can be any kind of value, such as null, a list
  // or a number too large for the field.
  auto with = [](const char* feature) {
    return parse_config(std::string(R"({"java_version":"x","install_date":"2026-01-01T00:00:00Z","java_feature_version":)") +
                        feature + "}");
  };
  ASSERT_TRUE(with("0").has_value());
  EXPECT_EQ(with("4294967295")->java_feature_version, 4294967295u);
  // A plain unsigned integer of 32 bits is required, so 2.5e1 and 25.0 fail although they equal
  // 25, and -0 fails although it is zero. 4294967296 is 2^32 and 18446744073709551616 is 2^64;
  // either would become 0 if it were cut to fit.
  for (const char* bad : {"25.0", "-1", "-0", "4294967296", "2.5e1", "1e2", "\"25\"", "null", "true",
                          "18446744073709551616", "[25]"}) {
    EXPECT_FALSE(with(bad).has_value()) << bad;
  }
}

TEST(RecordRead, RejectsUnusableRecords) {
  const std::string ok_v = R"("java_version":"25+37")";
  const std::string ok_f = R"("java_feature_version":25)";
  const std::string ok_d = R"("install_date":"2026-01-01T00:00:00Z")";
  const std::string good = "{" + ok_v + "," + ok_f + "," + ok_d + "}";
  // Checked first, so that each rejection below comes from the one fault added to the record and
  // not from a mistake in its pieces.
  ASSERT_TRUE(parse_config(good).has_value());
  // Strings with an explicit length are needed here: a plain literal would end at its first NUL,
  // and the cases with a NUL after the record would turn into valid ones.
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
           good + std::string("\0", 1),                         // a NUL is not white space
           good + std::string("\0garbage", 8),
           good + std::string(" \0 {}", 5),
           "\xEF\xBB\xBF" + good,                               // a byte-order mark is not either
           " \xEF\xBB\xBF" + good,
       }) {
    EXPECT_FALSE(parse_config(bad).has_value()) << bad;
  }
}

TEST(RecordFile, SaveCreatesStoreAndLoadReadsIt) {
  testing_support::TempDir dir;
  // Neither "deep" nor "data" exists yet, so saving has to create the whole chain of folders.
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", (dir / "deep/data").string());
  const Config c{"25+37", 25, now_utc()};
  ASSERT_TRUE(save_config(c).has_value());
  const auto file = dir / "deep/data/Valdrenhof/jre/velmorant-config.json";
  EXPECT_EQ(testing_support::read_file(file), serialize_config(c));
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the expected mode is 0644: the record gets the mode of an ordinary new file.
  EXPECT_EQ(testing_support::mode_of(file), 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  auto back = load_config(*java_store_dir());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c);

  // Rewriting truncates: a shorter record leaves no tail of the longer one.
  const Config shorter{"1", 1, Instant{0, 0}};
  // This second save runs over an existing record, with the first, longer one still in place.
  ASSERT_TRUE(save_config(shorter).has_value());
  EXPECT_EQ(testing_support::read_file(file), serialize_config(shorter));
}

TEST(RecordFile, LoadGivesNothingForMissingOrEmptyFile) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", dir.str());
  EXPECT_FALSE(load_config(*java_store_dir()).has_value());
  // An empty file stands for a record that was created but not filled; it reads like a missing
  // one.
  testing_support::write_file(dir / "Valdrenhof/jre/velmorant-config.json", "");
  EXPECT_FALSE(load_config(*java_store_dir()).has_value());
}

TEST(RecordFile, SaveNamesTheFolderItCouldNotMakeAndTheSystemText) {
  testing_support::TempDir dir;
  // The data folder is a file, so the store root cannot be made below it.
  testing_support::write_file(dir / "file", "x");
  testing_support::ScopedEnv xdg("XDG_DATA_HOME", (dir / "file").string());
  auto saved = save_config(Config{"x", 1, Instant{}});
  ASSERT_FALSE(saved.has_value());
  // The message names the store folder that was wanted, not the plain file that stands in the way
  // of it.
  EXPECT_EQ(saved.error(), "Cannot create the folder " + (dir / "file").string() +
                               "/Valdrenhof/jre: Not a directory (os error 20)");
}

// Whatever sits at the record's path, reading it neither blocks nor grows
// without bound: only a regular file (or a link to one) of at most 64 KiB
// is read. Each case runs in a child that is killed if it does not end.
TEST(RecordFile, OnlyASmallRegularFileIsRead) {
  namespace fs = std::filesystem;
  const std::string good = serialize_config(Config{"25+37", 25, Instant{1797501845, 0}});
  // `make` puts something at the record's path and may use the second folder for the target of a
  // link. `usable` tells whether load_config should then return a record.
  struct Case {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& elsewhere)> make;
    bool usable;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& r, const fs::path&) { ASSERT_EQ(::mkfifo(r.c_str(), 0644), 0); }, false},
      {"a link to /dev/zero", [](const fs::path& r, const fs::path&) { fs::create_symlink("/dev/zero", r); },
       false},
      {"a folder", [](const fs::path& r, const fs::path&) { fs::create_directory(r); }, false},
      {"a socket",
       [](const fs::path& r, const fs::path&) {
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // sun_path is a short fixed array. The strict comparison leaves room for the final NUL
         // that strcpy writes, so a long temporary path fails here instead of overrunning it.
         ASSERT_LT(r.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, r.c_str());
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);  // the socket file stays
       },
       false},
      {"a valid record padded past 64 KiB",
       [&](const fs::path& r, const fs::path&) {
         // The padding is white space, which is valid after a record, so the size of one byte over
         // the limit is the sole reason to refuse it.
         testing_support::write_file(r, good + std::string(kRecordSizeLimit + 1 - good.size(), ' '));
       },
       false},
      {"a valid record padded to exactly 64 KiB",
       [&](const fs::path& r, const fs::path&) {
         // Exactly at the limit the record is still read, so the limit itself is allowed.
         testing_support::write_file(r, good + std::string(kRecordSizeLimit - good.size(), '\n'));
       },
       true},
      {"a link to a valid record", [&](const fs::path& r, const fs::path& e) {
         testing_support::write_file(e / "record.json", good);
         fs::create_symlink(e / "record.json", r);
       },
       true},
      {"a link to a FIFO",
       [](const fs::path& r, const fs::path& e) {
         // A link is judged by what it leads to: this one must be refused without waiting for a
         // writer, while a link to a regular file is followed.
         ASSERT_EQ(::mkfifo((e / "fifo").c_str(), 0644), 0);
         fs::create_symlink(e / "fifo", r);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    testing_support::ScopedEnv xdg("XDG_DATA_HOME", dir.str());
    const fs::path record = dir / "Valdrenhof/jre/velmorant-config.json";
    fs::create_directories(record.parent_path());
    c.make(record, dir.path());
    // The child's exit status carries the answer, 1 for a record and 0 for none. Its address space
    // is capped at 1 GiB, except under AddressSanitizer, which reserves far more than that for
    // itself.
    testing_support::Child child([](int) {
#ifndef __SANITIZE_ADDRESS__
      // A reader without bounds fails here instead of taking the machine's memory.
      const rlimit cap{1L << 30, 1L << 30};
      ::setrlimit(RLIMIT_AS, &cap);
#endif
      return load_config(*java_store_dir()) ? 1 : 0;
    });
    const auto ended = child.finish(std::chrono::seconds(60));
    // No status means that the child had to be stopped, which is how a read that blocks on a FIFO
    // would show.
    ASSERT_TRUE(ended.status.has_value()) << "reading did not end by itself";
    EXPECT_EQ(*ended.status, c.usable ? 1 : 0);
  }
}

// A link at the record's path is replaced by the record; whatever it
// pointed at stays as it was.
TEST(RecordFile, SaveNeverWritesThroughALink) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Prepares the target inside `elsewhere` and returns its path. For the dangling link it
    // creates nothing, so the path returned does not exist.
    std::function<fs::path(const fs::path& elsewhere)> target;  // what the link points at
  };
  const Case cases[] = {
      {"a link to an unrelated file",
       [](const fs::path& e) {
         testing_support::write_file(e / "notes.txt", "the player's own notes");
         return e / "notes.txt";
       }},
      {"a dangling link", [](const fs::path& e) { return e / "nothing-here"; }},
      {"a link to a folder",
       [](const fs::path& e) {
         fs::create_directories(e / "folder");
         return e / "folder";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    testing_support::ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").string());
    const fs::path record = dir / "data/Valdrenhof/jre/velmorant-config.json";
    fs::create_directories(record.parent_path());
    fs::create_directories(dir / "elsewhere");
    const fs::path target = c.target(dir / "elsewhere");
    // The contents are kept just for a regular file. For the folder and the dangling link `before`
    // stays empty, and the checks at the end use that to choose their branch.
    const auto before = fs::exists(target) && fs::is_regular_file(target)
                            ? std::optional(testing_support::read_file(target))
                            : std::nullopt;
    // Taken before the save, like the contents above, because afterwards a folder could no longer
    // be told from one that the save had made.
    const bool was_folder = fs::is_directory(target);
    fs::create_symlink(target, record);

    const Config config{"25+37", 25, now_utc()};
    auto saved = save_config(config);
    ASSERT_TRUE(saved.has_value()) << saved.error();

    // is_symlink looks at the path itself and does not follow it, so this shows that the link is
    // gone. Reading the record alone would succeed through a link as well.
    EXPECT_FALSE(fs::is_symlink(record));
    EXPECT_EQ(testing_support::read_file(record), serialize_config(config));
    if (before) {
      EXPECT_EQ(testing_support::read_file(target), *before);
    } else if (was_folder) {
      // Still empty, so the record was not placed inside the folder that the link pointed at.
      EXPECT_TRUE(fs::is_empty(target));
    } else {
      EXPECT_FALSE(fs::exists(target)) << "the link's target was created";
    }
  }
}

}  // namespace
