/*
 * Checks the shared declaration helpers through texts: declarations are read against the real
 * command tables and flattened to one line, JSON literals are written back, and the two path rules
 * are run over accepted and refused paths. Errors are compared as whole messages, so their wording
 * is part of what is pinned. A change to a command table can therefore fail tests here even when
 * the reader itself is untouched.
 */
#include "scripts/viewdocument/syntax.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/viewdocument/commands.h"

namespace vorn::viewdocument {
namespace {

// The declarations of `text` read against `table`, each as "name k=v k=v" (options in key
// order), or the error.
std::string Read(const CommandTable& table, std::string_view text) {
  // An error is turned into text as well, so that a case compares one string whichever way the
  // reading ends.
  const Expected<std::vector<Declaration>> got = Declarations(Context::Background(), text, table);
  if (!got) return "error: " + got.error().message();
  std::string out;
  for (const Declaration& d : *got) {
    if (!out.empty()) out += " | ";
    out += d.Name;
    for (const auto& [key, value] : d.Arguments) out += " " + key + "=" + value;
  }
  return out;
}

TEST(Declarations, TablesAsTheReaderAppliesThem) {
  // An option that is a boolean may stand alone and reads as true, so in "navigate --back --screen
  // s" the word after --back is not taken as its value. A quoted text such as 'bind --name x'
  // stays one value, and its inner --name doesn't count as a duplicate of the outer one. The same
  // command can differ by table: state:add takes --sensitive in a view body but not in the legacy
  // data table.
  const struct {
    const CommandTable& table;
    std::string text;
    std::string want;
  } cases[] = {
      {ActionCommands(), "feedback:clear --x=1", "error: feedback:clear: unknown argument --x=1"},
      {ActionCommands(), "view:invalidate --reason",
       "error: view:invalidate: unknown argument --reason"},
      {ActionCommands(), "feedback:clear", "feedback:clear"},
      {ActionCommands(), "navigate --back=yes", "error: navigate: --back requires a boolean"},
      {ActionCommands(), "navigate --back --screen s", "navigate back=true screen=s"},
      {ActionCommands(), "action:use --name a --arguments 'bind --name x'",
       "action:use arguments=bind --name x name=a"},
      {ActionCommands(), "state:set --name a --name b", "error: duplicate --name"},
      {ViewBodyCommands(), "foundation:generate --body x",
       "error: command foundation:generate is unavailable in this subterminal"},
      {ViewBodyCommands(), "action:define --name a --parameters p --body b",
       "action:define body=b name=a parameters=p"},
      {ViewBodyCommands(), "content:define --name c --parameters p --body b",
       "content:define body=b name=c parameters=p"},
      {ViewBodyCommands(), "state:add --name s --sensitive=maybe",
       "error: state:add: --sensitive requires a boolean"},
      {ViewBodyCommands(), "state:add --name s --sensitive", "state:add name=s sensitive=true"},
      {LegacyDataCommands(), "state:add --name s --initial-json 1",
       "state:add initial-json=1 name=s"},
      {LegacyDataCommands(), "state:add --name s --sensitive",
       "error: state:add: unknown argument --sensitive"},
      {ConditionCommands(), "every --group g --as r --condition present",
       "every as=r condition=present group=g"},
      {ConditionCommands(), "condition:use --name c --arguments x",
       "condition:use arguments=x name=c"},
      {ContentCommands(), "content:use --id i --name n --arguments a --current c",
       "content:use arguments=a current=c id=i name=n"},
      {NodeBodyCommands(), "on:event --name e --call op", "on:event call=op name=e"},
      {NodeBodyCommands(), "on:blur --name e", "error: on:blur: unknown argument --name"},
      {FoundationFileCommands(), "foundation:generate --shell s", "foundation:generate shell=s"},
      {ActionCommands(), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.table, c.text), c.want);
  }
}

TEST(Declarations, TablesHaveTheirRowsAfterStartUp) {
  // The sizes pin whole tables, so adding or removing a command means changing the number here
  // too.
  EXPECT_EQ(ActionCommands().size(), 29u);
  EXPECT_EQ(ActionCommands().at("action:use"), "name arguments");
  EXPECT_EQ(ViewBodyCommands().at("action:define"), "name parameters body");
  EXPECT_EQ(ViewBodyCommands().size(), 13u);
  EXPECT_EQ(ConditionCommands().at("every"), "group as condition");
  EXPECT_EQ(ContentCommands().at("content:use"), "id name arguments current");
  EXPECT_EQ(NodeBodyCommands().at("on:event"),
            "name body call request concurrency arguments refresh apply-result accept close "
            "navigate navigation-arguments errors error-prefix");
  // The definition rows are the same in every table that holds them.
  for (const auto& [name, options] : DefinitionCommands()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ViewBodyCommands().at(name), options);
  }
}

TEST(Literal, ReadsOneJsonValueAsGoDecodesIt) {
  // Numbers become doubles: "1.50" loses its zero and the 30 digits are rounded. Of the repeated
  // key "b" the last value, 2, remains. The space reported for "tru" isn't in the input; Go's
  // scanner steps over one extra space at the end of the text. 1e400 is valid JSON syntax but
  // beyond the range of a double, hence the different kind of message.
  const struct {
    std::string text;
    std::string want;  // the value written back, or "error: ..."
  } cases[] = {
      {"null", "null"},
      {"true", "true"},
      {" 1.50 ", "1.5"},
      {"-0", "-0"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {R"({"b":1,"a":[1e2,"x"],"b":2})", R"({"a":[100,"x"],"b":2})"},
      {"", "error: invalid JSON value: unexpected end of JSON input"},
      {"1 2", "error: invalid JSON value: invalid character '2' after top-level value"},
      {"tru", "error: invalid JSON value: invalid character ' ' in literal true (expecting 'e')"},
      {"plain", "error: invalid JSON value: invalid character 'p' looking for beginning of value"},
      {"[1,1e400]",
       "error: invalid JSON value: json: cannot unmarshal number 1e400 into Go value of type "
       "float64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<json::Value> got = Literal(c.text);
    if (!got) {
      EXPECT_EQ("error: " + got.error().message(), c.want);
      // There is no value to write back after a failure.
      continue;
    }
    EXPECT_EQ(json::WriteCompact(*got), c.want);
  }
}

TEST(ValidTreePath, AcceptsRelativePathsThatNeverClimbOut) {
  // Only elements that are exactly "." or ".." are refused, so the hidden name "a/.b" passes.
  // "a/.." is refused although it would resolve inside the tree, because nothing is resolved
  // first. The literal with \xff is split in two since the hex escape would otherwise take in the
  // "b".
  const struct {
    std::string path;
    bool want;
  } kCases[] = {
      {".", true},          {"a", true},       {"a/b.json", true}, {"a/.b", true},
      {"", false},          {"/a", false},     {"a/", false},      {"a//b", false},
      {"./a", false},       {"a/./b", false},  {"..", false},      {"../../env/x", false},
      {"a/..", false},      {"a\xff" "b", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ValidTreePath(c.path), c.want);
  }
}

TEST(SamplePath, AcceptsOnlyCleanRelativeJsonPaths) {
  // ".json" passes because only the ending is tested, and that test is case-sensitive. "a.json/"
  // fails because cleaning would drop its slash. The text with the NUL byte is given its length,
  // 8; without it the string would stop at "a" and be refused for its missing ending instead of
  // the NUL.
  const struct {
    std::string path;
    bool want;
  } cases[] = {
      {"a.json", true},
      {"samples/deep/a.json", true},
      {".json", true},
      {"./a.json", false},
      {"a//b.json", false},
      {"../a.json", false},
      {"/a.json", false},
      {"a\\b.json", false},
      {std::string("a\0b.json", 8), false},
      {"a.JSON", false},
      {"a.json/", false},
      {".", false},
      {"..", false},
      {"a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SamplePath(c.path), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
