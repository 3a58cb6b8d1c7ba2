/*
 * Checks the decoder of the workspace file and the path rule for its entries, each with a table of
 * cases. The decoder is compared by whole records and exact error texts; the path rule runs on a
 * real directory tree with links. The demand for version 1 belongs to Registry::ApplyWorkspace, so
 * other versions decode without error here.
 */
#include "scripts/scommands/modulesc/workspace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::modulesc {
namespace {

using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::ScopedTempDir;

// Two cases hold both an unknown field and a version of the wrong type, in opposite orders, and
// the error follows the order in the text. In the folding case "a" is first "x" and then "z", so
// the merged map holds a=z and b=y.
TEST(ParseWorkspaceFile, DecodesAsGoDoes) {
  struct Case {
    std::string text;
    WorkspaceFile want;
    std::string want_error;  // empty: success
  } cases[] = {
      {R"({"version":1,"modules":{"shop":"mods/shop"},"projects":{"app":"app"}})",
       {.version = 1, .modules = {{"shop", "mods/shop"}}, .projects = {{"app", "app"}}}},
      // Member names fold; the last of repeated members wins, a repeated object adds to the
      // earlier one, null empties it.
      {R"({"VERSION":2,"Version":1,"Modules":{"a":"x"},"modules":{"b":"y","a":"z"}})",
       {.version = 1, .modules = {{"a", "z"}, {"b", "y"}}}},
      {R"({"version":1,"projects":{"a":"x"},"projects":null})", {.version = 1}},
      {R"({"version":null,"modules":null,"projects":{"p":null}})", {.projects = {{"p", ""}}}},
      // A missing version reads 0; only the first value is read.
      {R"({"projects":{}})", {}},
      {R"({"version":1} trailing {)", {.version = 1}},
      {"null", {}},
      {"", {}, "EOF"},
      {"  \n", {}, "EOF"},
      {R"({"version":1,)", {}, "unexpected EOF"},
      {R"({"version":x})", {}, "invalid character 'x' looking for beginning of value"},
      {R"({"version":1,"extra":true})", {}, R"(json: unknown field "extra")"},
      {R"({"extra":true,"version":"1"})", {}, R"(json: unknown field "extra")"},
      {R"({"version":"1","extra":true})",
       {},
       "json: cannot unmarshal string into Go struct field workspaceFile.version of type int"},
      {R"({"version":1.0})",
       {},
       "json: cannot unmarshal number 1.0 into Go struct field workspaceFile.version of type int"},
      {R"({"modules":["a"]})",
       {},
       "json: cannot unmarshal array into Go struct field workspaceFile.modules of type "
       "map[string]string"},
      {R"({"projects":{"a":1}})",
       {},
       "json: cannot unmarshal number into Go struct field workspaceFile.projects of type string"},
      {"[1]", {}, "json: cannot unmarshal array into Go value of type modulesc.workspaceFile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseWorkspaceFile(c.text);
    if (!c.want_error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.want_error));
      // A failing case has no record to compare, so `want` is left empty there and not looked at.
      continue;
    }
    // Stops the test on an error, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(WorkspaceChild, StaysInsideTheWorkspace) {
  const ScopedTempDir temp("vorn-workspace");
  // The workspace is one level below the temporary directory, which leaves room for a sibling that
  // lies outside it and is removed with it.
  const std::string ws = temp.path() + "/ws";
  std::filesystem::create_directories(ws + "/mods/shop");
  std::filesystem::create_directories(temp.path() + "/outside");
  // A relative link target counts from the link's own directory, so this one leads to
  // ws/mods/shop.
  std::filesystem::create_directory_symlink("mods/shop", ws + "/inner");
  // The name "away" has no ".." in it, so only following the link can show that it leaves the
  // workspace.
  std::filesystem::create_directory_symlink(temp.path() + "/outside", ws + "/away");
  const auto disk = terminal::testing::OpenDisk();
  // For a success `want` is appended to ws; for a failure it is the whole error. Neither is empty,
  // so a flag tells them apart.
  struct Case {
    std::string path;
    std::string want;  // below ws, or the error
    bool fails = false;
  } cases[] = {
      {"mods/shop", "/mods/shop"},
      {"./mods//shop/", "/mods/shop"},
      {"inner", "/mods/shop"},  // resolved
      {"mods/../mods/shop", "/mods/shop"},
      {"", "path must be a non-empty relative path", true},
      {"/abs", "path must be a non-empty relative path", true},
      {"..", "path \"..\" escapes the workspace", true},
      {"mods/../../x", "path \"mods/../../x\" escapes the workspace", true},
      {"away", "path \"away\" escapes the workspace through a symlink", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = WorkspaceChild(*disk, ws, c.path);
    if (c.fails) {
      EXPECT_THAT(got, ErrorIs(c.want));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, ws + c.want);
    }
  }
  // Only the end of the message is compared, since this error comes from resolving the path and
  // not from the workspace rules.
  EXPECT_THAT(WorkspaceChild(*disk, ws, "missing"),
              ErrorContains("missing: no such file or directory"));
}

}  // namespace
}  // namespace vorn::modulesc
