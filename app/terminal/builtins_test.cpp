#include "app/terminal/builtins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string_view>

#include "app/terminal/help.h"
#include "app/terminal/terminal.h"
#include "app/terminal/untrusted.h"
#include "testing/expected_matchers.h"

namespace vorn::terminal {
namespace {

using vorn::testing::ErrorIs;

const std::vector<std::string> kBuiltins = {"args:allow", "data:load",  "flow:for",
                                            "flow:if",    "flow:retry", "flow:try",
                                            "run:lock",   "run:scope",  "terminal"};

TEST(Builtins, EveryFullTerminalCarriesThemAndNoDeclarationTerminal) {
  std::ostringstream out;
  auto full = NewTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}}, .Stdout = &out});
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
  auto terminal =
      NewTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}}, .Commands = commands});
  const std::string list = HelpCommand({}, commands).ListText();
  for (const char* line :
       {"  flow:if      Run one conditional script block\n",
        "  run:lock     Execute a guarded Vorn block\n",
        "  terminal     Run commands interactively until 'close', 'exit', or EOF\n"}) {
    EXPECT_NE(list.find(line), std::string::npos) << line;
  }
}

// The option entries of a decoder's usage listing: option name to the first line of its
// description (the line after the option's own line, white space trimmed).
std::map<std::string, std::string> UsageEntries(std::string_view usage) {
  std::map<std::string, std::string> entries;
  std::size_t at = 0;
  while ((at = usage.find("\n  -", at)) != std::string_view::npos) {
    const std::size_t name_start = at + 4;
    const std::size_t line_end = std::min(usage.find('\n', name_start), usage.size());
    const std::size_t name_end = std::min(usage.find(' ', name_start), line_end);
    const std::size_t next_end = std::min(usage.find('\n', line_end + 1), usage.size());
    std::string_view description =
        line_end < usage.size() ? usage.substr(line_end + 1, next_end - line_end - 1) : "";
    while (!description.empty() && (description.front() == ' ' || description.front() == '\t')) {
      description.remove_prefix(1);
    }
    entries[std::string(usage.substr(name_start, name_end - name_start))] = description;
    at = line_end;
  }
  return entries;
}

TEST(Builtins, DeclareExactlyTheirOptionsWithTheirDescriptions) {
  struct Case {
    std::string command;
    std::map<std::string, std::string> options;  // name to description
  };
  const Case cases[] = {
      {"flow:if",
       {{"test", "eq, ne, exists, env-set or arg-set"},
        {"left", "left comparison value"},
        {"right", "right comparison value"},
        {"path", "project-relative path for exists"},
        {"name", "environment name for env-set or script argument for arg-set"},
        {"then", "script executed when true"},
        {"else", "script executed when false"}}},
      {"flow:for",
       {{"var", "iteration variable"},
        {"items", "JSON array of strings or objects"},
        {"body", "nested Vorn script"}}},
      {"run:scope",
       {{"env", "repeatable NAME=value override"},
        {"env-file", "project-relative dotenv file"},
        {"env-prefix", "repeatable name prefix selected from --env-file"},
        {"body", "nested Vorn script"}}},
      {"flow:retry",
       {{"attempts", "maximum attempts, required"},
        {"delay", "delay between attempts"},
        {"body", "nested Vorn script"}}},
      {"flow:try",
       {{"body", "Vorn block"},
        {"catch", "failure cleanup"},
        {"finally", "unconditional cleanup"}}},
      {"run:lock",
       {{"body", "Vorn block"},
        {"path", "project-relative lock file"},
        {"timeout", "maximum lock wait"}}},
      {"args:allow", {{"flags", "options without values"}, {"values", "options requiring values"}}},
      {"data:load",
       {{"file", "project-relative data file, may use @module/"},
        {"as", "variable name prefix"},
        {"format", "json or text"}}},
      {"terminal", {{"strict", "stop the terminal session on command error (default true)"}}},
  };
  std::ostringstream out;
  auto terminal = NewTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}}, .Stdout = &out});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // An undeclared option fails with the usage listing of every declared one.
    const Status result = terminal->RunCommand(Context::Background(),
                                               std::vector<std::string>{c.command, "--undeclared"});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("Usage of " + c.command), std::string::npos)
        << result.error().message();
    EXPECT_EQ(UsageEntries(result.error().message()), c.options) << result.error().message();
  }
}

TEST(Builtins, UntrustedPolicyRefusesTheGuardedOnes) {
  std::ostringstream out;
  auto terminal = NewTerminal(TerminalParams{.AppDef = {.Terminal = {"VORN"}}, .Stdout = &out});
  const Context untrusted = WithUntrusted(Context::Background(), [](std::string_view name) {
    return name != "flow:try" && name != "run:lock" && name != "terminal";
  });
  for (const char* name : {"flow:try", "run:lock", "terminal"}) {
    SCOPED_TRACE(name);
    EXPECT_THAT(
        terminal->RunCommand(untrusted, std::vector<std::string>{name, "--body=x", "--path=l"}),
        ErrorIs(std::string("command \"") + name + "\" is not allowed in untrusted mode"));
  }
  EXPECT_TRUE(terminal->RunCommand(
      untrusted, std::vector<std::string>{"run:scope", "--env=A=1",
                                          "--body=flow:if --test=env-set --name=A --else=nosuch"}));
}

}  // namespace
}  // namespace vorn::terminal
