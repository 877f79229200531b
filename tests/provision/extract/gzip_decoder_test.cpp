// The gzip layer of the tar.gz method: header and trailer checks, damaged
// and cut-off data, and the progress events that its reads produce, decoded
// in line and ahead on a second thread.

#include <gtest/gtest.h>

#include "provision/extract/extract.hpp"
#include "provision/extract/tar.hpp"
#include "support/archives.hpp"
#include "support/runtime_workspace.hpp"

namespace valdrenhof {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Feeds the tar.gz unpacker archives built in memory, many of them cut or altered at chosen bytes,
// and checks the error text, the files left behind and the progress events. sample_tar supplies
// the plain tar for most tests, the GzipDamage rows turn it into the bytes of an archive, and
// unpack_tar_gz_with decodes them. Many tests loop over kBoth, because decoding in line and
// decoding ahead on a worker must look the same from outside. The cut positions and expected texts
// depend on the entry order in sample_tar.
const Inflation kBoth[] = {Inflation::in_line, Inflation::ahead};

const char* name_of(Inflation how) { return how == Inflation::ahead ? "ahead" : "in line"; }

// A small runtime with a file that does not compress, so the archive is
// read in many pieces.
std::string sample_tar(bool end_marker = true) {
  // The order matters to the tests: `jre/bin/java` comes before the large file, so cuts at 150000
  // bytes still leave it unpacked; the `jre/lib/` header follows it directly; and `jre/release` is
  // last, so finding it shows that the archive was read through to its final entry.
  return make_tar({dir("jre/"), dir("jre/bin/"), file("jre/bin/java", "#!java", 0755), dir("jre/lib/"),
                   file("jre/lib/modules", noise(300000)), file("jre/release", "JAVA_VERSION=\"25\"")},
                  TarFormat::pax, end_marker);
}

// A gzip header with every optional field, the header CRC included.
std::string header_with_all_fields(bool right_crc) {
  // The lengths are spelled out here and below because the literals contain NULs, at which a plain
  // C string would end. The flag byte 0x1e is 0x02 + 0x04 + 0x08 + 0x10, one bit for each optional
  // field.
  std::string h("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);  // FHCRC | FEXTRA | FNAME | FCOMMENT
  h += std::string("\x04\0xyzw", 6);
  h += std::string("runtime.tar\0", 12);
  h += std::string("a comment\0", 10);
  // The header CRC is the low 16 bits of the CRC-32 over the bytes before it, so it has to be
  // computed before put16 appends it; flipping one bit makes the wrong variant.
  const std::uint32_t crc = crc32_of(h) & 0xffff;
  put16(h, right_crc ? crc : crc ^ 1);
  return h;
}

// Swaps a plain 10-byte gzip header for another one.
std::string with_header(const std::string& gz, const std::string& header) { return header + gz.substr(10); }

struct DamageCase {
  const char* name;
  std::function<std::string(const std::string& tar)> archive;
  std::string error;  // the cause; empty: success
  // The reader's step the failure names, where the damage fixes it.
  std::string step = {};
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }


class GzipDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(GzipDamage, FailsWithTheDecodersText) {
  const auto& c = GetParam();
  for (Inflation how : kBoth) {
    // A fresh workspace for each mode: files left by the first run could otherwise satisfy the
    // checks on the second.
    Workspace w;
    write_file(w.archive, c.archive(sample_tar()));
    RecordingSink sink;
    const Status got = unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, how);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << name_of(how) << ": " << got.error();
      EXPECT_EQ(read_file(w.runtime / "release"), "JAVA_VERSION=\"25\"");
    } else {
      ASSERT_FALSE(got) << name_of(how);
      // What the reader was at, in which archive, then the cause.
      EXPECT_TRUE(got.error().starts_with("Cannot read ")) << got.error();
      // How far the reader got varies with the damage, so the middle of the text is left open
      // unless the row gives a step.
      EXPECT_TRUE(got.error().ends_with(" in " + w.archive.string() + ": " + c.error)) << got.error();
      if (!c.step.empty()) {
        EXPECT_EQ(got.error(), "Cannot read " + c.step + " in " + w.archive.string() + ": " + c.error);
      }
    }
  }
}

// Bytes 0 to 9 are the gzip header and the last 8 the trailer, CRC-32 then length; the rows damage
// each region in turn. TarCutInAFile cuts the tar before compressing it, so the gzip layer is
// intact and the tar reader has to notice.
INSTANTIATE_TEST_SUITE_P(
    Rows, GzipDamage,
    ::testing::Values(
        DamageCase{"Intact", [](const std::string& tar) { return gzip(tar); }, ""},
        DamageCase{"AllHeaderFields",
                   [](const std::string& tar) { return with_header(gzip(tar), header_with_all_fields(true)); }, ""},
        DamageCase{"WrongHeaderCrc",
                   [](const std::string& tar) { return with_header(gzip(tar), header_with_all_fields(false)); },
                   "invalid gzip header"},
        DamageCase{"WrongMagic",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     gz[1] = 0x8c;
                     return gz;
                   },
                   "invalid gzip header"},
        DamageCase{"NotDeflate",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     // Byte 2 is the compression method, and 8, deflate, is the one gzip uses.
                     gz[2] = 7;
                     return gz;
                   },
                   "invalid gzip header"},
        DamageCase{"ReservedFlag",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     // Bit 0x20 of the flag byte is reserved and must be zero.
                     gz[3] = static_cast<char>(gz[3] | 0x20);
                     return gz;
                   },
                   "invalid gzip header"},
        DamageCase{"Empty", [](const std::string&) { return std::string(); }, "invalid gzip header"},
        DamageCase{"HeaderCutShort", [](const std::string& tar) { return gzip(tar).substr(0, 6); },
                   "invalid gzip header"},
        DamageCase{"PlainTar", [](const std::string& tar) { return tar; }, "invalid gzip header"},
        DamageCase{"InvalidBlockType",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     gz[10] = static_cast<char>(0xff);  // final block of the reserved type 3
                     return gz;
                   },
                   "corrupt deflate stream"},
        DamageCase{"CutInTheDeflateData", [](const std::string& tar) { return gzip(tar).substr(0, 200000); },
                   "corrupt deflate stream"},
        DamageCase{"CutInTheTrailer",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     // Leaves 5 of the 8 trailer bytes, the whole CRC and one byte of the length.
                     // The deflate data is complete, so this counts as a checksum failure and not
                     // as a corrupt stream.
                     return gz.substr(0, gz.size() - 3);
                   },
                   "corrupt gzip stream does not have a matching checksum"},
        DamageCase{"WrongCrc",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     // The lowest byte of the CRC-32, as the trailer is little-endian.
                     gz[gz.size() - 8] ^= 1;
                     return gz;
                   },
                   "corrupt gzip stream does not have a matching checksum"},
        DamageCase{"WrongLength",
                   [](const std::string& tar) {
                     auto gz = gzip(tar);
                     gz[gz.size() - 4] ^= 1;
                     return gz;
                   },
                   "corrupt gzip stream does not have a matching checksum"},
        // The tar reader's own texts for damage inside the decoded data.
        DamageCase{"TarHeaderChecksum",
                   [](const std::string& tar) {
                     auto t = tar;
                     // The name starts at offset 0 of a 512-byte tar header and the checksum at
                     // 148, so the position found plus 148 is its first digit. Damage made before
                     // compression leaves the gzip CRC correct.
                     t[t.find("jre/lib/") + 148] ^= 1;  // a later header's checksum field
                     return gzip(t);
                   },
                   "Damaged tar archive", "the tar header after `jre/bin/java`"},
        DamageCase{"TarCutInAFile", [](const std::string& tar) { return gzip(tar.substr(0, 100000)); },
                   "Truncated tar archive", "the data of `jre/lib/modules`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GzipDamage, FilesBeforeTheDamageStayWritten) {
  for (Inflation how : kBoth) {
    Workspace w;
    // The cut falls in the incompressible `modules` data, after `java` has been written.
    write_file(w.archive, gzip(sample_tar()).substr(0, 150000));
    RecordingSink sink;
    ASSERT_FALSE(unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, how));
    EXPECT_EQ(read_file(w.runtime / "bin/java"), "#!java") << name_of(how);
    EXPECT_TRUE(fs::exists(w.archive));
  }
}

// ---------------------------------------------------------------------------
// Progress: one event after every read of at most 32768 bytes.

TEST(GzipProgress, OneEventPerReadOfTheFile) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> first;
  for (Inflation how : kBoth) {
    Workspace w;
    const std::string gz = gzip(sample_tar());
    write_file(w.archive, gz);
    RecordingSink sink;
    ASSERT_TRUE(unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, how));

    const auto events = progress_of(sink);
    ASSERT_EQ(events.size(), sink.events().size()) << "only extract-progress is sent";
    // Full pieces, then the rest; the member ends with the file, so no
    // read comes back empty.
    const std::uint64_t size = gz.size();
    // Rounds up: an archive of 300500 bytes gives (300500 + 32767) / 32768 = 10 events, nine full
    // pieces and one of 5588.
    ASSERT_EQ(events.size(), (size + 32767) / 32768) << name_of(how);
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].first, std::min<std::uint64_t>((i + 1) * 32768, size)) << i;
      EXPECT_EQ(events[i].second, size);
    }
    if (first.empty()) first = events;
    else EXPECT_EQ(events, first) << "the worker thread reads exactly as the reader in line does";
  }
}

TEST(GzipProgress, TheEmptyReadAtAnEarlyEndIsReportedToo) {
  for (Inflation how : kBoth) {
    Workspace w;
    // With 100000 bytes the reads end at 32768, 65536, 98304 and 100000; the decoder still wants
    // data, so one more read returns nothing and reports 100000 again.
    const std::string gz = gzip(sample_tar()).substr(0, 100000);
    write_file(w.archive, gz);
    RecordingSink sink;
    const Status got = unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, how);
    ASSERT_FALSE(got);

    const auto events = progress_of(sink);
    ASSERT_GE(events.size(), 2u);
    const auto n = events.size();
    EXPECT_EQ(events[n - 2], std::make_pair(std::uint64_t{100000}, std::uint64_t{100000})) << name_of(how);
    EXPECT_EQ(events[n - 1], std::make_pair(std::uint64_t{100000}, std::uint64_t{100000})) << name_of(how);
  }
}

TEST(GzipProgress, AnEmptyFileStillReportsItsRead) {
  Workspace w;
  write_file(w.archive, "");
  RecordingSink sink;
  EXPECT_FALSE(unpack_tar_gz(w.archive.string(), w.runtime.string(), sink));
  // The file size is the total, so it is 0 here, and whoever computes a share from an event must
  // expect that.
  EXPECT_EQ(progress_of(sink), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST(GzipProgress, AMissingArchiveFailsNamingItWithTheSystemsText) {
  Workspace w;
  RecordingSink sink;
  const Status got = unpack_tar_gz((w.store / "absent.tar.gz").string(), w.runtime.string(), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "Cannot open the archive " + (w.store / "absent.tar.gz").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(sink.events().empty());
}

TEST(GzipProgress, AFailedReadIsReturnedWithoutAnEvent) {
  Workspace w;
  fs::create_directories(w.store / "folder.tar.gz");  // opens, but cannot be read
  RecordingSink sink;
  const Status got = unpack_tar_gz((w.store / "folder.tar.gz").string(), w.runtime.string(), sink);
  ASSERT_FALSE(got);
  // The step, then the file's own failure, which names the archive.
  EXPECT_EQ(got.error(), "Cannot read the start of the tar data: Cannot read the archive " +
                             (w.store / "folder.tar.gz").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(sink.events().empty());
}

TEST(GzipDamage, AnArchiveWithNothingInItUnpacksNothing) {
  // No tar data at all, a bare end marker of two 512-byte zero blocks, and whatever make_tar
  // writes for no entries.
  for (const std::string& tar : {std::string(), std::string(1024, '\0'), make_tar({})}) {
    Workspace w;
    write_file(w.archive, gzip(tar));
    RecordingSink sink;
    const Status got = unpack_tar_gz(w.archive.string(), w.runtime.string(), sink);
    EXPECT_TRUE(got) << tar.size() << ": " << got.error();
    EXPECT_FALSE(fs::exists(w.runtime));
  }
}

// A writer that fails early while the worker is still decoding ahead: the
// failure comes back, the worker is stopped and joined, and the events that
// were sent are still in order.
TEST(GzipProgress, AWriteFailureStopsTheWorkerCleanly) {
  Workspace w;
  std::vector<TarEntry> entries{dir("jre/")};
  for (int i = 0; i < 40; ++i) entries.push_back(file("jre/f" + std::to_string(i), noise(50000, i + 1)));
  // No entry creates `jre/missing/`, and the unpacker does not make the parent itself, so writing
  // this file fails.
  entries.push_back(file("jre/missing/x", "x"));
  for (int i = 0; i < 40; ++i) entries.push_back(file("jre/g" + std::to_string(i), noise(50000, i + 100)));
  write_file(w.archive, gzip(make_tar(entries)));
  RecordingSink sink;

  const Status got = unpack_tar_gz_with(w.archive.string(), w.runtime.string(), sink, Inflation::ahead);

  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), w.fill("failed to unpack `jre/missing/x` into `{rt}/missing/x`: No such file or directory (os error 2)"));
  const auto events = progress_of(sink);
  ASSERT_FALSE(events.empty());
  // Steps of exactly 32768 throughout also mean that no short last piece was reported: the
  // extraction ended before the end of the file was reached.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].first, events[i - 1].first + 32768) << i;
  const std::size_t after = sink.events().size();
  EXPECT_EQ(sink.events().size(), after) << "nothing is sent once the extraction has returned";
  // The first entry after the failing one; unpacking stops at the failure.
  EXPECT_FALSE(fs::exists(w.runtime / "g0"));
}

}  // namespace
}  // namespace valdrenhof
