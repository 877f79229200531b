// The list of what an install put into a runtime folder, and the check that
// every start makes against it before java is given the folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/installed.hpp"
#include "core/startup.hpp"
#include "core/store.hpp"
#include "support/fs.hpp"

using namespace valdrenhof;
using testing_support::TempDir;

namespace {

// A small runtime as an install leaves it: java, a large file, a link, a
// nested folder, licence texts, the marker; listed when `listed`.
std::string make_runtime(const TempDir& dir, bool listed = true) {
  // Sizes and modes here are mirrored by the expected entries in the first test, so a change to a
  // text or a mode needs the same change there. The script, for example, is 10 bytes and
  // executable, which gives {'x', 10, "bin/java"}.
  const std::string rt = (dir / "JRE-25").string();
  testing_support::write_file(rt + "/bin/java", "#!/bin/sh\n", 0755);
  testing_support::write_file(rt + "/lib/modules", std::string(70000, 'm'));
  testing_support::write_file(rt + "/lib/server/libjvm.so", "jvm", 0755);
  // A link is listed with the length of its target text, not the size of what it leads to:
  // "server/libjvm.so" gives 16, while the file behind it has 3 bytes. create_symlink makes no
  // folders, so lib has to exist by now.
  std::filesystem::create_symlink("server/libjvm.so", rt + "/lib/libjvm.so");
  testing_support::write_file(rt + "/release", "JAVA_VERSION=\"25\"\n");
  testing_support::write_file(rt + "/legal/java.base/LICENSE", "licence");
  std::filesystem::create_directories(rt + "/legal/java.desktop");
  std::filesystem::create_symlink("../java.base/LICENSE", rt + "/legal/java.desktop/LICENSE");
  testing_support::write_file(rt + "/" + std::string(kCompletionMarker), "");
  // Recorded last, so the list covers the finished tree. It is EXPECT because gtest's ASSERT
  // macros return nothing and so can't be used in a function that returns a string.
  if (listed) EXPECT_TRUE(record_installed(rt).has_value());
  return rt;
}

TEST(InstalledList, ListsEveryFileAndLinkOnceAndReadsBack) {
  TempDir dir;
  const std::string rt = make_runtime(dir);
  // Scanned after make_runtime has stored its list, so the list file is in the folder during this
  // scan and would show up if it were not left out.
  auto listed = list_installed(rt);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Vectors compare element by element, so the order counts too: by path, with "lib/libjvm.so"
  // before "lib/modules" and "release" last.
  const std::vector<InstalledEntry> expected{
      {'x', 10, "bin/java"},
      {'l', 16, "lib/libjvm.so"},
      {'f', 70000, "lib/modules"},
      {'x', 3, "lib/server/libjvm.so"},
      {'f', 18, "release"},
  };
  EXPECT_EQ(*listed, expected) << "neither the marker, the list itself nor the licence texts are listed";
  // The stored text has to parse back to the same entries as the fresh scan; a text that is
  // refused gives no value and fails the comparison as well.
  const std::string stored = testing_support::read_file(rt + "/" + std::string(kInstalledListName));
  EXPECT_EQ(parse_installed(stored), expected);
  EXPECT_EQ(check_installed(rt), Installed::intact);
}

// The first line holds the format number and the count of entries; each line after it is a kind
// letter, a size, a space and a relative path. A count of 0 with no lines is still a usable list.
TEST(InstalledList, StoredFormIsReadStrictly) {
  struct Case {
    const char* text;
    bool usable;
  } cases[] = {
      {"valdrenhof-installed 1 1\nx5 bin/java\n", true},
      {"valdrenhof-installed 1 0\n", true},
      {"valdrenhof-installed 1 2\nx5 bin/java\n", false},              // cut short at a line's end
      {"valdrenhof-installed 1 1\nx5 bin/java", false},                // ... or within one
      {"valdrenhof-installed 1 1\nx5 bin/java\nf1 a\n", false},       // more than counted
      {"valdrenhof-installed 2 1\nx5 bin/java\n", false},              // another format
      {"valdrenhof-installed 1 1\nd5 bin\n", false},                   // unknown kind
      {"valdrenhof-installed 1 1\nx05 bin/java\n", false},             // not how we write numbers
      {"valdrenhof-installed 1 1\nx-5 bin/java\n", false},
      {"valdrenhof-installed 1 1\nx99999999999999999999 a\n", false},  // past 64 bits
      {"valdrenhof-installed 1 1\nf1 /etc/passwd\n", false},           // absolute
      {"valdrenhof-installed 1 1\nf1 lib/../../x\n", false},           // leaves the folder
      {"valdrenhof-installed 1 1\nf1 lib//x\n", false},
      {"valdrenhof-installed 1 1\nf1 \n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only acceptance is compared here; what an accepted text parses to is covered by the round
    // trip in the test before.
    EXPECT_EQ(parse_installed(c.text).has_value(), c.usable);
  }
}

// Each kind of damage that leaves java unable to start, or a game broken
// later, is found; what does no harm is not.
TEST(InstalledList, DamageIsFoundAndHarmlessChangesAreNot) {
  struct Case {
    const char* name;
    // The result of a call such as chmod is dropped, so a change that failed would go unnoticed in
    // the cases that expect intact.
    std::function<void(const std::string& rt)> change;
    Installed expected;
  } cases[] = {
      {"untouched", [](const std::string&) {}, Installed::intact},
      {"a file added", [](const std::string& rt) { testing_support::write_file(rt + "/lib/extra", "x"); },
       Installed::intact},
      {"a file gained an execute bit", [](const std::string& rt) { ::chmod((rt + "/release").c_str(), 0755); },
       Installed::intact},
      {"a large file cut short", [](const std::string& rt) { ::truncate((rt + "/lib/modules").c_str(), 4096); },
       Installed::damaged},
      {"a file grown", [](const std::string& rt) { ::truncate((rt + "/release").c_str(), 4096); },
       Installed::damaged},
      {"a file removed", [](const std::string& rt) { std::filesystem::remove(rt + "/lib/server/libjvm.so"); },
       Installed::damaged},
      {"a folder removed", [](const std::string& rt) { std::filesystem::remove_all(rt + "/lib/server"); },
       Installed::damaged},
      {"the licence texts removed", [](const std::string& rt) { std::filesystem::remove_all(rt + "/legal"); },
       Installed::intact},
      {"java lost its execute bit", [](const std::string& rt) { ::chmod((rt + "/bin/java").c_str(), 0644); },
       Installed::damaged},
      {"a link became a file",
       [](const std::string& rt) {
         std::filesystem::remove(rt + "/lib/libjvm.so");
         // 16 bytes, as long as the link's target text, so the size still matches the recorded
         // entry and only the kind gives the change away.
         testing_support::write_file(rt + "/lib/libjvm.so", std::string(16, 'l'));
       },
       Installed::damaged},
      {"a file became a folder",
       [](const std::string& rt) {
         // The file has to go first, since a folder can't be made where a file of that name
         // stands.
         std::filesystem::remove(rt + "/release");
         std::filesystem::create_directories(rt + "/release");
       },
       Installed::damaged},
      {"the list cut short",
       [](const std::string& rt) {
         // The last line, "f18 release\n", is exactly 12 bytes. The cut leaves four whole lines
         // under a count of five, so every remaining line is well formed and only the count shows
         // the loss.
         const std::string list = rt + "/" + std::string(kInstalledListName);
         ::truncate(list.c_str(), static_cast<off_t>(std::filesystem::file_size(list) - 12));
       },
       Installed::damaged},
      {"the list is a folder",
       [](const std::string& rt) {
         // Something unreadable under the list's name counts as damage, unlike no list at all,
         // which the next case expects to be unlisted.
         const std::string list = rt + "/" + std::string(kInstalledListName);
         std::filesystem::remove(list);
         std::filesystem::create_directories(list);
       },
       Installed::damaged},
      {"the list removed",
       [](const std::string& rt) { std::filesystem::remove(rt + "/" + std::string(kInstalledListName)); },
       Installed::unlisted},
      {"the folder removed", [](const std::string& rt) { std::filesystem::remove_all(rt); }, Installed::damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no damage carries over; the change comes after the list was
    // recorded, which is what makes it a difference.
    TempDir dir;
    const std::string rt = make_runtime(dir);
    c.change(rt);
    EXPECT_EQ(check_installed(rt), c.expected);
  }
}

// A damaged runtime allows no quick start however fresh its record; one
// installed before lists were kept keeps the rules it always had.
TEST(InstalledList, OnlyADamagedRuntimeIsRefusedAStart) {
  struct Case {
    const char* name;
    bool listed;
    bool damage;
    bool starts;
  } cases[] = {
      {"listed and intact", true, false, true},
      {"listed and damaged", true, true, false},
      {"unlisted", false, false, true},
      {"unlisted and damaged: nothing to tell", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string rt = make_runtime(dir, c.listed);
    const std::string store = dir.str();
    // Stamped with the present time, so the record's age can't be the cause of a refusal and the
    // cases differ only in list and damage.
    ASSERT_TRUE(save_config_in(store, Config{"25+37", 25, now_utc()}).has_value());
    // Cuts 70000 bytes to 1024. With a list the recorded size no longer fits; without one there is
    // no size to compare, so that runtime still starts.
    if (c.damage) ::truncate((rt + "/lib/modules").c_str(), 1024);
    // All three lookups must give the same answer, including recorded_runtime, which is given no
    // time to judge freshness by.
    EXPECT_EQ(fresh_runtime(store, now_utc()).has_value(), c.starts);
    EXPECT_EQ(recorded_runtime(store).has_value(), c.starts);
    EXPECT_EQ(quick_start_in(store, now_utc()).has_value(), c.starts);
  }
}

}  // namespace
