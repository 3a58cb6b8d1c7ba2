/*
 * Runs Read and Verify against real files in a temporary directory, through a file system opened
 * on the whole disk. The fixture lays out a project root and a sibling directory outside it, and
 * the tests write project.json from small JSON builders, then swap files, links and directories to
 * reach the different refusals. Refusals with a fixed text go through ExpectRefused, while errors
 * of the file layer are matched by message, code or identity. Several tests change the same tree
 * step by step, so the order of their statements matters.
 */
#include "scripts/sservices/projectscript/project.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/confined/errors.h"
#include "platform/fs/confined_file_system.h"
#include "scripts/sservices/projectscript/errors.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::projectscript {
namespace {

using vorn::testing::ErrorIs;
using vorn::testing::HasError;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;
using vorn::testing::WriteFile;

// The whole disk, as the program opens it.
std::unique_ptr<fs::FileSystem> OpenDisk() {
  // Opened on "/" because the tests pass absolute roots under the temporary directory; the project
  // root is confined by Read and Verify, not by this object.
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  VORN_CHECK(disk.has_value(), "cannot open /");
  return std::move(*disk);
}

// One script declaration as the file writes it.
std::string Declaration(std::string_view id, std::string_view more = "") {
  // `more` is pasted in before the closing brace and so must begin with a comma: Declaration("a",
  // R"(,"execution":"all")") ends in "herd/fix.vorn","execution":"all"}.
  return R"({"id":")" + std::string(id) + R"(","label":"Fix","path":"herd/fix.vorn")" +
         std::string(more) + "}";
}

// Wraps the entries in a file that also has a "browser" section and an "image" key, so the tests
// built on it also show that Read passes over keys it does not know.
std::string ProjectWith(const std::vector<std::string>& scripts) {
  std::string list;
  for (const std::string& s : scripts) list += (list.empty() ? "" : ",") + s;
  return R"({"browser":{"port":1},"ci":{"image":"x","scripts":[)" + list + "]}}";
}

// Each test gets a fresh root with a script file but no project.json; a test that does not call
// WriteProject therefore sees the missing-file error.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ + "/herd");
    std::filesystem::create_directories(outside_);
    WriteFile(root_ + "/herd/fix.vorn", "echo fix\n");
  }
  void WriteProject(std::string_view text) { WriteFile(root_ + "/herd/project.json", text); }

  // The error of Read or Verify must be `want` itself.
  template <class T>
  static void ExpectRefused(const Expected<T>& got, const Error& want) {
    // An ASSERT in a helper returns from the helper only, so the calling test goes on after a
    // failure here; it still keeps error() from being read on a value.
    ASSERT_FALSE(got.has_value()) << "wanted " << want.message();
    EXPECT_TRUE(got.error().Is(want)) << got.error().message();
    // Comparing the text as well catches context added to the error on its way up, which Is alone
    // might let through.
    EXPECT_EQ(got.error().message(), want.message());
  }

  // Declared first because root_ and outside_ are built from its path, and members are initialised
  // in declaration order.
  ScopedTempDir temp_dir_{"vorn-projectscript"};
  const std::string root_ = temp_dir_.path() + "/project";
  const std::string outside_ = temp_dir_.path() + "/outside";
  const std::unique_ptr<fs::FileSystem> disk_ = OpenDisk();
};

TEST_F(ProjectTest, ReadsTheDeclaredScriptsInFileOrder) {
  // The ids stand in the order b, a, c, so a result sorted by id would fail. The empty "values"
  // object of c is accepted, since only a declaration that really carries values is refused.
  WriteProject(ProjectWith({Declaration("b"), Declaration("a", R"(,"execution":"all")"),
                            Declaration("c", R"(,"values":{},"arguments":[)"
                                             R"({"name":"n","label":"N","type":"integer"}])")}));
  const Expected<std::vector<Script>> scripts = Read(*disk_, root_);
  ASSERT_TRUE(scripts.has_value()) << scripts.error().message();
  ASSERT_EQ(scripts->size(), 3u);
  // The whole struct is compared here, which shows that the absent execution became "once" and
  // that no other field was filled in.
  EXPECT_EQ((*scripts)[0], (Script{.id = "b", .label = "Fix", .path = "herd/fix.vorn",
                                   .execution = "once"}));
  EXPECT_EQ((*scripts)[1].id, "a");
  EXPECT_EQ((*scripts)[1].execution, "all");
  EXPECT_EQ((*scripts)[2].arguments,
            (std::vector<ScriptArgument>{{.name = "n", .label = "N", .type = "integer"}}));
}

TEST_F(ProjectTest, FilesDeclaringNoScripts) {
  // A null or absent member at each level, and even a bare null as the whole file, reads as an
  // empty list and not as a wrong shape.
  for (const char* text : {R"({})", R"({"browser":{}})", R"({"ci":{}})", R"({"ci":null})",
                           R"({"ci":{"scripts":null}})", R"({"ci":{"scripts":[]}})", "null"}) {
    SCOPED_TRACE(text);
    WriteProject(text);
    const Expected<std::vector<Script>> scripts = Read(*disk_, root_);
    ASSERT_TRUE(scripts.has_value()) << scripts.error().message();
    EXPECT_TRUE(scripts->empty());
  }
}

// `count` declarations with the ids s0, s1, ...
std::vector<std::string> Declarations(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Declaration("s" + std::to_string(i)));
  return out;
}

TEST_F(ProjectTest, FileBounds) {
  const std::string valid = ProjectWith({Declaration("a")});
  // Zero can serve as the marker because no accepted row in the table expects an empty list.
  constexpr std::size_t kRefused = 0;
  // The size rows pad a valid project with trailing spaces, which JSON allows, so the two differ
  // only in length: the one of exactly kMaxProjectFileBytes is read and the one a byte longer is
  // refused for its size alone. The 64 and 65 rows do the same for the number of scripts.
  const struct {
    const char* name;
    std::string text;
    std::size_t scripts;  // kRefused: "invalid project scripts"
  } cases[] = {
      {"exactly 1 MiB", valid + std::string(kMaxProjectFileBytes - valid.size(), ' '), 1},
      {"one byte more", valid + std::string(kMaxProjectFileBytes + 1 - valid.size(), ' '),
       kRefused},
      {"64 scripts", ProjectWith(Declarations(64)), 64},
      {"65 scripts", ProjectWith(Declarations(65)), kRefused},
      {"malformed JSON", R"({"ci":{"scripts":[)", kRefused},
      {"empty file", "", kRefused},
      {"two values", "{} {}", kRefused},
      {"not an object", "[]", kRefused},
      {"ci of the wrong kind", R"({"ci":[]})", kRefused},
      {"scripts of the wrong kind", R"({"ci":{"scripts":{}}})", kRefused},
      {"a member of the wrong kind", ProjectWith({R"({"id":"a","label":7})"}), kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProject(c.text);
    const Expected<std::vector<Script>> scripts = Read(*disk_, root_);
    if (c.scripts == kRefused) {
      ExpectRefused(scripts, ErrInvalidProjectScripts());
    } else {
      EXPECT_THAT(scripts, vorn::testing::HasValue(::testing::SizeIs(c.scripts)));
    }
  }
}

TEST_F(ProjectTest, EachScriptIsCheckedInFileOrder) {
  // Several rows hold two faults at once to pin the order of the checks. In "values before
  // validation" the id "A" is bad too, yet the values decide. In the last row the second script
  // repeats the id "a" and also sets an empty label, and the expected error is Validate's, so
  // validation comes before the duplicate check; the values of the third script are never reached.
  // A "min" given as a string fails earlier still, as JSON of the wrong kind, and so yields the
  // error for the whole file.
  const struct {
    const char* name;
    std::vector<std::string> scripts;
    // Points at the error object the accessor returns by reference, so the table holds no copies.
    const Error* want;
  } cases[] = {
      {"values in a declaration", {Declaration("a", R"(,"values":{"n":"1"})")},
       &ErrValuesBelongToInvocation()},
      {"repeated id", {Declaration("a"), Declaration("b"), Declaration("a")},
       &ErrDuplicateProjectScript()},
      {"invalid script", {Declaration("a", R"(,"execution":"twice")")},
       &ErrInvalidProjectScript()},
      {"invalid module path", {R"({"id":"a","label":"A","path":"@x.vorn"})"},
       &ErrInvalidModuleScript()},
      {"invalid argument",
       {Declaration("a", R"(,"arguments":[{"name":"n","label":"N","type":"integer","min":"1"}])")},
       &ErrInvalidProjectScripts()},
      {"invalid argument declaration",
       {Declaration("a", R"(,"arguments":[{"name":"n","label":"N","type":"integer","default":""}])")},
       &ErrInvalidProjectScriptArguments()},
      {"values before validation", {Declaration("A", R"(,"values":{"n":"1"})")},
       &ErrValuesBelongToInvocation()},
      {"the first bad script decides",
       {Declaration("a"), Declaration("a", R"(,"label":"")"), Declaration("b", R"(,"values":{"x":"y"})")},
       &ErrInvalidProjectScript()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteProject(ProjectWith(c.scripts));
    ExpectRefused(Read(*disk_, root_), *c.want);
  }
}

TEST_F(ProjectTest, FileErrorsPassThrough) {
  // SetUp creates the herd directory but no project.json, so the root resolves and it is the open
  // that fails; the call with "/none" below fails for want of the root itself.
  EXPECT_THAT(Read(*disk_, root_),
              ErrorIs("open " + root_ + "/herd/project.json: no such file or directory"));
  EXPECT_THAT(Read(*disk_, root_), HasError(ErrorCode::kNotFound));
  EXPECT_THAT(Read(*disk_, temp_dir_.path() + "/none"), HasError(ErrorCode::kNotFound));

  // A link that stays inside is followed; one that leads out is refused.
  WriteFile(root_ + "/herd/real.json", ProjectWith({Declaration("a")}));
  // A relative link target is taken from the directory of the link, so "real.json" means
  // herd/real.json.
  std::filesystem::create_symlink("real.json", root_ + "/herd/project.json");
  EXPECT_THAT(Read(*disk_, root_), vorn::testing::HasValue(::testing::SizeIs(1)));
  // The old link has to go first, since create_symlink fails when the name exists.
  std::filesystem::remove(root_ + "/herd/project.json");
  WriteFile(outside_ + "/project.json", ProjectWith({Declaration("a")}));
  std::filesystem::create_symlink(outside_ + "/project.json", root_ + "/herd/project.json");
  Expected<std::vector<Script>> refused = Read(*disk_, root_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(confined::ErrPathOutside())) << refused.error().message();

  // So is a herd directory that is a link out.
  std::filesystem::remove_all(root_ + "/herd");
  // remove_all deleted the project.json link but not its target, so outside_/project.json still
  // exists and is valid. The refusal below is therefore due to the directory link and not to a
  // missing file.
  std::filesystem::create_symlink(outside_, root_ + "/herd");
  refused = Read(*disk_, root_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(confined::ErrPathOutside())) << refused.error().message();
}

// The deployed declaration of the Verify tests, and an invocation of it.
constexpr std::string_view kDeployedArguments =
    R"(,"arguments":[{"name":"count","label":"Count","description":"","type":"integer",)"
    R"("required":true,"min":0},{"name":"word","label":"Word","type":"string","default":"x"}])";

// Matches kDeployedArguments field by field, apart from the empty description that only the JSON
// spells out. Only "count" is given a value; "word" can be left out because it is not required and
// has a default.
Script Invocation() {
  return Script{
      .arguments = {ScriptArgument{.name = "count",
                                   .label = "Count",
                                   .type = "integer",
                                   .required = true,
                                   .min = 0},
                    ScriptArgument{.name = "word",
                                   .label = "Word",
                                   .type = "string",
                                   .default_value = "x"}},
      .values = {{"count", "2"}},
      .id = "fix",
      .label = "Fix",
      .path = "herd/fix.vorn",
      .execution = "once",
  };
}

TEST_F(ProjectTest, VerifyComparesTheDeclaration) {
  // The matching script stands second, so Verify has to go past a declaration that differs before
  // it finds the right one.
  WriteProject(ProjectWith({Declaration("other"), Declaration("fix", kDeployedArguments)}));
  // Each row alters one aspect of a good invocation. The rows that expect ErrNotDeclared() stay
  // valid in themselves: with a max of 9, for example, the count of 2 is still in range, so only
  // the comparison can refuse them. The last three rows fail before any comparison, as with the
  // count of -1 under a min of 0.
  const struct {
    const char* name;
    std::function<void(Script&)> change;
    const Error* want;
  } cases[] = {
      {"the same declaration", [](Script&) {}, nullptr},
      {"other values", [](Script& s) { s.values = {{"count", "7"}, {"word", "y"}}; }, nullptr},
      {"another label", [](Script& s) { s.label = "Fix it"; }, &ErrNotDeclared()},
      {"another execution", [](Script& s) { s.execution = "all"; }, &ErrNotDeclared()},
      {"another id", [](Script& s) { s.id = "fix2"; }, &ErrNotDeclared()},
      {"no default", [](Script& s) { s.arguments[1].default_value.reset(); }, &ErrNotDeclared()},
      {"another default", [](Script& s) { s.arguments[1].default_value = "y"; },
       &ErrNotDeclared()},
      {"no min", [](Script& s) { s.arguments[0].min.reset(); }, &ErrNotDeclared()},
      {"a max", [](Script& s) { s.arguments[0].max = 9; }, &ErrNotDeclared()},
      {"a description", [](Script& s) { s.arguments[0].description = "d"; }, &ErrNotDeclared()},
      {"arguments swapped",
       [](Script& s) { std::swap(s.arguments[0], s.arguments[1]); }, &ErrNotDeclared()},
      {"invalid invocation", [](Script& s) { s.id = "Fix"; }, &ErrInvalidProjectScript()},
      {"bad values", [](Script& s) { s.values = {{"count", "-1"}}; },
       &ErrInvalidProjectScriptArguments()},
      {"undeclared value", [](Script& s) { s.values["nobody"] = "1"; },
       &ErrInvalidProjectScriptArguments()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's change does not carry over into the next.
    Script invocation = Invocation();
    c.change(invocation);
    const Status got = Verify(*disk_, root_, invocation);
    if (c.want == nullptr) {
      EXPECT_THAT(got, IsOk());
    } else {
      ExpectRefused(got, *c.want);
    }
  }
}

TEST_F(ProjectTest, VerifyTreatsMissingAndEmptyAlike) {
  // "arguments":[] and no list, "description":"" and none: the same declaration. An absent
  // execution is the "once" Read gives it.
  WriteProject(ProjectWith(
      {R"({"id":"fix","label":"Fix","path":"herd/fix.vorn","arguments":[]})",
       R"({"id":"arg","label":"Arg","path":"herd/fix.vorn","arguments":[)"
       R"({"name":"n","label":"N","description":"","type":"boolean","options":[],"required":false}]})"}));
  // The declared "arguments":[] must give the same compact JSON as a Script whose argument list
  // was never set.
  EXPECT_THAT(Verify(*disk_, root_, Script{.id = "fix", .label = "Fix", .path = "herd/fix.vorn",
                                           .execution = "once"}),
              IsOk());
  // Here the empty description, the empty options and "required":false are written out in the file
  // and left at their defaults in the invocation.
  EXPECT_THAT(Verify(*disk_, root_,
                     Script{.arguments = {{.name = "n", .label = "N", .type = "boolean"}},
                            .id = "arg",
                            .label = "Arg",
                            .path = "herd/fix.vorn",
                            .execution = "once"}),
              IsOk());
}

TEST_F(ProjectTest, VerifyLooksAtTheScriptFile) {
  const Script invocation = Invocation();
  const std::string script = root_ + "/herd/fix.vorn";
  WriteProject(ProjectWith({Declaration("fix", kDeployedArguments)}));
  // The unchanged tree must pass first; otherwise the refusals below could have some cause other
  // than the replaced file.
  ASSERT_THAT(Verify(*disk_, root_, invocation), IsOk());

  // A link to a regular file inside the root, a link leading out and a directory are no
  // regular file.
  std::filesystem::rename(script, root_ + "/herd/real.vorn");
  std::filesystem::create_symlink("real.vorn", script);
  // Refused although the target is a regular file inside the root: unlike project.json, the script
  // file may not itself be a link.
  ExpectRefused(Verify(*disk_, root_, invocation), ErrNotRegularFile());
  std::filesystem::remove(script);
  WriteFile(outside_ + "/fix.vorn", "echo outside\n");
  std::filesystem::create_symlink(outside_ + "/fix.vorn", script);
  // The error is the one for the file type and not ErrPathOutside(), because the directory "herd"
  // lies inside the root and the final link is looked at without being followed.
  ExpectRefused(Verify(*disk_, root_, invocation), ErrNotRegularFile());
  std::filesystem::remove(script);
  std::filesystem::create_directory(script);
  ExpectRefused(Verify(*disk_, root_, invocation), ErrNotRegularFile());
  std::filesystem::remove(script);

  // A missing file is the lookup's error.
  const Status missing = Verify(*disk_, root_, invocation);
  // The declaration still matches, so the missing script shows up as the error of the lstat and
  // not as ErrNotDeclared().
  EXPECT_THAT(missing, ErrorIs("lstat " + script + ": no such file or directory"));

  // A directory on the way that leads out is refused by the confinement.
  Script nested = invocation;
  // The path is part of the comparison, so it changes in the invocation and in the project file
  // alike; otherwise Verify would stop at ErrNotDeclared() before reaching the disk.
  nested.path = "jobs/fix.vorn";
  WriteProject(ProjectWith({R"({"id":"fix","label":"Fix","path":"jobs/fix.vorn")" +
                            std::string(kDeployedArguments) + "}"}));
  // outside_ still holds the fix.vorn written above, so the file would be found if the link were
  // followed.
  std::filesystem::create_symlink(outside_, root_ + "/jobs");
  const Status outside = Verify(*disk_, root_, nested);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Is(confined::ErrPathOutside())) << outside.error().message();
  // One that stays inside is followed.
  std::filesystem::remove(root_ + "/jobs");
  std::filesystem::create_symlink("herd", root_ + "/jobs");
  // The script was removed earlier in this test and must exist again, now reached as jobs/fix.vorn
  // through the link to herd.
  WriteFile(root_ + "/herd/fix.vorn", "echo fix\n");
  EXPECT_THAT(Verify(*disk_, root_, nested), IsOk());
}

TEST_F(ProjectTest, VerifyAcceptsAModuleScriptWithoutLookingItUp) {
  // Nothing named "@tools" is created under the root, so a lookup of this path would fail and
  // Verify could not return Ok.
  WriteProject(ProjectWith({R"({"id":"fix","label":"Fix","path":"@tools/jobs/fix.vorn"})"}));
  EXPECT_THAT(Verify(*disk_, root_, Script{.id = "fix", .label = "Fix",
                                           .path = "@tools/jobs/fix.vorn", .execution = "once"}),
              IsOk());
}

TEST_F(ProjectTest, VerifyPassesReadErrorsThrough) {
  EXPECT_THAT(Verify(*disk_, root_, Invocation()),
              ErrorIs("open " + root_ + "/herd/project.json: no such file or directory"));
  WriteProject("{");
  ExpectRefused(Verify(*disk_, root_, Invocation()), ErrInvalidProjectScripts());
  // The invocation is judged before the project is read.
  Script bad = Invocation();
  bad.path = "@x";
  // The root does not exist either, so reading the project first would give a not-found error in
  // place of this one.
  ExpectRefused(Verify(*disk_, temp_dir_.path() + "/none", bad), ErrInvalidModuleScript());
}

}  // namespace
}  // namespace vorn::projectscript
