/*
 * Checks the literal, value tree, initializer and argument parsers by turning each result into one
 * line of text and comparing it with a table. The Describe overloads write out the records,
 * Outcome folds success and failure into the same kind of string, and each table row is a source
 * text with the string it must give. The last tests build texts of a chosen depth with NestedValue
 * and check both sides of the nesting bound. A change to what Describe prints changes the expected
 * strings across the tables.
 */
#include "scripts/viewdocument/method_bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/viewdocument/encode.h"

namespace vorn::viewdocument {
namespace {

// ---- the records as text ---------------------------------------------------------------------
// Every field that differs from its default is shown, so two records with the same text are
// equal field by field ("value:" tells a null constant, which is the default, from the empty
// text, written "").

std::string Describe(const json::Value& value) {
  // Raw escaping keeps characters such as < as they are, so the text "<b>" is compared as written.
  return json::WriteCompact(value, json::HtmlEscaping::kRaw);
}

// Declared ahead of the templates below, which call Describe on their element type. Lookup through
// the argument's namespace does not reach into this unnamed one, so a template finds just the
// overloads declared before it.
std::string Describe(const PortableValue& value);
std::string Describe(const PortableBinding& binding);

// Entries come out in the map's order, not in source order: a record whose text names b before a
// still prints a first.
template <class T>
std::string DescribeMap(const NameMap<T>& map) {
  std::string out = "{";
  for (const auto& [key, item] : map) {
    // The string starts as the lone brace, so a length above 1 means an entry is already there and
    // a separator is due.
    if (out.size() > 1) out += " ";
    out += key + "=" + Describe(item);
  }
  return out + "}";
}

// Keeps the order of the vector, so a changed item order in a list shows up as a difference.
template <class T>
std::string DescribeList(const std::vector<T>& list) {
  std::string out = "[";
  for (const T& item : list) {
    if (out.size() > 1) out += " ";
    out += Describe(item);
  }
  return out + "]";
}

std::string Describe(const PortableValue& value) {
  std::string out = "{kind:" + value.Kind;
  // The empty text is not null and is printed, which is why records and lists in the tables show
  // value:"".
  if (!value.Value.is_null()) out += " value:" + Describe(value.Value);
  if (!value.From.empty()) out += " from:" + value.From;
  if (!value.Fields.empty()) out += " fields:" + DescribeMap(value.Fields);
  if (!value.Items.empty()) out += " items:" + DescribeList(value.Items);
  return out + "}";
}

std::string Describe(const PortableBinding& binding) {
  std::string out = "{";
  // Puts a space before every part but the first. It captures out by reference, so the parts go
  // straight into the string returned below.
  const auto add = [&out](std::string_view part) {
    if (out.size() > 1) out += " ";
    out += part;
  };
  // Tree is a pointer that stays null for entries other than field, so it is tested before it is
  // followed.
  if (binding.Tree) add("tree:" + Describe(*binding.Tree));
  if (!binding.From.empty()) add("from:" + binding.From);
  if (!binding.Value.is_null()) add("value:" + Describe(binding.Value));
  if (!binding.Mode.empty()) add("mode:" + binding.Mode);
  if (!binding.Fallback.is_null()) add("fallback:" + Describe(binding.Fallback));
  // Printed apart from the fallback itself: with --fallback-value=null the value is invisible
  // above and this flag is the sole sign that a fallback was given.
  if (binding.HasFallback) add("hasFallback");
  return out + "}";
}

// Gives Outcome an overload for the whole result of PortableArguments. It has to stand before
// Outcome for the same lookup reason as the declarations above.
std::string Describe(const NameMap<PortableBinding>& bindings) { return DescribeMap(bindings); }

// The result of a parse as its description, or "error: " and the message.
template <class T>
std::string Outcome(const Expected<T>& got) {
  // Descriptions begin with a brace, or with JSON, so no successful result can be mistaken for a
  // line starting with "error: ".
  if (!got) return "error: " + got.error().message();
  return Describe(*got);
}

struct Case {
  std::string text;
  std::string want;
};

// ---- literals --------------------------------------------------------------------------------

TEST(PortableLiteral, StrictJsonOrTheTextItself) {
  // White space around one value is accepted, so " 12 " is the number 12, but "12 13" is two
  // values and stays text. A quoted "12" is the way to write digits that must remain a string.
  // Numbers are compared by value and not by spelling: 1.50 comes back as 1.5 and 1e3 as 1000.
  const Case cases[] = {
      {"12", "12"},
      {R"("12")", R"("12")"},
      {"007", R"("007")"},
      {"1e400", R"("1e400")"},
      {"-1e400", R"("-1e400")"},
      {"1e-400", "0"},
      {"True", R"("True")"},
      {"", R"("")"},
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {" 12 ", "12"},
      {"1.50", "1.5"},
      {"1e3", "1000"},
      {"12 13", R"("12 13")"},
      {"nul", R"("nul")"},
      {"'x'", R"("'x'")"},
      {R"([1, "x", null])", R"([1,"x",null])"},
      // Members are keyed in byte order; of a repeated key the last value stays, as Go's
      // decoder keeps it.
      {R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
      {R"({"a": 1, "a": 2})", R"({"a":2})"},
      {R"({"a": {"x": 1, "x": [true]}})", R"({"a":{"x":[true]}})"},
      {R"({"a": 1,})", R"("{\"a\": 1,}")"},
      {"<b>", R"("<b>")"},
  };
  // EXPECT_EQ does not end the test, so one run reports every failing row, and the trace names the
  // row by its source text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(PortableLiteral(c.text)), c.want);
  }
}

// ---- value trees -----------------------------------------------------------------------------

TEST(PortableValueTree, ReadsTheFourKindsAndTheirEntries) {
  // Values pass through one round of unquoting for each nested text. For field c the outer double
  // quotes and backslashes fall away first, leaving literal --value='"x"'; the inner read then
  // yields "x" with its quotes, which is JSON for the string x. The v of field k has no quotes
  // left, is no JSON, and stays text. Repeated list items are kept, as the two values of 1 show.
  const Case cases[] = {
      {"literal --value=12", "{kind:literal value:12}"},
      {"literal --value=007", R"({kind:literal value:"007"})"},
      {"literal", R"({kind:literal value:""})"},
      {"literal --value=null", "{kind:literal}"},
      // Only a literal has a constant; the other kinds carry the literal of an absent value.
      {"from --from=state.a", R"({kind:from value:"" from:state.a})"},
      {"from", R"({kind:from value:""})"},
      {"record", R"({kind:record value:""})"},
      {"record --fields=''", R"({kind:record value:""})"},
      {"list --items='# none'", R"({kind:list value:""})"},
      {R"(record --fields=<<F
value --name=b --value=true
bind --name=a --from=state.a
field --name=c --initial="literal --value='\"x\"'"
F)",
       R"({kind:record value:"" fields:{a={kind:from from:state.a} b={kind:literal value:true} )"
       R"(c={kind:literal value:"x"}}})"},
      {R"(list --items=<<I
value --value=1
bind --from=state.b
item --initial="record --fields='value --name=k --value=v'"
value --value=1
I)",
       R"({kind:list value:"" items:[{kind:literal value:1} {kind:from from:state.b} )"
       R"({kind:record value:"" fields:{k={kind:literal value:"v"}}} {kind:literal value:1}]})"},
      {"record --fields='value --name=aB9'",
       R"({kind:record value:"" fields:{aB9={kind:literal value:""}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(PortableValueTree(c.text)), c.want);
  }
}

TEST(PortableValueTree, Failures) {
  // The commands allowed depend on where a text stands: "value" is an entry, not a tree, so it
  // fails at the top, and "item" fails inside a record. A duplicate name is found across kinds,
  // here a value and a bind. The last row has two faults; the bad name X stands first and is the
  // one reported, not the empty --initial of b.
  const Case cases[] = {
      {"", "error: one value required"},
      {"# only a comment", "error: one value required"},
      {"literal\nliteral", "error: one value required"},
      {"value --value=1", "error: command value is unavailable in this subterminal"},
      {"literal --from=x", "error: literal: unknown argument --from=x"},
      {"literal --value=1 --value=2", "error: duplicate --value"},
      {"literal --value='1", "error: parse command on line 1: unterminated quoted string"},
      {"record --fields='value --name=Ab'", "error: invalid value field"},
      {"record --fields='value --name=1a'", "error: invalid value field"},
      {"record --fields='value --name=a_b'", "error: invalid value field"},
      {"record --fields='value --name=a-b'", "error: invalid value field"},
      {"record --fields='value --value=1'", "error: invalid value field"},
      {"record --fields=<<F\nvalue --name=a\nbind --name=a\nF", "error: duplicate field"},
      {"record --fields='item --initial=literal'",
       "error: command item is unavailable in this subterminal"},
      {"list --items='field --name=a'", "error: command field is unavailable in this subterminal"},
      {"list --items='bind --name=a'", "error: bind: unknown argument --name=a"},
      // A nested failure comes back unchanged; the first one in text order ends the parse.
      {"record --fields=\"field --name=a --initial=''\"", "error: one value required"},
      {"list --items=\"item --initial='record --fields=\\\"value --name=X\\\"'\"",
       "error: invalid value field"},
      {"record --fields=<<F\nvalue --name=X\nfield --name=b --initial=''\nF",
       "error: invalid value field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(PortableValueTree(c.text)), c.want);
  }
}

// ---- value initializers ----------------------------------------------------------------------

TEST(PortableValueInitializer, ReadsPlainValues) {
  // In the record example zeta is written first but alpha leads the result, because members are
  // sorted. The sorting holds for a record nested in a list too, where b and a come back as a and
  // b. A bare record or list gives an empty object or array, not null.
  const Case cases[] = {
      {"literal --value=12", "12"},
      {"literal", R"("")"},
      {"literal --value=null", "null"},
      {R"(literal --value='{"a":[1,2]}')", R"({"a":[1,2]})"},
      {"record", "{}"},
      {"list", "[]"},
      {"list --items=''", "[]"},
      {R"(record --fields=<<F
value --name=zeta --value=1
field --name=alpha --initial=<<A
list --items=<<L
value --value=x
item --initial="literal --value=true"
L
A
F)",
       R"({"alpha":["x",true],"zeta":1})"},
      {R"(list --items=<<I
item --initial=<<R
record --fields=<<F
value --name=b --value=2
value --name=a --value=1
F
R
value --value="\"7\""
I)",
       R"([{"a":1,"b":2},"7"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(PortableValueInitializer(c.text)), c.want);
  }
}

TEST(PortableValueInitializer, Failures) {
  // A path is refused in two ways. As a bind entry it is unknown to the command table, so the
  // reader's message appears; as the whole of an --initial text it reaches the check for "from".
  // That second message is the same at the top and when nested inside an item.
  const Case cases[] = {
      {"", "error: expected one value initializer"},
      {"literal\nrecord", "error: expected one value initializer"},
      {"from --from=state.a", "error: initializer from must use initial-from"},
      {"from\nfrom", "error: expected one value initializer"},
      {"list --items=\"item --initial='from --from=x'\"",
       "error: initializer from must use initial-from"},
      {"record --fields='bind --name=a --from=x'",
       "error: command bind is unavailable in this subterminal"},
      {"list --items='bind --from=x'", "error: command bind is unavailable in this subterminal"},
      {"record --fields='value --name=A'", "error: invalid record field"},
      {"record --fields='value --name=a_1'", "error: invalid record field"},
      {"record --fields=<<F\nvalue --name=a\nfield --name=a\nF", "error: duplicate record field"},
      {"record --fields=\"field --name=a --initial=''\"", "error: expected one value initializer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(PortableValueInitializer(c.text)), c.want);
  }
}

// ---- argument lists --------------------------------------------------------------------------

TEST(PortableArguments, ReadsBindingsAndFallbacks) {
  // The row with --value=null prints as {} because a null Value is the default and is left out.
  // The row with --fallback=none shows that an unknown word is ignored without an error. In the
  // last row the arguments come back sorted by name, a before b, with each one still tied to its
  // own kind of binding.
  const Case cases[] = {
      {"", "{}"},
      {"# nothing", "{}"},
      {"bind --name=id --from=state.id", "{id={from:state.id}}"},
      {"value --name=page --value=2", "{page={value:2}}"},
      {"value --name=page", R"({page={value:""}})"},
      {"value --name=page --value=null", "{page={}}"},
      {"field --name=filter --initial=\"record --fields='bind --name=q --from=state.q'\"",
       R"({filter={tree:{kind:record value:"" fields:{q={kind:from from:state.q}}}}})"},
      // The fallback value counts when present, even empty; "empty" then replaces it.
      {"bind --name=a --from=x --fallback-value=3", "{a={from:x fallback:3 hasFallback}}"},
      {"bind --name=a --from=x --fallback-value=''", R"({a={from:x fallback:"" hasFallback}})"},
      {"bind --name=a --from=x --fallback-value=null", "{a={from:x hasFallback}}"},
      {"bind --name=a --from=x --fallback=empty", "{a={from:x fallback:[] hasFallback}}"},
      {"bind --name=a --from=x --fallback-value=3 --fallback=empty",
       "{a={from:x fallback:[] hasFallback}}"},
      {"bind --name=a --from=x --fallback=none", "{a={from:x}}"},
      {"bind --name=a --from=x --fallback-value=3 --fallback=Empty",
       "{a={from:x fallback:3 hasFallback}}"},
      {"bind --name=b --from=y\nvalue --name=a --value=x", R"({a={value:"x"} b={from:y}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(PortableArguments(c.text)), c.want);
  }
}

TEST(PortableArguments, Failures) {
  // Names are judged one by one in source order. In the row with B the first argument is complete
  // and valid, yet the result is the error alone and not a map holding a. The invalid name is
  // printed quoted and escaped, the duplicate one bare. Fallback options belong to bind, so on a
  // value entry they are unknown arguments.
  const Case cases[] = {
      {"bind --name=Id --from=x", R"(error: invalid argument "Id")"},
      {"value --value=1", R"(error: invalid argument "")"},
      {"value --name='a\"b'", R"(error: invalid argument "a\"b")"},
      {"value --name=a-b", R"(error: invalid argument "a-b")"},
      {"value --name=a\nbind --name=a", "error: duplicate argument a"},
      {"field --name=a --initial=''", "error: one value required"},
      {"field --name=a --initial='from --from=x'\nvalue --name=B",
       R"(error: invalid argument "B")"},
      {"item --initial=x", "error: command item is unavailable in this subterminal"},
      {"value --name=a --fallback=empty", "error: value: unknown argument --fallback=empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(PortableArguments(c.text)), c.want);
  }
}

// ---- nesting ---------------------------------------------------------------------------------

// `levels` value texts, each but the innermost a record or list holding the next one. Every
// nested text ends in a line feed, so the writer gives heredocs and no quoting piles up.
std::string NestedValue(int levels, bool list) {
  // The text is built from the inside out, starting with the literal at the deepest level.
  std::string text = "literal --value=1\n";
  // Runs levels - 1 times and each round adds one --initial, hence one level. With levels = 1 the
  // bare literal is returned; with 3 it sits inside two records or lists.
  for (int level = 1; level < levels; ++level) {
    // A list item takes no --name, so passing one would be refused by the reader; a record field
    // needs one, and "a" can serve at every level because each record holds a single field.
    const std::vector<Option> entry = list ? std::vector<Option>{{"initial", text}}
                                           : std::vector<Option>{{"name", "a"}, {"initial", text}};
    const std::string entries = Command(list ? "item" : "field", entry) + "\n";
    text = Command(list ? "list" : "record",
                   std::vector<Option>{{list ? "items" : "fields", entries}}) +
           "\n";
  }
  return text;
}

TEST(PortableValueTree, NestsFortyLevels) {
  const Expected<PortableValue> deep = PortableValueTree(NestedValue(kMaxPortableNesting, false));
  ASSERT_TRUE(deep) << deep.error().message();
  // Points into deep, which has to stay alive for the whole walk.
  const PortableValue* value = &*deep;
  // Starts at 1 to count the innermost literal's own level; the loop adds one for each record
  // passed. For 40 levels that is 39 records and then the literal.
  int levels = 1;
  while (value->Kind == "record") {
    value = &value->Fields.at("a");
    ++levels;
  }
  EXPECT_EQ(levels, kMaxPortableNesting);
  EXPECT_EQ(Describe(*value), "{kind:literal value:1}");

  // One level more fails as a whole, and the message names the bound, so this string must change
  // along with kMaxPortableNesting. The same depth is tried with lists because their items recurse
  // from another branch of ReadTree.
  EXPECT_EQ(Outcome(PortableValueTree(NestedValue(kMaxPortableNesting + 1, false))),
            "error: value nesting exceeds 40");
  EXPECT_EQ(Outcome(PortableValueTree(NestedValue(kMaxPortableNesting + 1, true))),
            "error: value nesting exceeds 40");
  // An argument's tree starts a nesting of its own.
  const std::string argument = Command(
      "field",
      std::vector<Option>{{"name", "a"}, {"initial", NestedValue(kMaxPortableNesting + 1, true)}});
  EXPECT_EQ(Outcome(PortableArguments(argument)), "error: value nesting exceeds 40");
}

TEST(PortableValueInitializer, NestsFortyLevels) {
  // Records and lists are read by separate branches of ReadInitializer, so each shape is tried at
  // the bound and one past it.
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "list" : "record");
    const Expected<json::Value> deep =
        PortableValueInitializer(NestedValue(kMaxPortableNesting, list));
    ASSERT_TRUE(deep) << deep.error().message();
    std::string want = "1";
    // Mirrors the rounds of NestedValue: 39 wraps around the 1. With three levels the expected
    // text would be [[1]] for lists and {"a":{"a":1}} for records.
    for (int level = 1; level < kMaxPortableNesting; ++level) {
      want = list ? "[" + want + "]" : R"({"a":)" + want + "}";
    }
    EXPECT_EQ(Describe(*deep), want);
    EXPECT_EQ(Outcome(PortableValueInitializer(NestedValue(kMaxPortableNesting + 1, list))),
              "error: value nesting exceeds 40");
  }
}

}  // namespace
}  // namespace vorn::viewdocument
