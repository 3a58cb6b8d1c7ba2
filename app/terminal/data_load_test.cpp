/*
 * Exercises data:load in two ways: as lines of a whole script, where "record" notes the expanded
 * values, and through LoadInto, which runs a parsed command on a scope the test holds and can
 * inspect. Together they cover the order of argument checks, the choice of format, flattening,
 * path handling and the size bound. They also pin that failures leave the scope unchanged and that
 * writes need the running script's writer on its own thread.
 */
#include "app/terminal/data_load.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/terminal.h"
#include "app/terminal/testing/recording_command.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/words.h"

namespace vorn::terminal {
namespace {

using testing::RecordingCommand;
using vorn::testing::ErrorContains;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::W;

// The terminal fixture with "record", which remembers each run's --name.
class DataLoadTest : public testing::TerminalFixture {
 protected:
  void SetUp() override {
    // The handler captures the fixture and appends in run order, so `runs_` also shows which lines
    // of a script were reached.
    AddCommand("record", [this](const Context&, const RecordingCommand::Values& v) {
      runs_.push_back(v.Name);
      return Ok();
    });
  }
  // Parses and runs data:load directly as a line of a script running in `scope`.
  Status LoadInto(const std::shared_ptr<ScriptScope>& scope, const std::vector<std::string>& args) {
    // A parse error comes back through the same Status as a run error, so callers can match
    // either. The writer lives only for this one call, while the scope is shared and keeps its
    // values for the caller, even across several loads.
    ArgDecoder decoder = NewArgDecoder("VORN");
    VORN_ASSIGN_OR_RETURN(auto parsed, DataLoadCommand().Parse(decoder, args), "");
    ScopeWriter writer(scope);
    return parsed->Run(WithRunningScript(ctx_, writer));
  }

  std::vector<std::string> runs_;
};

// The first lines hold several faults each: `--as=9 x` has a positional word, no file and a bad
// name, and only the first check in order reports. In the third, both name and format are wrong
// and the name wins.
TEST_F(DataLoadTest, ParseChecksInOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {W({"--as=9", "x"}), "data:load does not accept positional arguments"},
      {W({"--as=9"}), "--file is required"},
      {W({"--file=a.json", "--as=9", "--format=yaml"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json", "--as=a.b"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json", "--as=host"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json", "--as=env"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json", "--as=arg"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json", "--as=args"}), "--as must be a non-reserved identifier"},
      {W({"--file=a.json", "--as=cfg", "--format=JSON"}), "--format must be json or text"},
      {W({"--file=a.json", "--as=cfg", "--format=yaml"}), "--format must be json or text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new decoder per case keeps options declared for one line away from the next.
    ArgDecoder decoder = NewArgDecoder("VORN");
    EXPECT_THAT(DataLoadCommand().Parse(decoder, c.args), ErrorIs(c.want));
  }
}

// The suffix is compared in any letter case, so `cfg.JSON` is flattened. `data.json.txt` ends in
// .txt and is stored as text, braces and all, while an explicit format overrides the suffix of
// `forced.txt`.
TEST_F(DataLoadTest, FormatFollowsTheSuffixWhenNotGiven) {
  WriteFile("cfg.JSON", R"({"a":"json"})");
  WriteFile("notes.txt", "\n\n  some text \n\n");
  WriteFile("data.json.txt", R"({"a":1})");
  WriteFile("forced.txt", R"({"a":"forced"})");
  ASSERT_THAT(Run("data:load --file=cfg.JSON --as=c\n"
                  "data:load --file=notes.txt --as=n\n"
                  "data:load --file=data.json.txt --as=d\n"
                  "data:load --file=forced.txt --as=f --format=json\n"
                  "record --name={{c.a}}\n"
                  "record \"--name={{n}}\"\n"
                  "record --name={{d}}\n"
                  "record --name={{f.a}}\n"),
              IsOk());
  // The notes lose the blank lines and spaces around them but keep the space between the words.
  EXPECT_EQ(runs_, W({"json", "some text", R"({"a":1})", "forced"}));
}

TEST_F(DataLoadTest, JsonIsFlattenedIntoTheScope) {
  WriteFile("cfg.json", R"({"db":{"port":5432,"hosts":["a","b"]},"on":true,"x":null,"n":1.50})");
  const auto scope = std::make_shared<ScriptScope>(std::vector<std::string>{}, nullptr);
  ASSERT_THAT(LoadInto(scope, W({"--file=cfg.json", "--as=cfg"})), IsOk());
  // Objects and arrays appear twice, as compact JSON under their own name and as one entry per
  // member. Keys come out sorted in the compact text ("hosts" before "port"), 1.50 keeps its
  // written digits, and null becomes an empty string rather than a missing name.
  const std::map<std::string, std::string, std::less<>> want = {
      {"cfg", R"({"db":{"hosts":["a","b"],"port":5432},"n":1.50,"on":true,"x":null})"},
      {"cfg.db", R"({"hosts":["a","b"],"port":5432})"},
      {"cfg.db.hosts", R"(["a","b"])"},
      {"cfg.db.hosts.0", "a"},
      {"cfg.db.hosts.1", "b"},
      {"cfg.db.port", "5432"},
      {"cfg.n", "1.50"},
      {"cfg.on", "true"},
      {"cfg.x", ""},
  };
  EXPECT_EQ(scope->values(), want);
}

// Loading merges name by name and does not clear the prefix first. After the second load `p` is
// the new object without "b", yet `p.b` from the first load is still there.
TEST_F(DataLoadTest, LaterLoadsReplaceNamesAndKeepTheRest) {
  WriteFile("one.json", R"({"a":"1","b":"1"})");
  WriteFile("two.json", R"({"a":"2"})");
  const auto scope = std::make_shared<ScriptScope>(std::vector<std::string>{}, nullptr);
  ASSERT_THAT(LoadInto(scope, W({"--file=one.json", "--as=p"})), IsOk());
  ASSERT_THAT(LoadInto(scope, W({"--file=two.json", "--as=p"})), IsOk());
  EXPECT_EQ(scope->values().at("p.a"), "2");
  EXPECT_EQ(scope->values().at("p.b"), "1");
  EXPECT_EQ(scope->values().at("p"), R"({"a":"2"})");
}

// Several files start with a good "a", which flattens to `cfg.a`, the very name the scope already
// holds. A load that wrote variables as it met them would replace "old" before reaching the fault.
TEST_F(DataLoadTest, RunErrorsChangeNoValues) {
  WriteFile("badkey.json", R"({"a":"new","b":{"bad-key":1}})");
  WriteFile("two.json", R"({"a":"new"} {"b":1})");
  WriteFile("stray.json", R"({"a":"new"}])");
  WriteFile("broken.json", R"({"a":)");
  std::filesystem::create_directories(dir_ + "/adir");
  struct Case {
    std::string file;
    std::string want;
    // False where the message ends in text from the JSON parser or the file system; only its
    // beginning is compared then.
    bool exact;
  } cases[] = {
      {"badkey.json", R"(badkey.json: key "bad-key" in cfg.b is not an identifier)", true},
      {"two.json", "two.json: invalid JSON: trailing data", true},
      {"stray.json", "stray.json: invalid JSON: trailing data", true},
      {"broken.json", "broken.json: invalid JSON: ", false},
      {"missing.json", "--file: ", false},
      {"adir", "--file: ", false},
      {"../outside.json",
       "--file: path \"../outside.json\" must be within the current working directory", true},
      {"@-lib/x.json", "invalid module reference \"@-lib/x.json\"", true},
      {"@", "invalid module reference \"@\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto scope = std::make_shared<ScriptScope>(std::vector<std::string>{}, nullptr);
    scope->SetValue("cfg.a", "old");
    // The format is given so that names without a .json suffix, such as `adir`, are set up as JSON
    // loads too.
    const Status result = LoadInto(scope, {"--file=" + c.file, "--as=cfg", "--format=json"});
    if (c.exact) {
      EXPECT_THAT(result, ErrorIs(c.want));
    } else {
      EXPECT_THAT(result, ErrorContains(c.want));
      // The expectation above does not stop the test, so an unexpected success must be kept away
      // from error().
      if (!result) {
        EXPECT_TRUE(result.error().message().starts_with(c.want)) << result.error().message();
      }
    }
    // Compares the whole map, which catches added names as well as a changed `cfg.a`.
    EXPECT_EQ(scope->values(), (std::map<std::string, std::string, std::less<>>{{"cfg.a", "old"}}));
  }
}

// A file over the bound is refused from its size before any of it is read: the sparse file
// made here takes no disk space and would take more memory than the bound if it were read.
TEST_F(DataLoadTest, FilesOverTheBoundAreRefusedUnread) {
  // No format is given below, so the two suffixes take the JSON and the text route; the bound
  // holds for both.
  for (const char* name : {"big.json", "big.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // One byte past the limit: 64 * 1024 * 1024 is 67108864, so the file measures 67108865 bytes.
    // The message names the limit, not the file's size.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxDataFileBytes) + 1), 0);
    ::close(fd);
    const auto scope = std::make_shared<ScriptScope>(std::vector<std::string>{}, nullptr);
    scope->SetValue("cfg", "old");
    EXPECT_THAT(LoadInto(scope, {std::string("--file=") + name, "--as=cfg"}),
                ErrorIs(std::string("--file: read ") + name +
                        ": file too large (over 67108864 bytes)"));
    EXPECT_EQ(scope->values(), (std::map<std::string, std::string, std::less<>>{{"cfg", "old"}}));
  }
  // In a script the refusal names the line, and nothing after it runs.
  EXPECT_THAT(Run("record --name=before\ndata:load --file=big.json --as=cfg\nrecord --name=after\n"),
              ErrorIs("t.vorn:2: --file: read big.json: file too large (over 67108864 bytes)"));
  // The line before the load has run and its effect stays; a failing line ends the script but
  // undoes nothing.
  EXPECT_EQ(runs_, W({"before"}));
}

// `@lib/` leads to the module's directory under .vorn/modules. The test writes no `sub` directory,
// so `sub/..` has to be folded away in the path text. `@/@odd.txt` names a file whose own name
// begins with "@", which must not be expanded as an alias again.
TEST_F(DataLoadTest, ModuleAliases) {
  WriteFile(".vorn/modules/lib/data.json", R"({"from":"lib"})");
  WriteFile("@odd.txt", "at-file");
  ASSERT_THAT(Run("data:load --file=@lib/data.json --as=m\n"
                  "data:load --file=@lib/sub/../data.json --as=k\n"
                  "data:load --file=@/@odd.txt --as=o\n"
                  "record --name={{m.from}}\n"
                  "record --name={{k.from}}\n"
                  "record --name={{o}}\n"),
              IsOk());
  EXPECT_EQ(runs_, W({"lib", "lib", "at-file"}));
}

TEST_F(DataLoadTest, OutsideAScriptFails) {
  // The file exists and the options are valid, leaving the absent script as the only reason to
  // fail.
  WriteFile("cfg.json", "{}");
  EXPECT_THAT(terminal_->RunCommand(ctx_, W({"data:load", "--file=cfg.json", "--as=cfg"})),
              ErrorIs("data:load must run inside a script"));
}

// Only the running script's writer changes its scope: a context that carries the scope only to
// read it has nobody to write it, and work on another thread cannot use the script's writer.
TEST_F(DataLoadTest, WritesOnlyThroughTheRunningScriptsWriter) {
  WriteFile("v.txt", "loaded");
  const auto scope = std::make_shared<ScriptScope>(std::vector<std::string>{}, nullptr);
  // The decoder ends with the lambda, so the commands below run after it is gone and must hold
  // their decoded options themselves.
  const auto parse = [] {
    ArgDecoder decoder = NewArgDecoder("VORN");
    return DataLoadCommand().Parse(decoder, W({"--file=v.txt", "--as=v"}));
  };
  auto read_only = parse();
  ASSERT_TRUE(read_only);
  EXPECT_THAT((*read_only)->Run(WithScope(ctx_, scope)),
              ErrorIs("data:load must run inside a script"));

  // Made on the test's thread, which is therefore the one allowed to write through it.
  ScopeWriter writer(scope);
  auto elsewhere = parse();
  ASSERT_TRUE(elsewhere);
  std::string raised;
  // The exception is caught inside the thread because one that escaped a thread function would end
  // the process. Joining at once makes it sound to read `raised` afterwards.
  std::jthread([&] {
    try {
      IgnoreError((*elsewhere)->Run(WithRunningScript(ctx_, writer)), "it raises instead");
    } catch (const Panic& p) {
      raised = p.message();
    }
  }).join();
  EXPECT_EQ(raised, "script scope written from another thread");
  EXPECT_TRUE(scope->values().empty());

  // The same writer still works on its own thread after the refused attempt.
  auto own = parse();
  ASSERT_TRUE(own);
  EXPECT_THAT((*own)->Run(WithRunningScript(ctx_, writer)), IsOk());
  EXPECT_EQ(scope->values(), (std::map<std::string, std::string, std::less<>>{{"v", "loaded"}}));
}

// The block first sees the outer `x.v`, then loads its own. The last record runs after the block
// and reads "outer" again, so a load inside a block does not reach the script around it.
TEST_F(DataLoadTest, ValuesStayInTheScopeThatLoadedThem) {
  WriteFile("a.json", R"({"v":"outer"})");
  WriteFile("b.json", R"({"v":"inner"})");
  ASSERT_THAT(Run("data:load --file=a.json --as=x\n"
                  "flow:if --test=eq --left=1 --right=1 --then=<<EOF\n"
                  "record --name={{x.v}}\n"
                  "data:load --file=b.json --as=x\n"
                  "record --name={{x.v}}\n"
                  "EOF\n"
                  "record --name={{x.v}}\n"),
              IsOk());
  EXPECT_EQ(runs_, W({"outer", "inner", "outer"}));
}

TEST_F(DataLoadTest, ScriptLineErrorsCarryTheLocation) {
  // The leading newline makes the load the second line, so the expected location is 2; with the
  // load on the first line a wrong count could go unnoticed.
  EXPECT_THAT(Run("\ndata:load --file=@-x --as=cfg\n"),
              ErrorIs("t.vorn:2: invalid module reference \"@-x\""));
}

TEST_F(DataLoadTest, Doc) {
  const auto command = terminal_->FindCommand("data:load");
  // Stops here if the command is not registered, since the checks below go through the pointer.
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->ShortDesc(), "Load a JSON or text file into script variables");
  EXPECT_EQ(command->Doc(),
            "Command: data:load\nDescription: Load a JSON or text file into script variables\n"
            "Usage: data:load --file=PATH --as=NAME [--format=json|text]\n"
            "JSON is flattened into dotted variables: {{NAME.key.nested}} and {{NAME.list.0}}. "
            "Objects and arrays\n"
            "also expand to their compact JSON, so {{NAME.list}} can feed flow:for --items. "
            "Strings expand to\n"
            "their value, numbers and booleans to their JSON text, null to an empty value. "
            "--format=text stores\n"
            "the trimmed file content as {{NAME}}. The format defaults to json for .json files "
            "and text otherwise.\n"
            "Values belong to the current script and the blocks and scripts it runs afterwards.\n");
  EXPECT_EQ(terminal_->FindCommand("args:allow")->Doc(),
            "Command: args:allow\nDescription: Reject script arguments other than the declared "
            "options\nUsage: args:allow [--flags=name,...] [--values=name,...]\nFlags take no "
            "value; values require --name=value or --name value. Positional, unknown and repeated "
            "arguments fail.\n");
}

}  // namespace
}  // namespace vorn::terminal
