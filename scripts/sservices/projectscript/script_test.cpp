/*
 * Checks the JSON tables in three ways: the exact text they write, a write followed by a read that
 * must give back an equal record, and the leniency and errors of reading. FullScript supplies the
 * record with most members set, Compact and ReadScript are the two directions, and the records'
 * defaulted equality decides whether a round trip lost anything.
 */
#include "scripts/sservices/projectscript/script.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::projectscript {
namespace {

using vorn::testing::HasError;
using vorn::testing::HasValue;

std::string Compact(const Script& script) { return json::WriteCompact(ScriptJson().Write(script)); }

// A text that does not parse and a value of the wrong shape both come back as the error of the one
// result, so a test need not tell the two steps apart.
Expected<Script> ReadScript(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(text), "");
  return ScriptJson().Read(value);
}

// The four arguments cover the four types and the optional members in different states. `count`
// has them set, `word` has a default of "" and a min_length of 0, which must be told apart from
// absent ones, and `mode` and `dry` leave them out. `values` lists "word" first on purpose of no
// order: the map sorts its keys.
Script FullScript() {
  return Script{
      .arguments = {ScriptArgument{.name = "count",
                                   .label = "Count",
                                   .description = "How many",
                                   .type = "integer",
                                   .required = true,
                                   .default_value = "3",
                                   .min = 0,
                                   .max = 10},
                    ScriptArgument{.name = "word",
                                   .label = "Word",
                                   .type = "string",
                                   .default_value = "",
                                   .min_length = 0,
                                   .max_length = 8},
                    ScriptArgument{.name = "mode",
                                   .label = "Mode",
                                   .type = "choice",
                                   .options = {"fast", "slow"}},
                    ScriptArgument{.name = "dry", .label = "Dry run", .type = "boolean"}},
      .values = {{"word", "x"}, {"count", "2"}},
      .id = "fix",
      .label = "Fix <it>",
      .path = "herd/fix.vorn",
      .execution = "all",
  };
}

TEST(ScriptJson, WritesTheCompactFormInFieldOrder) {
  EXPECT_EQ(Compact(FullScript()),
            R"({"arguments":[)"
            R"({"name":"count","label":"Count","description":"How many","type":"integer",)"
            R"("required":true,"default":"3","min":0,"max":10},)"
            R"({"name":"word","label":"Word","type":"string","default":"","min_length":0,)"
            R"("max_length":8},)"
            R"({"name":"mode","label":"Mode","type":"choice","options":["fast","slow"]},)"
            R"({"name":"dry","label":"Dry run","type":"boolean"}],)"
            R"("values":{"count":"2","word":"x"},"id":"fix","label":"Fix \u003cit\u003e",)"
            R"("path":"herd/fix.vorn","execution":"all"})");
  // With no arguments and no values both keys disappear, rather than being written as [] and {}.
  EXPECT_EQ(Compact(Script{.id = "a", .label = "A", .path = "a.vorn", .execution = "once"}),
            R"({"id":"a","label":"A","path":"a.vorn","execution":"once"})");
}

TEST(ScriptJson, RoundTripKeepsAbsentAndPresentOptionals) {
  const Script full = FullScript();
  EXPECT_THAT(ReadScript(Compact(full)), HasValue(full));
  // The declaration of the first argument with every optional left out comes back without.
  Script bare = full;
  bare.arguments[0] = ScriptArgument{.name = "count", .label = "Count", .type = "integer"};
  // `required` and `description` are also left out here, and reading must restore false and "" for
  // the records to compare equal.
  EXPECT_THAT(ReadScript(Compact(bare)), HasValue(bare));

  const Result result{.run_id = "r-1", .state = "stopped"};
  const std::string text = json::WriteCompact(ResultJson().Write(result));
  EXPECT_EQ(text, R"({"run_id":"r-1","state":"stopped"})");
  EXPECT_THAT(ResultJson().Read(*json::Parse(text)), HasValue(result));
}

TEST(ScriptJson, ReadsAsGoDecodes) {
  // "ID", "PATH", "Name", "MIN" and "Default" match their members in spite of the case, and the
  // unknown "extra" is passed over.
  const Expected<Script> read = ReadScript(
      R"({"ID":"a","Label":"A","PATH":"a.vorn","extra":[1],"arguments":)"
      R"([{"Name":"n","label":"N","type":"integer","MIN":-5,"Default":"1"}]})");
  // Stops the test here on an error, since the lines below dereference the result.
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->id, "a");
  EXPECT_EQ(read->path, "a.vorn");
  ASSERT_EQ(read->arguments.size(), 1u);
  EXPECT_EQ(read->arguments[0].min, -5);
  EXPECT_EQ(read->arguments[0].default_value, "1");
  EXPECT_FALSE(read->arguments[0].max.has_value());

  // A value of the wrong kind, or a number that is no int64, is a shape error.
  for (const char* text : {R"({"id":1})", R"({"values":{"a":1}})", R"({"arguments":{}})",
                           R"({"arguments":[{"min":1.5}]})",
                           R"({"arguments":[{"max":9223372036854775808}]})",
                           R"({"arguments":[{"required":"yes"}]})"}) {
    // 9223372036854775808 is 2^63, one more than an int64 holds, so it must be refused and not
    // wrapped or rounded.
    SCOPED_TRACE(text);
    EXPECT_THAT(ReadScript(text), HasError(ErrorCode::kInvalidArgument));
  }
}

}  // namespace
}  // namespace vorn::projectscript
