/*
 * Tests re against a stub gen registered on the same terminal. The stub appends the words of each
 * run to a vector in the fixture and reads its failure flag from there, so a test can inspect and
 * steer it after registration.
 */
#include "scripts/scommands/rec/rec.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"

namespace vorn::rec {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// A stub gen that records the words of each run and fails when asked to.
class StubGen final : public terminal::Command {
 public:
  // Keeps the addresses of both arguments, which must therefore outlive the stub. A later change
  // of the flag is seen by the next Parse.
  StubGen(std::vector<std::vector<std::string>>& runs, const bool& fail)
      : runs_(&runs), fail_(&fail) {}
  std::string Doc() const override { return ""; }
  std::string ShortDesc() const override { return "stub"; }
  Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder&, std::span<const std::string> args) const override {
    // Recorded while parsing, before the run can fail. The command's own name is not among the
    // words: "gen --refresh" is stored as {"--refresh"}.
    runs_->emplace_back(args.begin(), args.end());
    return std::unique_ptr<terminal::ParsedCommand>(std::make_unique<Parsed>(*fail_));
  }

 private:
  struct Parsed final : terminal::ParsedCommand {
    explicit Parsed(bool fail) : fail(fail) {}
    Status Run(const Context&) override { return fail ? Fail("exit status 3") : Ok(); }
    bool fail;
  };
  std::vector<std::vector<std::string>>* runs_;
  const bool* fail_;
};

class RecTest : public terminal::testing::TerminalFixture {
 protected:
  void SetUp() override {
    terminal_->SetCommand("gen", std::make_shared<StubGen>(runs_, fail_));
    RegisterCommands(*terminal_);
  }

  std::vector<std::vector<std::string>> runs_;
  bool fail_ = false;
};

TEST_F(RecTest, RunsGenWithRefreshWhateverItsArguments) {
  ASSERT_THAT(RunWords({"re"}), IsOk());
  // Neither the extra words nor the undeclared --force may make re fail or reach gen.
  ASSERT_THAT(RunWords({"re", "x", "y", "--force"}), IsOk());
  const std::vector<std::string> refresh = {"--refresh"};
  EXPECT_EQ(runs_, (std::vector<std::vector<std::string>>{refresh, refresh}));
  fail_ = true;
  EXPECT_THAT(RunWords({"re"}), ErrorIs("exit status 3")) << "gen's error is the result";
  // The failed run counts as well: two successes and one failure make three.
  EXPECT_EQ(runs_.size(), 3u);
}

TEST_F(RecTest, DocumentsItselfUnderThePackageName) {
  const CleanAndGenCodeCommand command(*terminal_);
  EXPECT_EQ(command.Doc(),
            "\nCommand: rec\nDescription: Regenerate code in place and remove orphaned generated "
            "files\n\n");
  EXPECT_EQ(command.ShortDesc(), "Regenerate code in place and remove orphaned generated files");
}

}  // namespace
}  // namespace vorn::rec
