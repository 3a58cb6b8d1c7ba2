/*
 * Drives translate:prune through the terminal, as a command line would, over a registry shared
 * with translate:json. Keys are first defined by translate:json, then pruned, and the tests
 * compare the printed text with the files on disk. The order matters: the definitions stay in the
 * registry until an applied prune flushes them.
 */
#include "scripts/scommands/translatec/prune_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/translatec/register.h"
#include "testing/expected_matchers.h"

namespace vorn::translatec {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The three commands as the tool registers them, over one registry; prune prints to the
// world's standard output.
class PruneCommandTest : public terminal::testing::TerminalFixture {
 protected:
  PruneCommandTest() {
    // The resolver gives one language, but it serves translate:sync; prune does not ask for
    // languages.
    RegisterCommands(*terminal_, outside_, registry_,
                     [](const Context&) { return Expected<std::vector<std::string>>({"en"}); });
    catalog_ = dir_ + "/i18n/messages.json";
  }

  // Appends `extra` after the fixed catalog and prefix. With the prefix "generated." a key such as
  // other.c is no candidate, kept or not.
  Status Prune(std::vector<std::string> extra) {
    std::vector<std::string> words{"translate:prune", "--catalog=" + catalog_,
                                   "--prefix=generated."};
    words.insert(words.end(), extra.begin(), extra.end());
    return RunWords(words);
  }

  std::shared_ptr<translate::Registry> registry_ = std::make_shared<translate::Registry>(*disk_);
  std::string catalog_;
};

TEST_F(PruneCommandTest, PreviewsThenRemovesAndWritesEverything) {
  ASSERT_THAT(RunWords({"translate:json", "--out=" + catalog_,
                        "--body=generated.a = \"A\"\ngenerated.b = \"B\"\nother.c = \"C\""}),
              IsOk());
  ASSERT_THAT(Prune({"--keep=generated.a"}), IsOk());
  EXPECT_EQ(outside_.out.str(),
            "prune: generated.b\nPreview only: 1 key(s) would be removed. Re-run with --apply "
            "to persist.\n");
  // Neither the definition nor the preview has written anything: even the catalog's directory is
  // still missing.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/i18n"));

  // The stream accumulates over runs, so it is emptied before the next exact comparison.
  outside_.out.str("");
  ASSERT_THAT(Prune({"--keep=generated.a", "--apply"}), IsOk());
  EXPECT_EQ(outside_.out.str(), "prune: generated.b\nPruned 1 translation key(s).\n");
  const std::string written = ReadFile("i18n/messages.json");
  EXPECT_THAT(written, HasSubstr("\"generated.a\""));
  EXPECT_THAT(written, Not(HasSubstr("\"generated.b\"")));
  // Two keys survive for different reasons: generated.a is named by --keep, other.c lies outside
  // the prefix.
  EXPECT_EQ(ReadFile("i18n/messages.en.json"),
            "{\n  \"generated.a\": \"A\",\n  \"other.c\": \"C\"\n}\n");
  // Counts by suffix, so the test does not depend on the full name of the state file; each match
  // adds 1.
  int states = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/i18n")) {
    states += e.path().string().ends_with(".state.json");
  }
  EXPECT_EQ(states, 1);

  // With generated.b gone and generated.a kept, both modes take the early return and print the
  // same line.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--keep=generated.a"},
        std::vector<std::string>{"--keep=generated.a", "--apply"}}) {
    outside_.out.str("");
    ASSERT_THAT(Prune(extra), IsOk());
    EXPECT_EQ(outside_.out.str(), "No translation keys to prune.\n");
  }
}

TEST_F(PruneCommandTest, Refusals) {
  EXPECT_THAT(RunWords({"translate:prune", "--catalog=m.json"}),
              ErrorIs("translate:prune requires --catalog and --prefix"));
  EXPECT_THAT(RunWords({"translate:prune", "--prefix=g."}),
              ErrorIs("translate:prune requires --catalog and --prefix"));
  EXPECT_THAT(RunWords({"translate:prune", "--catalog=../m.json", "--prefix=g."}),
              ErrorIs("path \"../m.json\" must be within the current working directory"));
  // An unclosed brace is not valid JSON, so this catalog passes the path check and fails when the
  // registry reads it.
  WriteFile("bad.json", "{");
  EXPECT_THAT(RunWords({"translate:prune", "--catalog=" + dir_ + "/bad.json", "--prefix=g."}),
              ErrorContains("parse translation catalog"));
}

}  // namespace
}  // namespace vorn::translatec
