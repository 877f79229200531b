// Which events end a run: the relay frees the run on them, so a wrong answer
// either refuses the player's retry after a failure or lets a second run
// write the same runtime folder as one still going.

#include <gtest/gtest.h>

#include <string_view>

#include "provision/events.hpp"

namespace {

TEST(EndsRun, OnlyAFailureOrTheEndIsARunsLastWord) {
  struct Case {
    std::string_view name;
    bool ends;
  };
  for (const Case& c : {
           Case{valdrenhof::event::error, true},
           Case{valdrenhof::event::done, true},
           Case{valdrenhof::event::download_progress, false},
           Case{valdrenhof::event::extract_progress, false},
           Case{valdrenhof::event::running, false},
           Case{valdrenhof::event::waiting, false},
           // Names are compared whole and byte for byte, as the page's are.
           Case{"Error", false},
           Case{"DONE", false},
           Case{"done ", false},
           Case{"errors", false},
           Case{"", false},
           Case{std::string_view("done\0", 5), false},
       }) {
    EXPECT_EQ(valdrenhof::ends_run(c.name), c.ends) << '"' << c.name << '"';
  }
}

}  // namespace
