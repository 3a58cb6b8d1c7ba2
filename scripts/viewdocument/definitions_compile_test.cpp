/*
 * Checks how vorn texts with imports, definitions and uses are compiled to plain declarations, and
 * how the catalogue functions apply the same step. Small builders assemble the vorn text,
 * MemoryReader serves imports from a map, and CompileDefinitions, often through Compiled, returns
 * either the finished text or an error. Many tests walk a table of cases and compare the output or
 * the message. The expected line numbers in those messages follow from the exact line layout the
 * builders produce, so changing a builder moves them. Tests share no mutable state, and those that
 * need real files open the test data directory or a temporary one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/method_files.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

using Files = std::map<std::string, std::string, std::less<>>;

// A reader over `files` that counts the reads of each path in `reads` (when given).
SourceReader MemoryReader(Files files, std::map<std::string, int>* reads = nullptr) {
  // The closure keeps its own copy of the map, so a test that edits its map afterwards must build
  // a new reader to see the change. The counter is a bare pointer and has to outlive the reader.
  return [files = std::move(files), reads](std::string_view path) -> Expected<std::string> {
    // Counting comes before the lookup, so a read of a missing path is counted too.
    if (reads != nullptr) ++(*reads)[std::string(path)];
    // The map's transparent comparator lets find take the string_view directly; with plain
    // std::less a std::string would have to be built first.
    const auto found = files.find(path);
    if (found == files.end()) return FailInvalid("no file {}", path);
    return found->second;
  };
}

// `text` as the value of an option: a heredoc under `marker`.
std::string Block(std::string_view marker, std::string_view text) {
  // The text is not escaped, so it must not contain a line equal to the marker; that is why nested
  // blocks use different markers. An empty text still takes one blank line, and further options
  // may follow the closing marker on its line. Block("B", "x") gives three lines: <<B, then x,
  // then B.
  return fmt::format("<<{}\n{}\n{}", marker, text, marker);
}

// Wraps a body as the single view:add that CompileDefinitions asks for when its last argument is
// true. The body may not hold a line reading BODY, since that would close the heredoc early.
std::string ViewOf(std::string_view body) {
  return fmt::format("view:add --id=v --format=portable --body={}\n", Block("BODY", body));
}

// A condition:define `name` with one parameter of `kind` (and `type`) and `body`.
std::string Condition(std::string_view name, std::string_view parameters, std::string_view body) {
  return fmt::format("condition:define --name={} --parameters={} --body={}", name,
                     Block("PARAMS", parameters), Block("DEF", body));
}

// Takes three lines when there is one argument or none, because an empty argument list still
// leaves a blank line. A definition whose whole body is such a use is then seven lines long.
std::string Use(std::string_view name, std::string_view arguments) {
  return fmt::format("condition:use --name={} --arguments={}", name, Block("ARGS", arguments));
}

// Returns a reference to one static, empty reader. The reference stays valid for the whole run, so
// it can serve as a default argument and its address can be kept in a table of cases. Compiling an
// import with it gives the invalid or unavailable message instead of a call.
const SourceReader& NoReader() {
  static const SourceReader none;
  return none;
}

// Compiles under the name L, which is why expected messages start with L, and passes false for the
// last argument, so the text need not be a single view:add. The import list is dropped; tests that
// look at it call CompileDefinitions themselves.
Expected<std::string> Compiled(std::string_view text, const SourceReader& reader = NoReader(),
                               const PortableCatalogue* catalogue = nullptr) {
  VORN_ASSIGN_OR_RETURN(CompiledDefinitions compiled,
                        CompileDefinitions(text, "L", reader, catalogue, false), "");
  return std::move(compiled.text);
}

// The compiled text, or the failure's message behind "error: ".
std::string TextOrError(const Expected<std::string>& compiled) {
  // Turning a failure into text lets EXPECT_EQ print the actual message when a case that should
  // compile does not. The prefix keeps an error from being mistaken for output.
  return compiled ? *compiled : "error: " + compiled.error().message();
}

// VORN_SOURCE_DIR has to be defined for the build, since it is joined here as a string that leads
// to the source tree.
std::filesystem::path Testdata() {
  return std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "definitions";
}

// Runs the whole path with real files: the file system is opened at the test data root, the reader
// goes through ReadContractFile, and the result is compared with a stored golden text. A
// deliberate change of output format has to update that golden file as well.
TEST(CompileDefinitions, WorkedCaseFromTheProjectOnDisk) {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> files =
      fs::ConfinedFileSystem::Open(Testdata().string());
  ASSERT_THAT(files, IsOk());
  // The first star unwraps the Expected and the second the unique_ptr, so this may run only after
  // the assertion above has passed. Capture is by reference, so files must stay alive as long as
  // the reader is used.
  const SourceReader reader = [&files](std::string_view path) {
    return ReadContractFile(**files, path);
  };
  const std::string source = vorn::testing::ReadFile(Testdata() / "herd/views/panel.vorn");
  const Expected<CompiledDefinitions> compiled =
      CompileDefinitions(source, "herd/views/panel.vorn", reader, nullptr, true);
  ASSERT_THAT(compiled, IsOk());
  vorn::testing::ExpectGolden(Testdata(), "panel_compiled.vorn", compiled->text);
  EXPECT_THAT(compiled->imports, ElementsAre("herd/shared/conds.vorn"));
  // These two checks hold independently of the golden file: a bound parameter became state.S with
  // the literal true, and no import line survived. Regenerating a wrong golden file would not hide
  // a failure here.
  EXPECT_NE(compiled->text.find("equals --from=\"state.S\" --value=\"true\""), std::string::npos);
  EXPECT_EQ(compiled->text.find("definitions:import"), std::string::npos);
  // A second run over the same input must give the same bytes, which would catch output that
  // depended on unordered iteration or on state kept between calls.
  const Expected<CompiledDefinitions> again =
      CompileDefinitions(source, "herd/views/panel.vorn", reader, nullptr, true);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->text, compiled->text);
}

TEST(CompileDefinitions, ReadsSharedFilesWithoutFollowingLinks) {
  vorn::testing::ScopedTempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "herd/shared");
  std::filesystem::create_directories(root / "elsewhere");
  std::filesystem::copy_file(Testdata() / "herd/shared/conds.vorn", root / "elsewhere/conds.vorn");
  // The link target is resolved from the directory of the link, so two steps up from herd/shared
  // lead to the temporary root and on to elsewhere/conds.vorn. The target exists and lies inside
  // the opened root, so the refusal below is due to the link itself and not to a missing or
  // outside file.
  std::filesystem::create_symlink("../../elsewhere/conds.vorn", root / "herd/shared/conds.vorn");
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> files =
      fs::ConfinedFileSystem::Open(root.string());
  ASSERT_THAT(files, IsOk());
  const SourceReader reader = [&files](std::string_view path) {
    return ReadContractFile(**files, path);
  };
  // The view text is the same one that compiles in the test above, and the shared file has the
  // same content. Only the link differs. The message joins importer and imported path with an
  // arrow.
  const std::string source = vorn::testing::ReadFile(Testdata() / "herd/views/panel.vorn");
  EXPECT_THAT(CompileDefinitions(source, "herd/views/panel.vorn", reader, nullptr, true),
              ErrorIs("herd/views/panel.vorn -> herd/shared/conds.vorn: invalid contract file "
                      "herd/shared/conds.vorn"));
}

// With the last argument true, a text that uses definitions must consist of exactly one view:add
// at its root. Two views fail, and so does one view beside a screen:add, while a comment in front
// is accepted.
TEST(CompileDefinitions, ViewFlagWantsOneViewAdd) {
  // The action is used on the line before its definition, and its argument list is empty. The body
  // needs a definition at all because texts without any are not held to the one-view rule, as the
  // next test shows.
  const std::string body = "action:use --name=a --arguments=\naction:define --name=a "
                           "--parameters=\"\" --body=\"feedback:clear\"";
  const std::string one = ViewOf(body);
  EXPECT_THAT(CompileDefinitions(one + one, "L", NoReader(), nullptr, true),
              ErrorIs("expected one view:add"));
  EXPECT_THAT(CompileDefinitions("# the panel\n" + one, "L", NoReader(), nullptr, true), IsOk());
  EXPECT_THAT(CompileDefinitions("screen:add --id=s\n" + one, "L", NoReader(), nullptr, true),
              ErrorIs("expected one view:add"));
}

TEST(CompileDefinitions, TextsWithoutDefinitionsPassUnchanged) {
  // The text around the filler adds 22 bytes, so this is just over kMaxVornSourceBytes. It still
  // has to pass, because the size limit applies to texts that use definitions.
  const std::string big = "screen:add --title=\"" + std::string(kMaxVornSourceBytes, 'x') + "\"\n";
  // In the second text the word every is a title and not a declaration, so it must not start a
  // compilation. Both texts are compiled with the one-view flag set although one has no view:add
  // and the other has two, and both come back byte for byte.
  for (const std::string& text : {big, std::string("view:add --title=every\nview:add --id=b\n")}) {
    const Expected<CompiledDefinitions> compiled =
        CompileDefinitions(text, "L", NoReader(), nullptr, true);
    ASSERT_THAT(compiled, IsOk());
    EXPECT_EQ(compiled->text, text);
    EXPECT_TRUE(compiled->imports.empty());
  }
  // Here every is the declaration itself, so the text counts as using definitions and the same
  // amount of filler is refused. The size is reported even though the line lacks a group and a
  // condition.
  const std::string over = "every --as=\"" + std::string(kMaxVornSourceBytes, 'x') + "\"\n";
  EXPECT_THAT(CompileDefinitions(over, "L", NoReader(), nullptr, false),
              ErrorIs("L: definitions exceed 2 MiB"));
}

// Covers which import paths are accepted, how failures name the chain of files that led to them,
// and how deep imports may go. Files a and b import each other to form the cycle, and l1 to l21
// form a chain in which each file imports the next.
TEST(CompileDefinitions, ImportPathsAndTheirLimits) {
  Files files = {{"herd/shared/sub/ok.vorn", "# nothing but a comment\n"},
                 {"herd/shared/a.vorn", "definitions:import --path=herd/shared/b.vorn --as=b\n"},
                 {"herd/shared/b.vorn", "definitions:import --path=herd/shared/a.vorn --as=a\n"}};
  std::string chain_error = "herd/shared/l21.vorn: definition import limit exceeded";
  for (int i = 1; i <= 21; ++i) {
    files[fmt::format("herd/shared/l{}.vorn", i)] =
        fmt::format("definitions:import --path=herd/shared/l{}.vorn --as=next\n", i + 1);
  }
  // Prepending from 20 down to 1 gives l1 -> l2 -> ... -> l20 -> l21 followed by the limit
  // message. Counted from the root, l1 is level 1 and l21 is level 21, the first one over the
  // limit of twenty.
  for (int i = 20; i >= 1; --i) chain_error = fmt::format("herd/shared/l{}.vorn -> ", i) + chain_error;
  // The reader copies the map at this point, with l21 still importing l22. The replacement of l21
  // further down does not reach it.
  const SourceReader reader = MemoryReader(files);
  // The reader is held by pointer so that a case can choose between the map and the empty reader.
  // The sub/ok.vorn row needs this: its path is valid, as the success below proves, and it fails
  // only for want of a reader.
  const struct {
    std::string path;
    const SourceReader* reader;
    std::string want;
  } refused[] = {
      {"herd/shared/../x.vorn", &reader,
       R"(L: invalid or unavailable definition import "herd/shared/../x.vorn")"},
      {R"(herd/shared\\x.vorn)", &reader,
       R"(L: invalid or unavailable definition import "herd/shared\\x.vorn")"},
      {"herd/shared/x.txt", &reader,
       R"(L: invalid or unavailable definition import "herd/shared/x.txt")"},
      {"herd/models/x.vorn", &reader,
       R"(L: invalid or unavailable definition import "herd/models/x.vorn")"},
      {"herd/shared//x.vorn", &reader,
       R"(L: invalid or unavailable definition import "herd/shared//x.vorn")"},
      {"herd/shared/sub/ok.vorn", &NoReader(),
       R"(L: invalid or unavailable definition import "herd/shared/sub/ok.vorn")"},
      {"herd/shared/missing.vorn", &reader,
       "L -> herd/shared/missing.vorn: no file herd/shared/missing.vorn"},
      {"herd/shared/a.vorn", &reader,
       "L -> herd/shared/a.vorn -> herd/shared/b.vorn: cyclic definition import "
       "herd/shared/a.vorn"},
      {"herd/shared/l1.vorn", &reader, "L -> " + chain_error},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(
        Compiled(fmt::format("definitions:import \"--path={}\" --as=s\n", c.path), *c.reader),
        ErrorIs(c.want));
  }
  // A file in a subdirectory of herd/shared is allowed, and so is one that holds nothing but a
  // comment.
  EXPECT_THAT(Compiled("definitions:import --path=herd/shared/sub/ok.vorn --as=s\n", reader),
              IsOk());
  // Ending the chain at l21 and entering it at l2 leaves l2 to l21, exactly twenty levels.
  // Together with the refused entry at l1 this pins the limit from both sides.
  files["herd/shared/l21.vorn"] = "# the end of the chain\n";
  EXPECT_THAT(Compiled("definitions:import --path=herd/shared/l2.vorn --as=s\n",
                       MemoryReader(files)),
              IsOk())
      << "twenty levels of imports";
  EXPECT_THAT(Compiled("definitions:import --path=herd/shared/a.vorn --as=s\n"
                       "definitions:import --path=herd/shared/b.vorn --as=s\n",
                       MemoryReader({{"herd/shared/a.vorn", ""}, {"herd/shared/b.vorn", ""}})),
              ErrorIs("L:2: invalid or duplicate import alias \"s\""));
}

TEST(CompileDefinitions, AFileImportedTwiceIsReadAndCountedTwice) {
  // Three bytes of comment frame make this half the limit plus three. Counted once it fits,
  // counted twice it is six bytes over, so the refusal below shows that the size of a file is
  // added for each import of it and not once per path.
  const std::string half = "# " + std::string(kMaxVornSourceBytes / 2, 'x') + "\n";
  std::map<std::string, int> reads;
  const std::string text =
      "definitions:import --path=herd/shared/c.vorn --as=one\n"
      "definitions:import --path=herd/shared/c.vorn --as=two\n";
  const Expected<CompiledDefinitions> compiled = CompileDefinitions(
      text, "L", MemoryReader({{"herd/shared/c.vorn", "# small\n"}}, &reads), nullptr, false);
  ASSERT_THAT(compiled, IsOk());
  // Two aliases cause two reads, yet the list of imports names the path a single time. A caller
  // cannot take the length of that list as the number of reads.
  EXPECT_EQ(reads["herd/shared/c.vorn"], 2);
  EXPECT_THAT(compiled->imports, ElementsAre("herd/shared/c.vorn"));
  EXPECT_THAT(Compiled(text, MemoryReader({{"herd/shared/c.vorn", half}})),
              ErrorIs("definition imports exceed 2 MiB"));
}

// A shared file may hold definitions only, and these may not name a state, form or operation of a
// view directly; such names have to arrive through parameters. The check runs on import, since
// none of the cases uses the imported definition.
TEST(CompileDefinitions, SharedFilesHoldOnlyDefinitionsWithoutViewNames) {
  const std::string import = "definitions:import --path=herd/shared/a.vorn --as=A\n";
  const struct {
    std::string name;
    std::string shared;
    std::string want;
  } cases[] = {
      {"a state", "state:add --name=s --type=bool\n",
       "L -> herd/shared/a.vorn:1: shared files allow definitions only"},
      {"a state read directly", "\n" + Condition("C", "", "present --from=state.x"),
       "L -> herd/shared/a.vorn:1: shared definition requires parameter for from"},
      {"a form named directly",
       Condition("C", "", "form-dirty --form=f"),
       "L -> herd/shared/a.vorn:1: shared definition requires parameter for form"},
      {"an operation in an action",
       "action:define --name=a --parameters=" +
           Block("P", "parameter:add --name=x --kind=value --type=bool") + " --body=" +
           Block("B", "request:cancel --operation=orders"),
       "L -> herd/shared/a.vorn:1: shared definition requires parameter for operation"},
      {"a nested state name",
       "action:define --name=a --parameters=" +
           Block("P", "parameter:add --name=x --kind=value --type=bool") + " --body=" +
           Block("B", "if --condition=\"present --from=parameter.x\" --then=" +
                          Block("T", "feedback:clear\nstate:set --name=s --value=1")),
       "L -> herd/shared/a.vorn:2: shared definition requires parameter for name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Compiled(import, MemoryReader({{"herd/shared/a.vorn", c.shared}})),
                ErrorIs(c.want));
  }
  // The accepted counterpart: the state is a declared parameter, and the body refers to
  // parameter.s instead of a state's own name.
  EXPECT_THAT(Compiled(import, MemoryReader({{"herd/shared/a.vorn",
                                              Condition("C",
                                                        "parameter:add --name=s --kind=state "
                                                        "--type=bool",
                                                        "present --from=parameter.s")}})),
              IsOk());
  EXPECT_THAT(Compiled("state:add --name=s --type=bool\n"), IsOk())
      << "the same line at the root stays";
}

TEST(CompileDefinitions, LooksNamesUpOneLevelThroughAnAlias) {
  const std::string bool_state = "parameter:add --name=P --kind=state --type=bool";
  // The root imports a as A, and a imports b as B. Definition D exists only in b, so the cases
  // below can tell whether a lookup reaches through a second alias or falls back to another file.
  const Files files = {
      {"herd/shared/a.vorn", "definitions:import --path=herd/shared/b.vorn --as=B\n" +
                                 Condition("C", bool_state, "equals --from=parameter.P --value=true")},
      {"herd/shared/b.vorn", Condition("D", bool_state, "present --from=parameter.P")}};
  const std::string prefix =
      "definitions:import --path=herd/shared/a.vorn --as=A\nstate:add --name=S --type=bool\n";
  const std::string bind = "bind --name=P --from=state.S";
  const Expected<std::string> found = Compiled(prefix + Use("A.C", bind), MemoryReader(files));
  ASSERT_THAT(found, IsOk());
  // The import and the use are gone, parameter.P has become state.S, and values that were bare in
  // the source come out quoted.
  EXPECT_EQ(*found,
            "state:add --name=\"S\" --type=\"bool\"\nequals --from=\"state.S\" --value=\"true\"\n");
  // An alias opens one file and no further. A.B.D has two aliases and is refused whole, A.D finds
  // file a but no D in it, Z is no alias, and a bare C is sought among the root's own definitions
  // and not in the imports.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"A.B.D", "unknown definition A.B.D"},
      {"A.D", "unknown condition D"},
      {"Z.C", "unknown definition Z.C"},
      {"C", "unknown condition C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Compiled(prefix + Use(c.name, bind), MemoryReader(files)), ErrorIs(c.want));
  }
}

// Definitions are checked even if nothing uses them: no text in this test has a use outside a
// definition body, and the faults are still reported.
TEST(CompileDefinitions, ChecksTheWholeDefinitionGraphBeforeExpanding) {
  const std::string mutual = Condition("X", "", Use("Y", "")) + "\n" + Condition("Y", "", Use("X", ""));
  EXPECT_THAT(Compiled(mutual), ErrorIs("cyclic definition: L:1 X -> L:8 Y -> L:1 X"));
  EXPECT_THAT(
      Compiled("definitions:import --path=herd/shared/a.vorn --as=A\n",
               MemoryReader({{"herd/shared/a.vorn",
                              "\n" + Condition("D", "", "present --from=parameter.q")}})),
      ErrorIs("herd/shared/a.vorn:2: unknown parameter q in D"))
      << "an unused imported definition";
  const std::string value = "parameter:add --name=p --kind=value --type=bool";
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a missing argument",
       Condition("X", value, "present --from=parameter.p") + "\n" +
           Condition("Y", "", Use("X", "")),
       "L:6: missing argument p using X"},
      {"an unknown argument",
       Condition("X", "", "present --from=state.a") + "\n" +
           Condition("Y", "", Use("X", "bind --name=q --value=1")),
       "unknown arguments using X"},
      {"a forwarded parameter of another type",
       Condition("X", value, "present --from=parameter.p") + "\n" +
           Condition("Y", "parameter:add --name=p --kind=value --type=short_text",
                     Use("X", "bind --name=p --from=parameter.p")),
       "incompatible forwarded parameter parameter.p"},
      {"a repeated argument",
       Condition("X", value, "present --from=parameter.p") + "\n" +
           Condition("Y", value,
                     Use("X", "bind --name=p --from=parameter.p\nbind --name=p --value=1")),
       "duplicate argument p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Compiled(c.text), ErrorIs(c.want));
  }
  // The definitions c00 to c41 each use the next and c42 ends the chain, so it is 43 deep with no
  // cycle. The refusal can only come from the depth limit of 40.
  std::string chain;
  for (int i = 0; i < 42; ++i) {
    chain += Condition(fmt::format("c{:02}", i), "", Use(fmt::format("c{:02}", i + 1), "")) + "\n";
  }
  chain += Condition("c42", "", "present --from=state.a");
  EXPECT_THAT(Compiled(chain), ErrorIs("definition expansion exceeds 40"));
}

TEST(CompileDefinitions, RefusesBadDefinitions) {
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a name", "condition:define --name=-c --body=x", "L:1: invalid definition name \"-c\""},
      {"twice", "\nrequest-group:define --name=g --body=\"request:use --name=a\"\n"
       "request-group:define --name=g --body=\"request:use --name=a\"",
       "L:3: duplicate definition request-group:g"},
      {"an unknown option", "condition:define --name=c --title=x --body=x",
       "condition:define: unknown argument --title=x"},
      {"no body", "error-set:define --name=e", "L: empty definition error-set:e"},
      {"a word outside the vocabulary", "error-set:define --name=e --body=\"error:add --kind=x\"",
       "L:1 definition e: error:add: unknown argument --kind=x"},
      {"two conditions",
       "condition:define --name=c --body=" + Block("B", "present --from=a\npresent --from=b"),
       "L: condition c requires one condition"},
      {"a malformed condition",
       "\ncondition:define --name=c --body=\"equals --from=a --other-from=b --value=1\"",
       "L:2: condition requires either value or other-from"},
      {"a malformed action", "action:define --name=a --parameters= --body=\"state:set --name=s\"",
       "L:1: state:set requires exactly one of value, from or data"},
      {"an empty group", "request-group:define --name=g --body=\"# none\"",
       "L:1: empty request group"},
      {"a definition below the root",
       "screen:add --id=s --body=" + Block("B", "\naction:define --name=a --parameters=\"\" --body=feedback:clear"),
       "L:3: definitions are allowed only at view or catalogue root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Compiled(c.text), ErrorIs(c.want));
  }
}

// The facts of a view the binding cases use: typed and untyped states, a resource, a form, a
// dialog, requests and a group of them.
constexpr std::string_view kFacts =
    "state:add --name=flag --type=bool\n"
    "state:add --name=title --type=short_text\n"
    "state:add --name=untyped\n"
    "context:use --destination=detail\n"
    "resource:add --name=orders --from=listOrders\n"
    "invoke --request=save --operation=saveOrder\n"
    "component:add --id=form1 --type=core.form\n"
    "component:add --id=dlg --type=core.dialog\n"
    "request-group:define --name=g --body=\"request:use --name=save\"\n"
    "request-group:define --name=bad --body=\"request:use --name=nope\"\n";

// Indexing creates the entries. The results give resource.orders.data the type short_text and
// saveOrder the type bool, and the parameter of detail makes context.flag a bool. The cases that
// pass the catalogue depend on these types.
PortableCatalogue BindingCatalogue() {
  PortableCatalogue catalogue = NewPortableCatalogue();
  catalogue.Operations["listOrders"].Result = "short_text";
  catalogue.Operations["saveOrder"].Result = "bool";
  catalogue.Destinations["detail"].Parameters =
      std::vector<Field>{Field{.Name = "flag", .Type = "bool"}};
  return catalogue;
}

// Each case binds a single parameter p and checks which references its kind accepts. The facts
// include a group named bad that refers to an unknown request; the successful cases show that it
// does no harm until an argument names it.
TEST(CompileDefinitions, BindsArgumentsByKind) {
  const PortableCatalogue catalogue = BindingCatalogue();
  // Several pairs differ only in with_catalogue. Context fields, resource fields and operations
  // can be typed only with a catalogue, whereas states with a declared type and
  // request.save.pending need none.
  const struct {
    std::string name;
    std::string parameter;  // kind and type of the one parameter p
    std::string bind;
    bool with_catalogue;
    std::string want;  // empty for success
  } cases[] = {
      {"both", "value --type=bool", "bind --name=p --from=state.flag --value=true", false,
       "argument p requires either from or value"},
      {"neither", "value --type=bool", "bind --name=p", false,
       "argument p requires either from or value"},
      {"a leftover", "value --type=bool", "bind --name=p --value=true\nbind --name=q --value=1",
       false, "unknown definition arguments"},
      {"missing", "value --type=bool", "", false, "missing argument p"},
      {"twice", "value --type=bool", "bind --name=p --value=true\nbind --name=p --value=false",
       false, "duplicate argument p"},
      {"forwarded at the view root", "value --type=bool", "bind --name=p --from=parameter.p",
       false, "incompatible parameter argument p"},
      {"an unknown type", "value --type=nope", "bind --name=p --value=1", false,
       "unknown parameter type nope"},
      {"a literal", "value --type=bool", "bind --name=p --value=true", false, ""},
      {"a literal of the wrong type", "value --type=bool", "bind --name=p --value=7", false,
       "invalid literal for parameter p (bool)"},
      {"a literal for a form", "form", "bind --name=p --value=form1", false,
       "p requires a reference"},
      {"a form", "form", "bind --name=p --from=form.form1", false, ""},
      {"an unknown form", "form", "bind --name=p --from=form.other", false,
       "unknown form argument form.other"},
      {"a dialog", "dialog", "bind --name=p --from=dialog.dlg", false, ""},
      {"a form as dialog", "dialog", "bind --name=p --from=form.form1", false,
       "unknown dialog argument form.form1"},
      {"a request", "request", "bind --name=p --from=request.save", false, ""},
      {"an unknown request", "request", "bind --name=p --from=request.load", false,
       "unknown request argument request.load"},
      {"a state", "state --type=bool", "bind --name=p --from=state.flag", false, ""},
      {"a state of another type", "state --type=bool", "bind --name=p --from=state.title", false,
       "incompatible state argument state.title (bool)"},
      {"an untyped state", "state --type=bool", "bind --name=p --from=state.untyped", false,
       "incompatible state argument state.untyped (bool)"},
      {"a state field without catalogue", "state --type=bool", "bind --name=p --from=state.flag.x",
       false, "incompatible state argument state.flag.x (bool)"},
      {"a state bound to the context", "state --type=bool", "bind --name=p --from=context.flag",
       true, "incompatible state argument context.flag (bool)"},
      {"a value from the context", "value --type=bool", "bind --name=p --from=context.flag", true,
       ""},
      {"a value from the context without catalogue", "value --type=bool",
       "bind --name=p --from=context.flag", false,
       "incompatible value argument context.flag (bool)"},
      {"the available flag as text", "value --type=short_text",
       "bind --name=p --from=resource.orders.available", true,
       "incompatible value argument resource.orders.available (short_text)"},
      {"the available flag", "value --type=bool",
       "bind --name=p --from=resource.orders.available", true, ""},
      {"a resource without catalogue", "value --type=bool",
       "bind --name=p --from=resource.orders.available", false,
       "incompatible value argument resource.orders.available (bool)"},
      {"the data of a resource", "value --type=short_text",
       "bind --name=p --from=resource.orders.data", true, ""},
      {"a pending request", "value --type=bool", "bind --name=p --from=request.save.pending",
       false, ""},
      {"an operation without catalogue", "operation", "bind --name=p --from=saveOrder", false,
       "operation argument requires catalogue"},
      {"an operation", "operation", "bind --name=p --from=saveOrder", true, ""},
      {"an unknown operation", "operation", "bind --name=p --from=dropOrder", true,
       "unknown operation dropOrder"},
      {"a request group", "request-group", "bind --name=p --from=request-group.g", false, ""},
      {"a group that is no reference", "request-group", "bind --name=p --from=g", false,
       "expected request-group argument"},
      {"a group of unknown requests", "request-group", "bind --name=p --from=request-group.bad",
       false, "unknown or duplicate request nope"},
      {"an unknown group", "request-group", "bind --name=p --from=request-group.h", false,
       "unknown request-group h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The use comes first, ahead of the definition and the facts, so errors are reported at L:1
    // and order in the text is shown not to matter. The parameter string is spliced in after
    // --kind=, so "value --type=bool" yields both options at once.
    const std::string text =
        Use("d", c.bind) + "\n" +
        Condition("d", "parameter:add --name=p --kind=" + c.parameter, "present --from=state.flag") +
        "\n" + std::string(kFacts);
    const Expected<std::string> compiled =
        Compiled(text, NoReader(), c.with_catalogue ? &catalogue : nullptr);
    // Most successes are checked only for compiling; the body does not mention p, so the text
    // would not show the binding. Substitution has its own test below.
    if (c.want.empty()) {
      EXPECT_THAT(compiled, IsOk());
    } else {
      EXPECT_THAT(compiled, ErrorIs("L:1 using d: " + c.want));
    }
  }
}

TEST(CompileDefinitions, FindsAGroupArgumentFromTheUseSite) {
  // The shared file knows the group only as parameter.g, and the group itself is defined at the
  // root. Expanding every inside the shared definition must therefore look the group up where the
  // use stands. The group holds just save, so the alias r becomes request.save and a single
  // condition results.
  const std::string shared = Condition(
      "each", "parameter:add --name=g --kind=request-group",
      "every --group=parameter.g --as=r --condition=" + Block("C", "present --from=r.pending"));
  const Expected<std::string> compiled =
      Compiled("definitions:import --path=herd/shared/a.vorn --as=S\n" +
                   Use("S.each", "bind --name=g --from=request-group.g") + "\n" +
                   std::string(kFacts),
               MemoryReader({{"herd/shared/a.vorn", shared}}));
  ASSERT_THAT(compiled, IsOk());
  EXPECT_THAT(*compiled, ::testing::StartsWith("all --condition=<<VORN_VIEW\n"
                                                "present --from=\"request.save.pending\"\n"
                                                "\nVORN_VIEW\n"));
}

// A parameter takes the shape its binding needs. A literal moves from from or other-from to value,
// and a reference given as value moves to from. A state used as a name loses its prefix, so
// parameter.s.inner becomes flag.inner, while in from it keeps it, as in state.flag.total.
TEST(CompileDefinitions, SubstitutesParametersByTheirBindings) {
  const std::string params =
      "parameter:add --name=v --kind=value --type=bool\n"
      "parameter:add --name=s --kind=state --type=bool\n"
      "parameter:add --name=r --kind=request";
  const std::string facts = "state:add --name=flag --type=bool\ninvoke --request=save\n";
  const struct {
    std::string name;
    std::string body;  // of an action:define with the parameters above
    std::string value;  // the argument of v: a literal, else bound to state.flag
    std::string want;
  } cases[] = {
      {"a literal used as from", "if --condition=\"equals --other-from=parameter.v --from=state.flag\" --then=feedback:clear",
       "true",
       "if --condition=<<VORN_VIEW\nequals --from=\"state.flag\" --value=\"true\"\n\nVORN_VIEW "
       "--then=<<VORN_VIEW\nfeedback:clear\n\nVORN_VIEW\n"},
      {"a literal used as from beside a value",
       "if --condition=\"equals --from=parameter.v --value=1\" --then=feedback:clear", "true",
       "literal parameter conflicts with value"},
      {"a reference used as value", "state:set --name=parameter.s --value=parameter.v", "",
       "state:set --from=\"state.flag\" --name=\"flag\"\n"},
      {"a state with a path", "state:set --name=parameter.s.inner --from=parameter.s.total", "",
       "state:set --from=\"state.flag.total\" --name=\"flag.inner\"\n"},
      {"a pending request",
       "if --condition=\"present --from=parameter.r.pending\" --then=feedback:clear", "",
       "if --condition=<<VORN_VIEW\npresent --from=\"request.save.pending\"\n\nVORN_VIEW "
       "--then=<<VORN_VIEW\nfeedback:clear\n\nVORN_VIEW\n"},
      {"a request with another path",
       "if --condition=\"equals --from=parameter.r.done --value=1\" --then=feedback:clear", "",
       "invalid request parameter use in equals --from"},
      {"a request without a path",
       "if --condition=\"present --from=parameter.r\" --then=feedback:clear", "",
       "invalid request parameter use in present --from"},
      {"a state as an operation", "request:cancel --operation=parameter.s", "",
       "invalid state parameter use in request:cancel --operation"},
      {"a literal with a path", "state:set --name=parameter.s --value=parameter.v.x", "true",
       "invalid literal parameter use parameter.v.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty value selects the reference to state.flag, so this table cannot express an empty
    // literal.
    const std::string bind_v = c.value.empty() ? "bind --name=v --from=state.flag"
                                               : "bind --name=v --value=" + c.value;
    const std::string text =
        facts + "action:define --name=a --parameters=" + Block("P", params) +
        " --body=" + Block("B", c.body) + "\naction:use --name=a --arguments=" +
        Block("A", bind_v + "\nbind --name=s --from=state.flag\nbind --name=r --from=request.save");
    const Expected<std::string> compiled = Compiled(text);
    // Expected output contains line breaks and error messages do not, so a line break in want
    // decides which kind of case this is.
    if (c.want.find('\n') == std::string::npos) {
      EXPECT_THAT(compiled, ErrorIs("L:10 using a -> L:3: " + c.want));
    } else {
      EXPECT_EQ(TextOrError(compiled),
                "state:add --name=\"flag\" --type=\"bool\"\ninvoke --request=\"save\"\n" + c.want);
    }
  }
}

TEST(CompileDefinitions, RootActionsStayWithTheirBodiesExpanded) {
  // An action that takes no parameters can be called by name, so clear and both stay in the output
  // with their uses expanded. The action run takes a parameter and disappears, leaving its body in
  // both, which is why feedback:clear appears there twice.
  const std::string text =
      "action:define --name=clear --body=feedback:clear\n"
      "action:define --name=run --parameters=\"parameter:add --name=x --kind=request\" "
      "--body=\"feedback:clear\"\n"
      "action:define --name=both --parameters=\"\" --body=" +
      Block("B", "action:use --name=clear\naction:use --name=run --arguments=" +
                     Block("A", "bind --name=x --from=request.save")) +
      "\ninvoke --request=save\n";
  // The blank line before each closing marker arises because an expanded body already ends in a
  // newline and the heredoc adds another.
  EXPECT_EQ(TextOrError(Compiled(text)),
              std::string(
                  "action:define --body=<<VORN_VIEW\nfeedback:clear\n\nVORN_VIEW --name=\"clear\"\n"
                  "action:define --body=<<VORN_VIEW\nfeedback:clear\nfeedback:clear\n\nVORN_VIEW "
                  "--name=\"both\"\n"
                  "invoke --request=\"save\"\n"));
  // A parameter reference outside any definition has nothing to be bound to, so it is an error
  // even at the root.
  EXPECT_THAT(Compiled("feedback:show --key=parameter.x\naction:use --name=a --arguments=\"\"\n"
                       "action:define --name=a --body=feedback:clear\n"),
              ErrorIs("L:1: unknown parameter x"));
}

TEST(CompileDefinitions, EveryRepeatsOneConditionPerGroupMember) {
  // The requests are invoked as a, b, c but listed in the group as b, a, c. The different order
  // lets the expectation below prove that the repetition follows the group.
  const std::string facts =
      "invoke --request=a\ninvoke --request=b\ninvoke --request=c\n"
      "request-group:define --name=g --body=" +
      Block("G", "request:use --name=b\nrequest:use --name=a\nrequest:use --name=c") + "\n";
  // Only the alias and the condition vary between cases; the group stays the same.
  const auto every = [](std::string_view as, std::string_view condition) {
    return fmt::format("every --group=request-group.g --as={} --condition={}", as,
                       Block("C", condition));
  };
  const Expected<std::string> three = Compiled(facts + every("r", "present --from=r.pending"));
  ASSERT_THAT(three, IsOk());
  EXPECT_THAT(*three, ::testing::EndsWith("all --condition=<<VORN_VIEW\n"
                                          "present --from=\"request.b.pending\"\n"
                                          "present --from=\"request.a.pending\"\n"
                                          "present --from=\"request.c.pending\"\n"
                                          "\nVORN_VIEW\n"));
  // An alias may not be a word that already starts references, such as state, nor repeat the alias
  // of an enclosing every. In either case a reference like g.pending would have two possible
  // meanings.
  const struct {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a reserved alias", every("state", "present --from=state.pending"), "invalid every alias"},
      {"a nested reuse",
       every("g", "any --condition=" +
                      Block("D", "every --group=request-group.g --as=g --condition=" +
                                     Block("E", "present --from=g.pending"))),
       "every alias shadows g"},
      {"two conditions", every("r", "present --from=r.pending\npresent --from=r.unsettled"),
       "every requires one condition"},
      {"a group that is no reference",
       "every --group=g --as=r --condition=\"present --from=r.pending\"",
       "every requires request-group reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Compiled(facts + c.text), ErrorIs(c.want));
  }
}

TEST(CompileDefinitions, MergesErrorSetsPerText) {
  const std::string set =
      "error-set:define --name=common --body=" +
      Block("E", "error:add --code=x\nerror:add --code=y") + "\n";
  // The set adds x and y, y is then written out by hand, and the set is used again. These five
  // errors merge to two, in order of first appearance.
  const std::string twice =
      "method:add --name=m --body=" +
      Block("M", "error-set:use --name=common\nerror:add --code=y\nerror-set:use --name=common");
  EXPECT_EQ(TextOrError(Compiled(set + twice)),
              std::string(
                  "method:add --body=<<VORN_VIEW\nerror:add --code=\"x\"\nerror:add "
                  "--code=\"y\"\n\nVORN_VIEW --name=\"m\"\n"));
  // Equal errors merge, but here x has status 409 in one place and none in the other, so neither
  // can be dropped for the other.
  EXPECT_THAT(Compiled(set + "method:add --name=m --body=" +
                       Block("M", "error:add --code=x --status=409\nerror-set:use --name=common")),
              ErrorIs("conflicting error x"));
}

TEST(CompileDefinitions, ContentUsesBecomeNamespacedStacks) {
  const std::string card =
      "content:define --name=card --body=\"component:add --id=total --type=core.text\"\n";
  // The use becomes a stack with the id c1, and the component inside gets that id as a prefix,
  // c1--total, so that two uses of one fragment do not clash. The outer marker has an extra
  // underscore; with the same marker for both blocks, the inner closing line would end the outer
  // one.
  EXPECT_EQ(TextOrError(Compiled(card + "content:use --id=c1 --name=card\n")),
            "component:add --id=\"c1\" --type=\"core.stack\" --body=<<VORN_VIEW_\n"
            "content:set --body=<<VORN_VIEW\n"
            "component:add --id=\"c1--total\" --type=\"core.text\"\n\n"
            "VORN_VIEW\nVORN_VIEW_\n");
  EXPECT_THAT(Compiled(card + "content:use --id=-c --name=card\n"),
              ErrorIs("content:use requires a valid id"));
  EXPECT_THAT(Compiled(card + "content:use --id=c1 --name=card --current=save\n"),
              ErrorIs("L:2: unknown current action save"));
  // Builds a fragment that always declares a form f and accepts the form it is given. With f the
  // reference stays inside the fragment and needs no parameter; with g it points outside and is
  // refused.
  const auto shared = [](std::string_view form) {
    return "content:define --name=card --body=" +
           Block("B", "component:add --id=f --type=core.form --body=" +
                          Block("N", "on:submit --body=" +
                                         Block("E", fmt::format("form:accept --form={}", form))));
  };
  const std::string import = "definitions:import --path=herd/shared/a.vorn --as=A\n";
  EXPECT_THAT(Compiled(import, MemoryReader({{"herd/shared/a.vorn", shared("f")}})), IsOk())
      << "a form the fragment declares itself";
  EXPECT_THAT(Compiled(import, MemoryReader({{"herd/shared/a.vorn", shared("g")}})),
              ErrorIs("L -> herd/shared/a.vorn:1: shared definition requires parameter for form"));
}

// Nested input must end in an ordinary error and not in unbounded recursion. Three limits are met
// in turn: nested conditions in a definition, nested declarations in plain text, and definitions
// that use one another.
TEST(CompileDefinitions, DeepInputEndsInAnError) {
  std::string text = "present --from=parameter.x";
  for (int i = 0; i < 45; ++i) {
    // Each level gets its own marker, from N0 to N44, because a repeated marker would close an
    // outer block at the first inner end. The result is 45 levels, beyond the limit of 40.
    text = fmt::format("not --condition={}", Block(fmt::format("N{}", i), text));
  }
  EXPECT_THAT(Compiled(Condition("c", "", text)), ErrorIs("L:1: condition nesting exceeds 40"));
  // The condition text contains no definition of its own, so the every line in front is what makes
  // the compiler process it.
  EXPECT_THAT(Compiled("every --as=x\n" + text), ErrorIs("declaration nesting exceeds 40"));
  // Forty-one fragments open at once, each using the next at the bottom of 39 levels.
  std::string fragments;
  for (int i = 0; i <= 41; ++i) {
    // Fragment i uses fragment i + 1, and the 39 stacks around that use stay just below the
    // nesting limit. No single fragment is too deep, then, and the error has to come from the
    // length of the chain.
    std::string body = fmt::format("content:use --id=u --name=f{:02}", i + 1);
    for (int level = 0; level < 39; ++level) {
      body = fmt::format("component:add --id=n --type=core.stack --body={}",
                         Block(fmt::format("L{}", level), body));
    }
    fragments += fmt::format("content:define --name=f{:02} --body={}\n", i, Block("F", body));
  }
  fragments += "content:define --name=f42 --body=\"component:add --id=n --type=core.text\"\n";
  EXPECT_THAT(Compiled(fragments), ErrorIs("definition expansion exceeds 40"));
}

// Error sets e0 .. e{levels}, each but the last using the next one twice; the last adds
// error x. Merged, every use of e0 is one line; expanded, it is 2^levels of them.
std::string DoublingErrorSets(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    // The positional {0} writes the same next name twice from one argument. With levels of 1 this
    // gives e0 using e1 twice, and e1 adding the error.
    text += fmt::format("error-set:define --name=e{} --body={}\n", i,
                        Block("E", fmt::format("error-set:use --name=e{0}\n"
                                               "error-set:use --name=e{0}",
                                               i + 1)));
  }
  text += fmt::format("error-set:define --name=e{} --body=\"error:add --code=x\"\n", levels);
  return text;
}

// Fragments f0 .. f{levels}, each but the last holding two uses of the next one; the last is
// one text component with a value of `leaf_bytes`.
std::string DoublingContent(int levels, std::size_t leaf_bytes) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    // The two uses have the ids a and b, so each copy is namespaced differently and nothing can be
    // merged away. Unlike repeated errors, the output itself doubles with every level.
    text += fmt::format("content:define --name=f{} --body={}\n", i,
                        Block("F", fmt::format("content:use --id=a --name=f{0}\n"
                                               "content:use --id=b --name=f{0}",
                                               i + 1)));
  }
  text += fmt::format(
      "content:define --name=f{} --body=\"component:add --id=t --type=core.text "
      "--body='prop:set --name=text --value={}'\"\n",
      levels, std::string(leaf_bytes, 'x'));
  return text;
}

// The size bound has to apply while expansion runs. Merging would shrink the error sets to one
// line, so a check of the final text alone would come only after 2^37 lines had been produced.
TEST(CompileDefinitions, BoundsTheWorkOfExpansionBeforeMerging) {
  const std::string method = "method:add --name=m --body=\"error-set:use --name=e0\"\n";
  // The 37 doublings make a chain of 38 sets, which stays under the depth limit of 40 so that the
  // size bound is what stops the work. The service's method then uses e0 just as the view's method
  // does.
  const std::string catalogue =
      "catalog:define --id=shop\n" + DoublingErrorSets(37) +
      "service:define --name=orders --doc=Orders --body=<<EOF\n"
      "implementation:use --name=impl --go-package=example.com/orders --go-name=Orders "
      "--web-module=./orders --web-name=orders --mock-module=./orders.mock --mock-name=ordersMock\n"
      "method:add --name=get --kind=read --output=bool --doc=\"One order\" --body=<<M\n"
      "error-set:use --name=e0\n"
      "M\n"
      "EOF\n";
  struct Case {
    const char* name;
    std::function<Status()> compile;
  };
  // Takes the body by value and moves it into the returned closure, so each case owns its text.
  // The compiled result is discarded, and only success or failure is passed on.
  const auto view = [](std::string body) {
    return [body = std::move(body)]() -> Status {
      VORN_ASSIGN_OR_RETURN(CompiledDefinitions ignored,
                            CompileDefinitions(ViewOf(body), "L", NoReader(), nullptr, true), "");
      return Ok();
    };
  };
  const Case cases[] = {
      {"error sets doubling in a view", view(DoublingErrorSets(37) + method)},
      {"error sets doubling in a catalogue source",
       [&]() -> Status {
         // The catalogue text is captured by reference, which is fine because the cases run before
         // the test returns. The parsed catalogue is needed only as the output argument.
         PortableCatalogue parsed;
         return ParsePortableCatalogue(catalogue, {}, nullptr, true, parsed);
       }},
      // Large leaves reach the bound a few levels up; the benchmark times small ones.
      {"fragments doubling in a view",
       view(DoublingContent(38, 64 * 1024) + "content:use --id=top --name=f0\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(c.compile(), ErrorIs("expanded definitions exceed 2 MiB"));
  }
  // Twelve levels merge to one line from 4096 expanded ones, well inside the bound.
  EXPECT_EQ(TextOrError(Compiled(DoublingErrorSets(12) + method)),
            "method:add --body=<<VORN_VIEW\nerror:add --code=\"x\"\n\nVORN_VIEW --name=\"m\"\n");
}

TEST(CompileDefinitions, AnExpansionJustInsideTheBoundCompiles) {
  // One fragment of about 1.9 KiB namespaced, used 1000 times: about 1.9 MiB of plain declarations.
  const std::string value(1750, 'x');
  std::string text = fmt::format(
      "content:define --name=card --body=\"component:add --id=t --type=core.text "
      "--body='prop:set --name=text --value={}'\"\n",
      value);
  for (int i = 0; i < 1000; ++i) text += fmt::format("content:use --id=c{} --name=card\n", i);
  Expected<CompiledDefinitions> compiled =
      CompileDefinitions(ViewOf(text), "L", NoReader(), nullptr, true);
  ASSERT_THAT(compiled, IsOk());
  // The lower bound keeps the test meaningful: if the output ever shrank well below the limit, a
  // successful compile would say nothing about inputs close to it.
  EXPECT_GT(compiled->text.size(), kMaxVornSourceBytes * 9 / 10) << compiled->text.size();
  EXPECT_LT(compiled->text.size(), kMaxVornSourceBytes);
}

// A catalogue source whose method errors come from an error set typed by a catalogue type.
constexpr std::string_view kTypedErrorSet =
    "catalog:define --id=shop --body=\"type:simple:add --name=code --base=short_text\"\n"
    "error-set:define --name=e --parameters=\"parameter:add --name=c --kind=value "
    "--type=shop.code\" --body=\"error:add --code=parameter.c\"\n"
    "service:define --name=orders --doc=Orders --body=<<EOF\n"
    "implementation:use --name=impl --go-package=example.com/orders --go-name=Orders "
    "--web-module=./orders --web-name=orders --mock-module=./orders.mock --mock-name=ordersMock\n"
    "method:add --name=get --kind=read --output=bool --doc=\"One order\" --body=<<M\n"
    "error-set:use --name=e --arguments=\"bind --name=c --value=late\"\n"
    "M\n"
    "EOF\n";

// The error set's parameter has a type that the same source declares. A first pass therefore
// collects the types into a provisional catalogue, and the definitions are then compiled against
// it. ParsePortableCatalogue is given the raw source and has to manage both steps itself.
TEST(DefinitionCatalogue, TypesDefinitionsByTheCatalogDefinesOfTheSource) {
  const PortableCatalogue provisional = DefinitionCatalogue(kTypedErrorSet, {});
  EXPECT_NE(provisional.Types.Find("shop.code"), nullptr);
  EXPECT_TRUE(provisional.Services.empty()) << "services are left out";
  EXPECT_THAT(Compiled(kTypedErrorSet), ErrorIs("L:6 using e: unknown parameter type shop.code"));
  const Expected<std::string> typed = Compiled(kTypedErrorSet, NoReader(), &provisional);
  ASSERT_THAT(typed, IsOk());
  EXPECT_THAT(*typed, ::testing::HasSubstr("error:add --code=\"late\""));
  PortableCatalogue parsed;
  ASSERT_THAT(ParsePortableCatalogue(kTypedErrorSet, {}, nullptr, true, parsed), IsOk());
  EXPECT_TRUE(parsed.Services.contains("orders"));
}

TEST(DefinitionCatalogue, KeepsWhatAFailedParseLeavesAndNeverFails) {
  // The quote is never closed, so the text cannot even be split into declarations, and the result
  // equals a new catalogue. The function returns a plain catalogue with no error, so a caller
  // cannot learn from it that the source was bad.
  EXPECT_EQ(DefinitionCatalogue("catalog:define \"--id=x", {}), NewPortableCatalogue());
  // The second declaration repeats the id a and fails, but the type a.code from the first is kept.
  // Definitions that depend on it can still be typed.
  const PortableCatalogue failed = DefinitionCatalogue(
      "catalog:define --id=a --body=\"type:simple:add --name=code --base=short_text\"\n"
      "catalog:define --id=a\n",
      {});
  EXPECT_NE(failed.Types.Find("a.code"), nullptr) << "the catalogue up to the failure";
}

TEST(ExpandContractIncludesWithModel, CompilesDefinitionsInASecondPass) {
  std::string source(kTypedErrorSet);
  // The include goes in front of the source whose error set needs shop.code, so one call has to
  // resolve the include and compile the definitions.
  source.insert(0, "contracts:include --path=herd/services/extra.vorn\n");
  const SourceReader reader =
      MemoryReader({{"herd/services/extra.vorn", "catalog:define --id=extra\n"}});
  // The map is passed in already holding one path and is extended by the call: the earlier entry
  // must survive beside the newly included file.
  IncludedContracts included = {{"herd/models/before.vorn", true}};
  const Expected<std::string> expanded =
      ExpandContractIncludesWithModel(source, reader, included, 0, {});
  ASSERT_THAT(expanded, IsOk());
  EXPECT_THAT(*expanded, ::testing::HasSubstr("error:add --code=\"late\""));
  EXPECT_EQ(expanded->find("error-set:"), std::string::npos);
  EXPECT_THAT(included, ElementsAre(::testing::Key("herd/models/before.vorn"),
                                    ::testing::Key("herd/services/extra.vorn")))
      << "pass 1's paths";
}

}  // namespace
}  // namespace vorn::viewdocument
