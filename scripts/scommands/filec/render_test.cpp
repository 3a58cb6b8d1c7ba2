/*
 * Drives file:render as a user would, by passing whole command lines to the fixture's terminal,
 * and then looks at what is left on disk. The constructor registers the commands and writes a
 * template and a data file that several tests share. The tests cover the written text and its
 * mode, which source of a value wins, and the refusals. Failing runs must leave an existing output
 * as it was and create no new one. The last test reads the help text without running the command.
 */
#include "scripts/scommands/filec/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "scripts/scommands/filec/register.h"
#include "testing/expected_matchers.h"

namespace vorn::filec {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

class RenderTest : public terminal::testing::TerminalFixture {
 protected:
  // Commands must be registered before any RunWords call. The template needs both name and cfg, so
  // a run that leaves one out cannot succeed with it.
  RenderTest() {
    RegisterCommands(*terminal_, outside_.outside());
    WriteFile("t.tmpl", "Hello {{.name}} {{.cfg.port}} {{json .cfg}}");
    WriteFile("cfg.json", R"({"port": 1.50, "b": "<x>"})");
  }
  // Returns 0 when the file cannot be looked at, so a missing output shows up as a wrong mode. The
  // mask drops the file type bits and keeps only the permissions.
  unsigned ModeOf(const std::string& rel) const {
    struct stat st {};
    if (::stat((dir_ + "/" + rel).c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }
  // Follows symbolic links, so a link whose target is gone counts as absent.
  bool Exists(const std::string& rel) const { return std::filesystem::exists(dir_ + "/" + rel); }
};

TEST_F(RenderTest, RendersDataAndVariablesIntoTheOutput) {
  ASSERT_THAT(RunWords({"file:render", "--template=t.tmpl", "--data=cfg=cfg.json",
                        "--var=name=World", "--out=out/hello.txt"}),
              IsOk());
  EXPECT_EQ(ReadFile("out/hello.txt"), R"(Hello World 1.50 {"b":"\u003cx\u003e","port":1.50})");
  EXPECT_EQ(ModeOf("out/hello.txt"), 0644u);
  // The second run meets the file left by the first, so it shows that --mode also applies when an
  // output is replaced, not only when it is new.
  ASSERT_THAT(RunWords({"file:render", "--template=t.tmpl", "--data=cfg=cfg.json",
                        "--var=name=World", "--out=out/hello.txt", "--mode=0600"}),
              IsOk());
  EXPECT_EQ(ModeOf("out/hello.txt"), 0600u);
}

// A variable wins over a variable file, which wins over data; the value is everything after
// the first "="; a variable file is trimmed; the first of two JSON values is used.
TEST_F(RenderTest, LaterSourcesWinAndValuesKeepTheirEquals) {
  WriteFile("p.tmpl", "{{.a}}|{{.b}}|{{.c}}|{{.d}}");
  WriteFile("two.json", "1 2");
  WriteFile("v.txt", "  from file \n");
  // Traced by key: a takes 1, the first value in two.json; b gets 1 from the data and then the
  // trimmed file text; c gets the file text and then x=y; d is set to the empty text, which is
  // allowed and prints nothing after the last bar.
  ASSERT_THAT(RunWords({"file:render", "--template=p.tmpl", "--out=o.txt", "--data=a=two.json",
                        "--data=b=two.json", "--var-file=b=v.txt", "--var-file=c=v.txt",
                        "--var=c=x=y", "--var=d="}),
              IsOk());
  EXPECT_EQ(ReadFile("o.txt"), "1|from file|x=y|");
}

// The second row has no missing key at all, only the literal text <no value>, and is still
// refused: the check goes by what was printed, so a template cannot output that text on purpose.
TEST_F(RenderTest, MissingValuesFailAndWriteNothing) {
  // Known old content lets the failing rows prove that the output was left untouched, which a
  // check for absence could not show.
  WriteFile("o.txt", "old");
  const struct {
    std::string text;
    std::string error;  // empty: renders
    std::string want;
  } kCases[] = {
      {"{{.missing}}", "render m.tmpl: the template printed a missing value; use default or required"},
      {"literal <no value>", "render m.tmpl: the template printed a missing value"},
      {R"({{default "x" .missing}})", "", "x"},
      {R"({{if .missing}}set{{else}}unset{{end}})", "", "unset"},
      {R"({{required "name" .name}})", "", "World"},
      {R"({{required "other" .other}})", "render m.tmpl: template: m.tmpl:1:2: executing \"m.tmpl\" at <required \"other\" .other>: "
       "error calling required: other is required"},
      {"{{.name", "parse template m.tmpl: template: m.tmpl:1: unclosed action"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    WriteFile("m.tmpl", c.text);
    const Status status =
        RunWords({"file:render", "--template=m.tmpl", "--var=name=World", "--out=o.txt"});
    if (c.error.empty()) {
      // Ends the whole test on failure, so the remaining rows are not run.
      ASSERT_THAT(status, IsOk());
      EXPECT_EQ(ReadFile("o.txt"), c.want);
      // Puts the old content back after a successful row. Without this the next failing row would
      // find the rendered text, such as x, and its comparison with old would fail.
      WriteFile("o.txt", "old");
    } else {
      EXPECT_THAT(status, ErrorContains(c.error));
      EXPECT_EQ(ReadFile("o.txt"), "old");
    }
  }
}

// The shared template would also fail for want of name or cfg, so the message is what proves that
// the intended check refused the row. For --out, a/../.. is refused because it resolves to the
// parent directory. For --mode, 0800 has a digit that is not octal, while the long row of sevens
// is valid octal but far too large.
TEST_F(RenderTest, RefusesBadInput) {
  // A file of no bytes is invalid JSON, not null or an empty object.
  WriteFile("empty.json", "");
  WriteFile("bad.json", "{");
  const struct {
    std::vector<std::string> words;
    std::string error;
  } kCases[] = {
      {{"file:render", "--template=t.tmpl", "--out=o", "word"},
       "file:render does not accept positional arguments"},
      {{"file:render", "--out=o"}, "file:render requires --template and --out"},
      {{"file:render", "--template=t.tmpl"}, "file:render requires --template and --out"},
      {{"file:render", "--template=t.tmpl", "--out=../x"},
       "--out: \"../x\" must be a path inside the project"},
      {{"file:render", "--template=t.tmpl", "--out=/abs"},
       "--out: \"/abs\" must be a path inside the project"},
      {{"file:render", "--template=t.tmpl", "--out=."},
       "--out: \".\" must be a path inside the project"},
      {{"file:render", "--template=t.tmpl", "--out=a/../.."},
       "--out: \"a/../..\" must be a path inside the project"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--mode=0800"},
       "--mode must be an octal file mode"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--mode=x"},
       "--mode must be an octal file mode"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--mode=077777777777"},
       "--mode must be an octal file mode"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--var=1x=y"},
       "\"1x=y\" must be NAME=VALUE with an identifier name"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--var==y"},
       "\"=y\" must be NAME=VALUE with an identifier name"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--var=novalue"},
       "\"novalue\" must be NAME=VALUE with an identifier name"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--data=a-b=f"},
       "\"a-b=f\" must be NAME=VALUE with an identifier name"},
      // --data is checked before --var.
      {{"file:render", "--template=t.tmpl", "--out=o", "--var=1=a", "--data=2=b"},
       "\"2=b\" must be NAME=VALUE"},
      {{"file:render", "--template=t.tmpl", "--out=o", "--data=cfg=empty.json"},
       "--data cfg: invalid JSON: "},
      {{"file:render", "--template=t.tmpl", "--out=o", "--data=cfg=bad.json"},
       "--data cfg: invalid JSON: "},
      {{"file:render", "--template=t.tmpl", "--out=o", "--data=cfg=none.json"},
       "--data cfg: "},
      {{"file:render", "--template=t.tmpl", "--out=o", "--var-file=v=none.txt"},
       "--var-file v: "},
      {{"file:render", "--template=../t.tmpl", "--out=o"},
       "read template: path \"../t.tmpl\" must be within the current working directory"},
      {{"file:render", "--template=none.tmpl", "--out=o"}, "read template: "},
  };
  for (const auto& c : kCases) {
    // The last word is often the refused one, but rows about the template end in --out=o and so
    // share the same trace.
    SCOPED_TRACE(c.words.back());
    EXPECT_THAT(RunWords(c.words), ErrorContains(c.error));
  }
  // One check after the loop is enough, because a file written by any row naming o would still be
  // there.
  EXPECT_FALSE(Exists("o"));
}

TEST_F(RenderTest, AcceptsAPathThatStaysInside) {
  ASSERT_THAT(RunWords({"file:render", "--template=@/t.tmpl", "--data=cfg=cfg.json",
                        "--var=name=X", "--out=a/../b.txt"}),
              IsOk());
  EXPECT_EQ(ReadFile("b.txt"), R"(Hello X 1.50 {"b":"\u003cx\u003e","port":1.50})");
}

TEST_F(RenderTest, HelpNamesTheLanguageAndTheFunctions) {
  const std::string doc = RenderCommand().Doc();
  EXPECT_THAT(doc, ::testing::StartsWith("\nCommand: file:render\nDescription: Render a text "
                                         "template with JSON data into a project file\n"));
  EXPECT_THAT(doc, ::testing::HasSubstr("  --var-file"));
  EXPECT_THAT(doc, ::testing::HasSubstr("text/template"));
  // The function list is checked by its beginning and its end, so a function added last, or a
  // different line break after trimPrefix, needs a change here.
  EXPECT_THAT(doc, ::testing::HasSubstr("Functions: join, split, lower, upper, trim, trimPrefix,"));
  EXPECT_THAT(doc, ::testing::HasSubstr("list, dict, pluck.\n"));
}

}  // namespace
}  // namespace vorn::filec
