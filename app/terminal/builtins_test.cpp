/*
 * Checks the built-in commands through whole terminals: which are registered, how help lists them,
 * what their help and usage texts say, and how an untrusted context limits them. Terminals are
 * built with NewTerminal and driven with RunCommand, so registration, decoding and policy are
 * tested together. Help and usage output is gathered into one transcript and compared with a
 * golden file.
 */
#include "app/terminal/builtins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/help.h"
#include "app/terminal/terminal.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::W;

// Compared element by element with CommandNames, so a new built-in must be inserted at its place
// in byte order.
const std::vector<std::string> kBuiltins = {"args:allow", "data:load",  "flow:for",
                                            "flow:if",    "flow:retry", "flow:try",
                                            "run:lock",   "run:scope",  "terminal"};

TEST(Builtins, EveryFullTerminalCarriesThemAndNoDeclarationTerminal) {
  std::ostringstream out;
  auto full = NewTerminal(TerminalParams{
      .AppDef = {.Terminal = {"VORN"}}, .Stdout = &out, .Outside = &testing::RealOutside()});
  EXPECT_EQ(full->CommandNames(), kBuiltins);
  for (const std::string& name : kBuiltins) {
    SCOPED_TRACE(name);
    const auto command = full->FindCommand(name);
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->ShortDesc().empty());
  }
  auto declarations = NewDeclarationTerminal(TerminalParams{.Stdout = &out});
  EXPECT_TRUE(declarations->CommandNames().empty());
}

TEST(Builtins, HelpListsThem) {
  auto commands = std::make_shared<CommandMap>();
  // Building the terminal registers the built-ins in the shared `commands` map, which the help
  // command below then reads. The terminal must therefore be created before the list is made.
  auto terminal =
      NewTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}},
                                  .Commands = commands,
                                  .Outside = &testing::RealOutside()});
  const std::string list = HelpCommand({}, commands).ListText();
  for (const char* line :
       {"  flow:if      Run one conditional script block\n",
        "  run:lock     Execute a guarded Vorn block\n",
        "  terminal     Run commands interactively until 'close', 'exit', or EOF\n"}) {
    EXPECT_NE(list.find(line), std::string::npos) << line;
  }
}

// What the command line WORDS prints on standard output, or the error it fails with, after a
// "$ WORDS..." line.
std::string Transcript(Terminal& terminal, const std::vector<std::string>& words) {
  std::string text = "$";
  for (const std::string& word : words) text.append(" ").append(word);
  text += "\n";
  ::testing::internal::CaptureStdout();
  // Only the process's standard output is captured here; text sent to the stream given as .Stdout
  // does not reach the transcript. The capture has to be ended before the next one starts, so
  // nothing may return between the two calls.
  const Status status = terminal.RunCommand(Context::Background(), words);
  text += ::testing::internal::GetCapturedStdout();
  if (!status) text += "error: " + status.error().message() + "\n";
  return text;
}

// Every built-in's help text, and the usage listing of the options it declares (what an
// undeclared option fails with): the reviewed file testdata/builtins/help.golden.
TEST(Builtins, HelpAndDeclaredOptionsMatchTheReviewedListing) {
  std::ostringstream out;
  auto terminal = NewTerminal(TerminalParams{
      .AppDef = {.Terminal = {"VORN"}}, .Stdout = &out, .Outside = &testing::RealOutside()});
  std::string transcript = Transcript(*terminal, W({"help"}));
  // The names come from the terminal itself, so registering another built-in changes the
  // transcript and the golden file has to follow.
  for (const std::string& name : terminal->CommandNames()) {
    transcript += Transcript(*terminal, {"help", name});
    transcript += Transcript(*terminal, {name, "--undeclared"});
  }
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "builtins",
                              "help.golden", transcript);
}

TEST(Builtins, UntrustedPolicyRefusesTheGuardedOnes) {
  std::ostringstream out;
  auto terminal = NewTerminal(TerminalParams{
      .AppDef = {.Terminal = {"VORN"}}, .Stdout = &out, .Outside = &testing::RealOutside()});
  // The predicate returns true for a command that may run, so these three names are the refused
  // ones.
  const Context untrusted = WithUntrusted(Context::Background(), [](std::string_view name) {
    return name != "flow:try" && name != "run:lock" && name != "terminal";
  });
  for (const char* name : {"flow:try", "run:lock", "terminal"}) {
    SCOPED_TRACE(name);
    // All three commands get the same options, and the expected error is the policy's refusal
    // rather than a complaint about an option.
    EXPECT_THAT(
        terminal->RunCommand(untrusted, std::vector<std::string>{name, "--body=x", "--path=l"}),
        ErrorIs(std::string("command \"") + name + "\" is not allowed in untrusted mode"));
  }
  // Nested blocks still run when their commands are allowed. run:scope sets A, so the env-set test
  // holds and the --else block is skipped; if A did not reach the inner block, "nosuch" would run
  // and fail.
  EXPECT_TRUE(terminal->RunCommand(
      untrusted, std::vector<std::string>{"run:scope", "--env=A=1",
                                          "--body=flow:if --test=env-set --name=A --else=nosuch"}));
}

}  // namespace
}  // namespace vorn::terminal
