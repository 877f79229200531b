// The shipped file as the full program meets it: the handed-over path is
// taken only from the front, and a carried part is used only as built.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "app/carried.hpp"
#include "core/elf_section.hpp"
#include "core/launcher.hpp"
#include "core/util/digest.hpp"
#include "support/fs.hpp"

namespace {

using namespace valdrenhof;
using testing_support::TempDir;

TEST(HandedFile, AcceptedOnlyWithADescriptorOfTheNamedFileAndAlwaysRemoved) {
  TempDir dir;
  const std::string ours = (dir / "Valdrenhof").string();
  const std::string other = (dir / "other.jar").string();
  testing_support::write_file(ours, "ours");
  testing_support::write_file(other, "other");
  // Opened without O_CLOEXEC on purpose: the flag checked in the accepted case can then only have
  // been set by take_handed_file.
  const UniqueFd read_only(::open(ours.c_str(), O_RDONLY));
  // Same file as read_only, so the access mode is the only thing that can get this descriptor
  // refused.
  const UniqueFd writable(::open(ours.c_str(), O_RDWR));
  const UniqueFd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY));
  const std::string ro = std::to_string(read_only.get());
  struct Case {
    const char* name;
    std::string value;
    bool accepted;
  } cases[] = {
      {"a bare path, as a desktop might leave it", other, false},
      {"a descriptor of another file", ro + ":" + other, false},
      {"a descriptor that is not open", "987:" + ours, false},
      {"a descriptor open for writing", std::to_string(writable.get()) + ":" + ours, false},
      {"a relative path", ro + ":Valdrenhof", false},
      {"a folder", std::to_string(folder.get()) + ":" + dir.str(), false},
      {"a standard stream", "0:" + ours, false},
      {"no descriptor", ":" + ours, false},
      {"as the front hands it", handed_file_value(read_only.get(), ours), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv(kShippedFileVariable, c.value.c_str(), 1);
    auto handed = take_handed_file();
    EXPECT_EQ(std::getenv(kShippedFileVariable), nullptr) << "java would see it";
    ASSERT_EQ(handed.has_value(), c.accepted);
    if (!handed) continue;
    EXPECT_EQ(handed->path, ours);
    // The same number, not a duplicate: for a moment two UniqueFd objects own one descriptor,
    // which is why the release below is needed to avoid closing it twice.
    EXPECT_EQ(handed->fd.get(), read_only.get());
    EXPECT_EQ(::fcntl(handed->fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "the launcher would inherit it";
    handed->fd.release();  // still read_only's to close
  }
  // The last case was accepted and its variable removed, so a second call finds nothing to take.
  EXPECT_FALSE(take_handed_file()) << "nothing handed over";
}

TEST(ShippedFile, APartIsUsedOnlyAsBuilt) {
  // The running test binary plays the shipped file, and its .text section plays the carried part,
  // since a built program is sure to have one.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string bytes = testing_support::read_file(self);
  const auto text = elf_section({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, ".text");
  ASSERT_TRUE(text);
  // Taken from the file as it is now, this digest stands for the one recorded at build time.
  const std::uint64_t built = carry_digest(*text);

  const UniqueFd fd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
  auto shipped = ShippedFile::map(fd.get(), self);
  ASSERT_TRUE(shipped) << shipped.error();
  auto same = shipped->part({".text", built, "t"});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->size(), text->size());

  // Each case breaks one thing: flipping the lowest bit gives a digest that is certain to differ
  // for a section that exists, while the other keeps a real digest but names a section the binary
  // does not have.
  struct Case {
    const char* name;
    CarriedPart part;
  } damaged[] = {{"different bytes", {".text", built ^ 1, "t"}}, {"missing", {".valdrenhof.none", built, "t"}}};
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    auto part = shipped->part(c.part);
    ASSERT_FALSE(part);
    // Both kinds of damage give the same text, which differs only in the section it names.
    EXPECT_EQ(part.error(), "Файл программы повреждён, скачайте его заново. The file " + self + " is damaged (its " +
                                std::string(c.part.section) + " is missing or differs from what was built); "
                                "download it again.");
  }
}

TEST(CarryDigest, IsXxh64WithSeedZero) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  // A length of zero with a valid pointer: empty input still has a defined digest.
  EXPECT_EQ(carry_digest({abc, 0}), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(carry_digest({abc, 3}), 0x44BC2CF5AD770999ULL);
  // Every tail length after the 32-byte stripes changes the digest.
  std::vector<unsigned char> bytes(71, 7);
  std::set<std::uint64_t> seen;
  // All bytes are equal, so only the length tells the prefixes apart. Lengths 0 to 71 cover none,
  // one and two full stripes, with every tail from 0 to 31 met at least twice up to length 63; 72
  // lengths must leave 72 different digests in the set, and a single collision makes it smaller.
  for (std::size_t n = 0; n <= bytes.size(); ++n) seen.insert(carry_digest({bytes.data(), n}));
  EXPECT_EQ(seen.size(), bytes.size() + 1);
}

}  // namespace
