/*
 * Feeds scripts to Declarations, ParseBody and ParseOptions and compares the resulting records, or
 * the exact error text, with literals. The Declarations tests bring a small allow-list of their
 * own, so they pin the option grammar apart from the real vocabularies, which the last test pins
 * word for word. ParseBody cases start from a fresh blank type, because that function adds to
 * whatever the type already holds; one test starts from a filled type to show just that. In the
 * tables the script doubles as the trace label, so a failure names the body that caused it.
 */
#include "app/typecontract/body.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::typecontract {

// Readable failure output for the records compared below.
void PrintTo(const Presentation& p, std::ostream* os) {
  *os << p.Component << " / " << p.ValueProperty << " ";
  // Values are printed as JSON, so the text "3" shows with its quotes and the number 3 without. A
  // settings case can fail on that difference alone, and without the quotes both sides would look
  // equal in the output.
  for (const auto& [key, value] : p.Properties)
    *os << key << "=" << json::WriteCompact(value) << " ";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Args = std::map<std::string, std::string, std::less<>>;

// One command with two free-text options and all five boolean ones, one with a single option, and
// one that the cases use without options: "bare" alone is accepted and "bare --x" is refused. The
// names are made up, so a change to the real vocabularies does not disturb the grammar tests.
const AllowList kAllow = {{"a:set", "name value required nullable sensitive override back"},
                          {"b:add", "kind"},
                          {"bare", ""}};

// A value runs from the first equals sign to the end of the word, so --value=a=b gives "a=b". A
// bare option gives "true" even when it is not one of the boolean options, as --name shows. In
// "--required --name n" the word after --required starts another option, so --required becomes
// "true" and n goes to --name. Comments and blank lines yield no declaration.
TEST(Declarations, ReadsOptionsInEveryForm) {
  const struct {
    std::string body;
    // The vector holds the lines in body order, and two equal commands stay two entries. The
    // options of one line sit in a map, so the order in which they were written is not compared.
    std::vector<Declaration> want;
  } cases[] = {
      {"", {}},
      {"# only a comment\n\n   \n", {}},
      {"bare", {{"bare", {}}}},
      {"a:set --name x --value=y", {{"a:set", Args{{"name", "x"}, {"value", "y"}}}}},
      {"a:set --value=", {{"a:set", Args{{"value", ""}}}}},
      {"a:set --value=a=b", {{"a:set", Args{{"value", "a=b"}}}}},
      {"a:set --name", {{"a:set", Args{{"name", "true"}}}}},
      {"a:set --required --name n", {{"a:set", Args{{"required", "true"}, {"name", "n"}}}}},
      {"a:set --required=false --back true",
       {{"a:set", Args{{"required", "false"}, {"back", "true"}}}}},
      {"a:set --value \"two words\"", {{"a:set", Args{{"value", "two words"}}}}},
      {"a:set --value=<<EOF\nline 1\n  line 2\nEOF\nb:add --kind k",
       {{"a:set", Args{{"value", "line 1\n  line 2"}}}, {"b:add", Args{{"kind", "k"}}}}},
      {"b:add --kind x\nb:add --kind y",
       {{"b:add", Args{{"kind", "x"}}}, {"b:add", Args{{"kind", "y"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Expected<std::vector<Declaration>> got =
        Declarations(Context::Background(), c.body, kAllow);
    // An Expected that failed has no value to dereference, so this has to stop the test before
    // *got is read. The message on the right is evaluated only when the check fails, which is when
    // error() exists.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Names match by exact case, so A:SET and --Name are refused, and booleans accept neither TRUE nor
// 1. In "a:set --value '--x'" the word after --value looks like an option, so --value is taken as
// bare and --x is then looked up and refused. In "--name=a --kind --name=b" the reader stops at
// --kind and never reaches the repeated --name.
TEST(Declarations, RefusesWhatTheAllowListDoesNotHold) {
  const struct {
    // The whole message is compared, not a part of it, so a change of wording in the reader shows
    // up here.
    std::string body, want;
  } cases[] = {
      {"c:run", "command c:run is unavailable in this subterminal"},
      {"b:add --kind x\nadd --value v", "command add is unavailable in this subterminal"},
      {"A:SET --name x", "command A:SET is unavailable in this subterminal"},
      {"a:set x", "a:set: unknown argument x"},
      {"a:set --name n extra", "a:set: unknown argument extra"},
      {"a:set --kind k", "a:set: unknown argument --kind"},
      {"a:set --Name=x", "a:set: unknown argument --Name=x"},
      {"a:set --", "a:set: unknown argument --"},
      // Quoting does not stop a word from naming an option.
      {"a:set --value '--x'", "a:set: unknown argument --x"},
      {"a:set --=x", "a:set: unknown argument --=x"},
      {"a:set -name x", "a:set: unknown argument -name"},
      {"bare --x", "bare: unknown argument --x"},
      {"a:set --name=a --name=b", "duplicate --name"},
      {"a:set --name a --value v --name", "duplicate --name"},
      {"a:set --required yes", "a:set: --required requires a boolean"},
      {"a:set --nullable=1", "a:set: --nullable requires a boolean"},
      {"a:set --sensitive=", "a:set: --sensitive requires a boolean"},
      {"a:set --override TRUE", "a:set: --override requires a boolean"},
      {"a:set --back=no", "a:set: --back requires a boolean"},
      // Words are taken left to right: the first fault of a line is the one reported.
      {"a:set --name=a --kind --name=b", "a:set: unknown argument --kind"},
      {"a:set --required=x --required=y", "a:set: --required requires a boolean"},
      // The script syntax comes first and its errors are returned unchanged.
      {"c:run\na:set --name \"open", "parse command on line 2: unterminated quoted string"},
      {"a:set --value=<<EOF\nbody", "parse command on line 1: missing heredoc terminator \"EOF\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Expected<std::vector<Declaration>> got =
        Declarations(Context::Background(), c.body, kAllow);
    // The reverse of the check above: error() may be read only when there is no value, so a body
    // that is wrongly accepted must end the test here.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// Sets just the identity, the kind and the base. Everything else a case finds on the type after
// ParseBody must have come from the body.
Type Blank() { return Type{.ID = "t", .Kind = "simple", .Base = "short_text"}; }

// The presentation a component:use line should leave behind. The properties default to none, which
// is the result for a line without a settings body.
Presentation Shown(std::string component, std::string value_property,
                   std::map<std::string, json::Value> properties = {}) {
  return Presentation{.Component = std::move(component),
                      .ValueProperty = std::move(value_property),
                      .Properties = std::move(properties)};
}

// The cases also show which repeated lines add up and which replace. Constraints and normalisation
// steps append, while an error code or a storage set again takes the later line. After "columns"
// with one column and then "jsonb", the storage has the strategy jsonb and no column left, since
// the second line replaces the whole record and does not merge into it.
TEST(ParseBody, AppliesEachLine) {
  // Builds the expected type by changing a blank one, so a case spells out only what its body
  // adds. The change functions must return nothing, because one of them uses ASSERT_TRUE, which
  // compiles only in a function returning void.
  const auto with = [](auto change) {
    Type type = Blank();
    change(type);
    return type;
  };
  const struct {
    std::string body;
    Type want;
  } cases[] = {
      {"", Blank()},
      {"constraint:add --kind max-length --value 20 --message-key core.validation.max_length",
       with([](Type& t) {
         t.Constraints = {
             {.Kind = "max-length", .Value = 20, .MessageKey = "core.validation.max_length"}};
       })},
      {"constraint:add --kind required",
       with([](Type& t) { t.Constraints = {{.Kind = "required"}}; })},
      {"constraint:add --kind less-or-equal --left start --right end "
       "--message-key core.validation.order",
       with([](Type& t) {
         // This kind goes without --value and raises no error for it, unlike min-value or
         // max-length. Its operands travel as the plain names given in --left and --right.
         t.Constraints = {{.Kind = "less-or-equal",
                           .Left = "start",
                           .Right = "end",
                           .MessageKey = "core.validation.order"}};
       })},
      // Unknown kinds are Check's to refuse.
      {"constraint:add --kind between --value 3",
       with([](Type& t) { t.Constraints = {{.Kind = "between", .Value = 3}}; })},
      {"constraint:add --kind min-value --value -2.5\nconstraint:add --kind max-value --value 1e3",
       with([](Type& t) {
         // The number reader takes signs, fractions and exponents, so 1e3 is stored as 1000. The
         // two lines give two constraints in body order.
         t.Constraints = {{.Kind = "min-value", .Value = -2.5},
                          {.Kind = "max-value", .Value = 1000}};
       })},
      {"component:use --mode edit --name shop.field --value-property model", with([](Type& t) {
         // Without --variant the map key is the mode alone.
         t.Presentations = {{"edit", Shown("shop.field", "model")}};
       })},
      {"component:use --mode edit --variant compact --name c --value-property v\n"
       "component:use --mode edit --name e --value-property v\n"
       "component:use --mode display --name d --value-property v",
       with([](Type& t) {
         // With --variant the key is the mode, a slash and the variant. "edit/compact" and "edit"
         // are therefore two entries, and the second line is no duplicate of the first.
         t.Presentations = {{"edit/compact", Shown("c", "v")},
                            {"edit", Shown("e", "v")},
                            {"display", Shown("d", "v")}};
       })},
      {"component:use --mode display --name core.value --value-property value --settings=<<EOF\n"
       "prop:set --name format --value secret\n"
       "prop:set --name size --value 3\n"
       "prop:set --name wide --value true\n"
       "prop:set --name label --value '\"quoted\"'\n"
       "prop:set --name doc --value '{\"b\":1.50,\"a\":[1e3,null]}'\n"
       "prop:set --name huge --value 1e400\n"
       "prop:set --name empty --value=\n"
       "prop:set --name bare --value\n"
       "prop:set --name again --value 1\n"
       "prop:set --name again --value 2\n"
       "EOF",
       with([](Type& t) {
         // The expected document lists its keys in the other order and writes 1000 and 1.5 where
         // the body has 1e3 and 1.50. The comparison therefore holds the content of the parsed
         // value and not its spelling.
         Expected<json::Value> doc = json::Parse(R"({"a":[1000,null],"b":1.5})");
         // A failure leaves only this lambda, not the test. The expected type would then lack its
         // presentations, and the comparison in the loop would fail as well.
         ASSERT_TRUE(doc.has_value());
         // A setting is read as JSON and kept as text when that does not work: 3 becomes a number,
         // secret stays text, and 1e400, which no double can hold, stays the text "1e400". A bare
         // --value arrives as "true" and so ends as a boolean. When a name is set twice the later
         // line wins, which is why "again" holds 2.
         t.Presentations = {{"display", Shown("core.value", "value",
                                              {{"format", json::Value("secret")},
                                               {"size", json::Value(3)},
                                               {"wide", json::Value(true)},
                                               {"label", json::Value("quoted")},
                                               {"doc", *doc},
                                               {"huge", json::Value("1e400")},
                                               {"empty", json::Value("")},
                                               {"bare", json::Value(true)},
                                               {"again", json::Value(2)}})}};
       })},
      {"error:map --code incorrect --message-key shop.error.sku\n"
       "error:map --code required --message-key shop.error.required\n"
       "error:map --code incorrect --message-key shop.error.other",
       with([](Type& t) {
         // The second line for the code incorrect replaces the first without an error. A repeated
         // presentation, by contrast, is refused.
         t.Errors = {{"incorrect", "shop.error.other"}, {"required", "shop.error.required"}};
       })},
      {"storage:set --strategy columns --search-paths a,b --columns=<<EOF\n"
       "column:add --suffix amount --from value --sql BIGINT\n"
       "column:add --suffix note --from note --sql TEXT --nullable\n"
       "column:add --suffix flag --from flag --sql BOOLEAN --nullable=false\n"
       "EOF",
       with([](Type& t) {
         // The --from option fills Path. A bare --nullable sets Nullable, while --nullable=false
         // gives the same column as leaving the option out, so flag is written here without the
         // member, just like amount.
         t.Storage = Storage{
             .Strategy = "columns",
             .Columns = {{.Suffix = "amount", .Path = "value", .SQL = "BIGINT"},
                         {.Suffix = "note", .Path = "note", .SQL = "TEXT", .Nullable = true},
                         {.Suffix = "flag", .Path = "flag", .SQL = "BOOLEAN"}},
             .SearchPaths = {"a", "b"}};
       })},
      {"storage:set --strategy jsonb --search-paths ' a,,b ' --columns 'column:add --suffix "
       "doc --from $ --sql JSONB'",
       with([](Type& t) {
         // The pieces are cut at the commas and not trimmed: " a,,b " gives a first piece with its
         // leading space, a piece with nothing in it and a last one with its trailing space. The
         // columns body comes as a quoted word here, which is read the same way as a heredoc.
         t.Storage = Storage{.Strategy = "jsonb",
                             .Columns = {{.Suffix = "doc", .Path = "$", .SQL = "JSONB"}},
                             .SearchPaths = {" a", "", "b "}};
       })},
      {"storage:set --strategy columns --columns 'column:add --suffix a --from a --sql TEXT'\n"
       "storage:set --strategy jsonb",
       with([](Type& t) { t.Storage = Storage{.Strategy = "jsonb"}; })},
      {"normalize:add --kind trim-space\nnormalize:add --kind lower-ascii\nnormalize:add",
       with([](Type& t) {
         // The third line has no --kind and still adds a step, so three lines give three steps in
         // body order.
         t.Normalization = {"trim-space", "lower-ascii", ""};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A type shared between cases would carry their effects along. A second case with --mode edit,
    // for example, would fail as a duplicate presentation.
    Type type = Blank();
    const Status got = ParseBody(Context::Background(), type, c.body);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // The members a body can change are compared one by one first, so a failure names the member
    // that differs.
    EXPECT_EQ(type.Constraints, c.want.Constraints);
    EXPECT_EQ(type.Presentations, c.want.Presentations);
    EXPECT_EQ(type.Errors, c.want.Errors);
    EXPECT_EQ(type.Storage, c.want.Storage);
    EXPECT_EQ(type.Normalization, c.want.Normalization);
    // Catches a change to any other compared member, such as the kind or the base, which no body
    // line should touch.
    EXPECT_EQ(type, c.want);
  }
}

// A number that is given is always read, so "--kind required --value=ten" fails although that kind
// needs no value. The text 1e400 is a range error for a constraint, while a component setting
// keeps it as text. A presentation is a duplicate by mode and variant alone: two edit lines clash
// even though their names are a and b. Errors from the settings and columns bodies come back
// without a prefix naming the outer line.
TEST(ParseBody, ReportsTheFirstFailingLine) {
  const struct {
    std::string body, want;
    // The number of constraints left on the type after the failure. With the default of 0, a
    // failing constraint:add also has to leave no half-built constraint behind.
    std::size_t constraints_kept = 0;
  } cases[] = {
      {"constraint:add --kind min-value", "constraint min-value requires --value"},
      {"constraint:add --kind min-length --value=", "constraint min-length requires --value"},
      {"constraint:add --kind max-items --message-key a.b",
       "constraint max-items requires --value"},
      {"constraint:add --kind max-length --value ten",
       R"(strconv.ParseFloat: parsing "ten": invalid syntax)"},
      {"constraint:add --kind required --value=ten",
       R"(strconv.ParseFloat: parsing "ten": invalid syntax)"},
      {"constraint:add --kind max-value --value 1e400",
       R"(strconv.ParseFloat: parsing "1e400": value out of range)"},
      {"constraint:add --kind max-value --value ' 3'",
       R"(strconv.ParseFloat: parsing " 3": invalid syntax)"},
      {"component:use --mode list --name x", "invalid component mode"},
      {"component:use --name x", "invalid component mode"},
      {"component:use --mode Edit", "invalid component mode"},
      {"component:use --mode edit --name a\ncomponent:use --mode edit --name b",
       "duplicate presentation"},
      {"component:use --mode edit --variant v\ncomponent:use --mode edit --variant v",
       "duplicate presentation"},
      {"component:use --mode edit --settings 'add --value x'",
       "command add is unavailable in this subterminal"},
      {"component:use --mode edit --settings 'prop:set --name a --kind b'",
       "prop:set: unknown argument --kind"},
      {"component:use --mode edit --kind k", "component:use: unknown argument --kind"},
      {"component:use --mode=edit --mode=edit", "duplicate --mode"},
      {"component:use edit", "component:use: unknown argument edit"},
      {"storage:set --columns 'column:add --suffix amount --from value --sql BIGINT "
       "--nullable yes'",
       "column:add: --nullable requires a boolean"},
      {"storage:set --columns 'prop:set --name x'",
       "command prop:set is unavailable in this subterminal"},
      {"storage:set --columns '\"open'", "parse command on line 1: unterminated quoted string"},
      {"add --value draft", "command add is unavailable in this subterminal"},
      {"error:map --code x --message-key y --extra", "error:map: unknown argument --extra"},
      {"normalize:add --kind a --kind b", "duplicate --kind"},
      // The lines before the failing one keep their effect.
      {"constraint:add --kind required\nconstraint:add --kind required\n"
       "constraint:add --kind min-value",
       "constraint min-value requires --value", 2},
      // The whole body is read before any line applies, so a syntax fault changes nothing.
      {"constraint:add --kind required\nconstraint:add --kind required --x",
       "constraint:add: unknown argument --x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Type type = Blank();
    const Status got = ParseBody(Context::Background(), type, c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(type.Constraints.size(), c.constraints_kept);
  }
}

// The type starts with one presentation and one constraint, and the body adds one of each, so both
// counts end at 2. Parsing extends the type and does not reset it.
TEST(ParseBody, KeepsWhatTheTypeAlreadyHas) {
  Type type = Blank();
  type.Presentations = {{"edit", {.Component = "old", .ValueProperty = "value"}}};
  type.Constraints = {{.Kind = "required"}};
  ASSERT_TRUE(ParseBody(Context::Background(), type,
                        "component:use --mode display --name new --value-property value\n"
                        "constraint:add --kind max-length --value 3")
                  .has_value());
  EXPECT_EQ(type.Presentations.size(), 2u);
  EXPECT_EQ(type.Constraints.size(), 2u);
  // The entry for edit dates from before either call, so the duplicate check must look at the type
  // itself and not only at the lines of the current body.
  const Status again =
      ParseBody(Context::Background(), type, "component:use --mode edit --name other");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "duplicate presentation");
  // The refused line must not have overwritten the entry it clashed with.
  EXPECT_EQ(type.Presentations.at("edit").Component, "old");
}

// The two depths lie on either side of the limit of the JSON reader. At 5000 levels the setting
// becomes an array; at 20000 the reader refuses it and the setting falls back to text, so
// ParseBody succeeds both times.
TEST(ParseBody, DeeplyNestedSettingsDoNotExhaustTheStack) {
  const struct {
    std::size_t depth;
    bool is_json;  // deeper than the JSON reader allows: kept as text
  } cases[] = {{5000, true}, {20000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    // Arrays nested in one another, with nothing in the innermost: 10000 characters for a depth of
    // 5000 and 40000 for 20000.
    const std::string nested = std::string(c.depth, '[') + std::string(c.depth, ']');
    Type type = Blank();
    // The heredocs are nested, with B closing the value inside the settings body and A closing
    // that body. The two markers must differ, or the inner end line would also end the outer text.
    const Status got =
        ParseBody(Context::Background(), type,
                  "component:use --mode edit --settings=<<A\nprop:set --name deep --value=<<B\n" +
                      nested + "\nB\nA");
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const json::Value& deep = type.Presentations.at("edit").Properties.at("deep");
    EXPECT_EQ(deep.is_array(), c.is_json);
    // The array writes back to its own 10000 characters. The text gains the two quotes of a JSON
    // string, 40002 in all, since brackets need no escaping. Comparing sizes keeps the huge values
    // out of the failure output.
    EXPECT_EQ(json::WriteCompact(deep).size(), nested.size() + (c.is_json ? 0 : 2));
  }
}

// Repetition is judged within a line and not across lines: "--value a --value b" is refused, while
// two add lines with the same value give two options.
TEST(ParseOptions, ReadsAddLines) {
  const struct {
    std::string body;
    std::vector<Option> want;
    // The expected message, which also selects the branch below: when one is given, the parse must
    // fail and want is not looked at.
    std::string error;
  } cases[] = {
      {"", {}, ""},
      {"add --value draft --label-key shop.status.draft\nadd --value active",
       {{"draft", "shop.status.draft"}, {"active", ""}},
       ""},
      // Duplicates and label keys are Check's.
      {"add --value a --label-key BAD\nadd --value a", {{"a", "BAD"}, {"a", ""}}, ""},
      {"add --value=", {{"", ""}}, ""},
      {"add", {{"", ""}}, ""},
      {"add --value a --value b", {}, "duplicate --value"},
      {"add draft", {}, "add: unknown argument draft"},
      {"constraint:add --kind required",
       {},
       "command constraint:add is unavailable in this subterminal"},
      {"add --value 'x", {}, "parse command on line 1: unterminated quoted string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Expected<std::vector<Option>> got = ParseOptions(Context::Background(), c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// The option names are compared as the one text they are written in, so a changed order or a
// second space fails here as well. The command add belongs to the options body alone, which is why
// the ParseBody cases see it refused in a type body.
TEST(BodyAllowLists, HoldTheBodyVocabularies) {
  EXPECT_EQ(TypeBodyAllowList(),
            (AllowList{{"constraint:add", "kind value left right message-key"},
                       {"component:use", "mode variant name value-property settings"},
                       {"error:map", "code message-key"},
                       {"storage:set", "strategy columns search-paths"},
                       {"normalize:add", "kind"}}));
  EXPECT_EQ(ColumnsBodyAllowList(), (AllowList{{"column:add", "suffix from sql nullable"}}));
  EXPECT_EQ(SettingsBodyAllowList(), (AllowList{{"prop:set", "name value"}}));
  EXPECT_EQ(OptionsBodyAllowList(), (AllowList{{"add", "value label-key"}}));
}

}  // namespace
}  // namespace vorn::typecontract
