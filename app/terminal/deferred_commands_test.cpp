/*
 * Puts a small deferred table on a terminal and watches when its groups are made. The callback
 * given in Make notes each group number in made_ before it adds that group's commands, so made_
 * shows which registrations ran, how often and in what order. The listing checks compare printed
 * lines, which come from the rows until a group is made and from its commands afterwards.
 */
#include "app/terminal/deferred_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

// Two groups; "alpha" and "gamma" are made by group 0, "beta" by group 1. Group 0 also lists
// a line of its own for "gamma", which the listing shows until the group is made.
constexpr DeferredCommand kRows[] = {
    {"alpha", "First", 0},
    {"beta", "Second", 1},
    {"gamma", "Third", 0},
};

class DeferredCommandsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Terminal> Make() {
    auto t = NewTerminal(TerminalParams{.AppDef = {.Name = "vorn", .Terminal = {"VORN"}},
                                        .Stdout = &out_,
                                        .Outside = &testing::RealOutside()});
    // Set directly and named by no row, so it is there from the start and looking it up makes no
    // group.
    t->SetCommand("record", std::make_shared<RecordingCommand>());
    // The callback and the commands it makes hold a pointer to the fixture, so the terminal must
    // not outlive it; the tests keep it in a local variable.
    t->DeferCommands(kRows, [this](std::size_t group, Terminal& on) {
      made_.push_back(group);
      const auto run = [this](const Context&, const RecordingCommand::Values&) {
        ++runs_;
        return Ok();
      };
      if (group == 0) {
        on.SetCommand("alpha", std::make_shared<RecordingCommand>(run, "First"));
        on.SetCommand("gamma", std::make_shared<RecordingCommand>(run, "Third, made"));
      } else {
        on.SetCommand("beta", std::make_shared<RecordingCommand>(run, "Second"));
      }
    });
    return t;
  }

  // The command lines of the listing that name the test's own commands.
  static std::string OwnLines(const std::string& listing) {
    std::string lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      // The space after each name keeps longer names out: a line for "alphabet" does not start
      // with "  alpha ".
      for (const char* name : {"  alpha ", "  beta ", "  gamma ", "  record "}) {
        if (line.starts_with(name)) lines += line + "\n";
      }
    }
    return lines;
  }

  // The help text is read from the process's standard output, not from out_. The status is checked
  // only after the capture has ended, and the text is then cut down to the test's own lines.
  std::string Listing(Terminal& t) {
    ::testing::internal::CaptureStdout();
    const Status status = t.RunCommand(Context::Background(), W({"help"}));
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(status, IsOk());
    return OwnLines(text);
  }

  std::ostringstream out_;
  std::vector<std::size_t> made_;
  int runs_ = 0;
};

TEST_F(DeferredCommandsTest, TheListingShowsTheRowsWithoutMakingAnyGroup) {
  auto t = Make();
  EXPECT_EQ(Listing(*t),
            "  alpha        First\n"
            "  beta         Second\n"
            "  gamma        Third\n"
            "  record       Record its options\n");
  EXPECT_TRUE(made_.empty());
  // Once a group is made, its commands are listed with their own lines.
  ASSERT_NE(t->FindCommand("alpha"), nullptr);
  // The lookup of alpha made group 0, so gamma changes to its command's own line although nothing
  // asked for gamma. Group 1 is still unmade, and beta keeps the text of its row.
  EXPECT_EQ(Listing(*t),
            "  alpha        First\n"
            "  beta         Second\n"
            "  gamma        Third, made\n"
            "  record       Record its options\n");
}

TEST_F(DeferredCommandsTest, ALookupMakesOnlyTheGroupOfItsName) {
  auto t = Make();
  EXPECT_EQ(t->FindCommand("nosuch"), nullptr);
  EXPECT_EQ(t->FindCommand("record")->ShortDesc(), "Record its options");
  EXPECT_TRUE(made_.empty());
  EXPECT_THAT(t->RunCommand(Context::Background(), W({"nosuch"})),
              ErrorIs("Unknown command: nosuch"));
  // Running a known command makes the whole table, as the next test shows, but a name found
  // nowhere is refused with nothing made.
  EXPECT_TRUE(made_.empty());

  ::testing::internal::CaptureStdout();
  EXPECT_THAT(t->RunCommand(Context::Background(), W({"help", "beta"})), IsOk());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("Description: Second"),
            std::string::npos);
  // The braces hold one element, group number 1, and not a length.
  EXPECT_EQ(made_, std::vector<std::size_t>{1});
  EXPECT_EQ(t->FindCommand("beta")->ShortDesc(), "Second");
  EXPECT_EQ(made_, std::vector<std::size_t>{1});  // made once
}

TEST_F(DeferredCommandsTest, TheWholeTableIsMadeWhenItIsNeeded) {
  struct Case {
    const char* what;
    std::function<void(Terminal&)> use;
  } cases[] = {
      {"names",
       [](Terminal& t) {
         const std::vector<std::string> names = t.CommandNames();
         for (const char* name : {"alpha", "beta", "gamma", "record"}) {
           EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
         }
       }},
      // A command run through the invocation step may run script lines naming any command.
      {"a run",
       [](Terminal& t) {
         EXPECT_THAT(t.RunCommand(Context::Background(), W({"record"})), IsOk());
       }},
      {"a replacement",
       [](Terminal& t) {
         EXPECT_THAT(t.ReplaceCommand("gamma", std::make_shared<RecordingCommand>()), IsOk());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the groups noted for the previous terminal are dropped
    // first.
    made_.clear();
    auto t = Make();
    c.use(*t);
    // Both groups are made, in the order of their numbers, even where the case names one command
    // only: gamma belongs to group 0, yet group 1 is made as well.
    EXPECT_EQ(made_, (std::vector<std::size_t>{0, 1}));
    EXPECT_NE(t->FindCommand("alpha"), nullptr);
    EXPECT_NE(t->FindCommand("beta"), nullptr);
    // The two lookups above found their groups registered and ran no callback again.
    EXPECT_EQ(made_.size(), 2u);
  }
}

TEST_F(DeferredCommandsTest, ANameHeldTwiceIsRefused) {
  {
    auto t = Make();
    // The row alone holds the name: group 1 is not made yet, and a direct "beta" is refused all
    // the same.
    EXPECT_THROW(t->SetCommand("beta", std::make_shared<RecordingCommand>()), Panic);
    const Terminal::NamedCommand named[] = {{"gamma", std::make_shared<RecordingCommand>()}};
    EXPECT_THROW(t->SetCommands(named), Panic);
    // The same table again, and a table naming a registered command.
    EXPECT_THROW(t->DeferCommands(kRows, [](std::size_t, Terminal&) {}), Panic);
  }
  auto t = Make();
  // The clash is now with a command set directly. The callback does nothing, so the refusal must
  // come from reading the row.
  constexpr DeferredCommand kRecord[] = {{"record", "Again", 0}};
  EXPECT_THROW(t->DeferCommands(kRecord, [](std::size_t, Terminal&) {}), Panic);
}

}  // namespace
}  // namespace vorn::terminal
