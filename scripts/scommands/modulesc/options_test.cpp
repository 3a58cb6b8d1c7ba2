/*
 * Table-driven checks of the two parsers that take the global switches off the front of a command
 * line, and of the context that carries the parsed values onward. Each parser row gives the
 * arguments and then either the values taken off with the arguments left over, or the exact error
 * text. The context test starts from a background context, layers both values onto it and reads
 * them back.
 */
#include "scripts/scommands/modulesc/options.h"

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::modulesc {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::W;

TEST(ParseWorkspaceOption, OnlyTheFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string want_workspace;
    std::vector<std::string> want_rest;
    std::string want_error;  // empty: success
  } cases[] = {
      {W({"--workspace=/w/ws.json", "gen"}), "/w/ws.json", W({"gen"}), ""},
      {W({"--workspace=/w/../x//ws.json"}), "/w/../x//ws.json", {}, ""},
      {W({"gen", "--workspace=/w.json"}), "", W({"gen", "--workspace=/w.json"}), ""},
      {W({"--workspace", "/w.json"}), "", W({"--workspace", "/w.json"}), ""},
      {{}, "", {}, ""},
      {W({"--workspace="}), "", {}, "--workspace must name an absolute workspace file"},
      {W({"--workspace=ws.json", "gen"}), "", {}, "--workspace must name an absolute workspace file"},
      {W({"--workspace=./ws.json"}), "", {}, "--workspace must name an absolute workspace file"},
  };
  // SCOPED_TRACE adds the arguments of the row to a failure message, since all rows share the same
  // assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto got = ParseWorkspaceOption(c.args);
    // A row with an error text is compared by that text alone, so its other expected fields stay
    // empty and are not looked at.
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->workspace, c.want_workspace);
    EXPECT_EQ(got->rest, c.want_rest);
  }
}

TEST(ParseModuleOptions, LeadingSwitchesInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    Options want;
    std::vector<std::string> want_rest;
    std::string want_error;  // empty: success
  } cases[] = {
      {W({"gen"}), {}, W({"gen"}), ""},
      {W({"--frozen-modules", "gen"}), {.Frozen = true}, W({"gen"}), ""},
      // The last directory wins and is cleaned.
      {W({"--module-dir=/a", "--frozen-modules", "--module-dir=/b//c/./", "gen", "--x"}),
       {.Dir = "/b/c", .Frozen = true}, W({"gen", "--x"}), ""},
      // Parsing stops at the first other argument, even one that looks like a switch.
      {W({"gen", "--frozen-modules"}), {}, W({"gen", "--frozen-modules"}), ""},
      {W({"--frozen-modules=true", "gen"}), {}, W({"--frozen-modules=true", "gen"}), ""},
      {W({"--module-dir", "/a"}), {}, W({"--module-dir", "/a"}), ""},
      {W({"--workspace=/w.json"}), {}, W({"--workspace=/w.json"}), ""},
      {{}, {}, {}, ""},
      {W({"--module-dir="}), {}, {}, "--module-dir must name an absolute directory"},
      {W({"--module-dir=/ok", "--module-dir=rel"}), {}, {},
       "--module-dir must name an absolute directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto got = ParseModuleOptions(c.args);
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      continue;
    }
    // This must be an ASSERT: the lines below dereference the result, which holds no value after a
    // failed parse. It ends the whole test, so later rows do not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->options, c.want);
    EXPECT_EQ(got->rest, c.want_rest);
  }
}

TEST(ModuleContext, OptionsAndWorkspaceTravelInTheContext) {
  const Context empty = Context::Background();
  EXPECT_EQ(OptionsFrom(empty), Options{});
  EXPECT_EQ(WorkspaceFrom(empty), "");
  // The workspace is layered over a context that already has options, so the checks below also
  // show that neither value hides the other.
  const Context ctx =
      WithWorkspace(WithOptions(empty, Options{.Dir = "/m", .Frozen = true}), "/w.json");
  // The outer parentheses are needed: without them the macro would split its arguments at the
  // comma between the braces.
  EXPECT_EQ(OptionsFrom(ctx), (Options{.Dir = "/m", .Frozen = true}));
  EXPECT_EQ(WorkspaceFrom(ctx), "/w.json");
  // A context derived for cancellation still has to give the values set on its parent.
  auto [child, cancel] = ctx.WithCancel();
  EXPECT_EQ(WorkspaceFrom(child), "/w.json");
}

}  // namespace
}  // namespace vorn::modulesc
