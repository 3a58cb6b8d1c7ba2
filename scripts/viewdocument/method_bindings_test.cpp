#include "scripts/viewdocument/method_bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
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
  return json::WriteCompact(value, json::HtmlEscaping::kRaw);
}

std::string Describe(const std::string& text) { return text; }
std::string Describe(const PortableValue& value);
std::string Describe(const PortableBinding& binding);
std::string Describe(const PortableCondition& condition);
std::string Describe(const PortableCommand& command);
std::string Describe(const std::vector<PortableCommand>& commands);

template <class T>
std::string DescribeMap(const NameMap<T>& map) {
  std::string out = "{";
  for (const auto& [key, item] : map) {
    if (out.size() > 1) out += " ";
    out += key + "=" + Describe(item);
  }
  return out + "}";
}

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
  if (!value.Value.is_null()) out += " value:" + Describe(value.Value);
  if (!value.From.empty()) out += " from:" + value.From;
  if (!value.Fields.empty()) out += " fields:" + DescribeMap(value.Fields);
  if (!value.Items.empty()) out += " items:" + DescribeList(value.Items);
  return out + "}";
}

std::string Describe(const PortableBinding& binding) {
  std::string out = "{";
  const auto add = [&out](std::string_view part) {
    if (out.size() > 1) out += " ";
    out += part;
  };
  if (binding.Tree) add("tree:" + Describe(*binding.Tree));
  if (!binding.From.empty()) add("from:" + binding.From);
  if (!binding.Value.is_null()) add("value:" + Describe(binding.Value));
  if (!binding.Mode.empty()) add("mode:" + binding.Mode);
  if (!binding.Fallback.is_null()) add("fallback:" + Describe(binding.Fallback));
  if (binding.HasFallback) add("hasFallback");
  return out + "}";
}

std::string Describe(const NameMap<PortableBinding>& bindings) { return DescribeMap(bindings); }

std::string Describe(const PortableCondition& condition) {
  std::string out = "{kind:" + condition.Kind;
  if (!condition.From.empty()) out += " from:" + condition.From;
  if (!condition.OtherFrom.empty()) out += " otherFrom:" + condition.OtherFrom;
  if (!condition.Form.empty()) out += " form:" + condition.Form;
  if (!condition.Value.is_null()) out += " value:" + Describe(condition.Value);
  if (!condition.Conditions.empty()) out += " conditions:" + DescribeList(condition.Conditions);
  return out + "}";
}

std::string Describe(const PortableCommand& command) {
  std::string out = "{name:" + command.Name;
  if (!command.Arguments.empty()) out += " args:" + DescribeMap(command.Arguments);
  if (!command.Inputs.empty()) out += " inputs:" + DescribeMap(command.Inputs);
  if (!command.Blocks.empty()) out += " blocks:" + DescribeMap(command.Blocks);
  if (command.Value) out += " value:" + Describe(*command.Value);
  if (command.Condition) out += " condition:" + Describe(*command.Condition);
  return out + "}";
}

std::string Describe(const std::vector<PortableCommand>& commands) {
  return DescribeList(commands);
}

// The result of a parse as its description, or "error: " and the message.
template <class T>
std::string Outcome(const Expected<T>& got) {
  if (!got) return "error: " + got.error().message();
  return Describe(*got);
}

struct Case {
  std::string text;
  std::string want;
};

// Runs the text of every case through `parse` and compares the outcome with the case's.
template <class Parse>
void ExpectOutcomes(std::span<const Case> cases, Parse parse) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Outcome(parse(c.text)), c.want);
  }
}

// ---- literals --------------------------------------------------------------------------------

TEST(PortableLiteral, StrictJsonOrTheTextItself) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(PortableLiteral(c.text)), c.want);
  }
}

// ---- value trees -----------------------------------------------------------------------------

TEST(PortableValueTree, ReadsTheFourKindsAndTheirEntries) {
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
  ExpectOutcomes(cases, PortableValueTree);
}

TEST(PortableValueTree, Failures) {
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
  ExpectOutcomes(cases, PortableValueTree);
}

// ---- value initializers ----------------------------------------------------------------------

TEST(PortableValueInitializer, ReadsPlainValues) {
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
  ExpectOutcomes(cases, PortableValueInitializer);
}

TEST(PortableValueInitializer, Failures) {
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
  ExpectOutcomes(cases, PortableValueInitializer);
}

// ---- argument lists --------------------------------------------------------------------------

TEST(PortableArguments, ReadsBindingsAndFallbacks) {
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
  ExpectOutcomes(cases, PortableArguments);
}

TEST(PortableArguments, Failures) {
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
  ExpectOutcomes(cases, PortableArguments);
}

// ---- nesting ---------------------------------------------------------------------------------

// `levels` value texts, each but the innermost a record or list holding the next one. Every
// nested text ends in a line feed, so the writer gives heredocs and no quoting piles up.
std::string NestedValue(int levels, bool list) {
  std::string text = "literal --value=1\n";
  for (int level = 1; level < levels; ++level) {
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
  const PortableValue* value = &*deep;
  int levels = 1;
  while (value->Kind == "record") {
    value = &value->Fields.at("a");
    ++levels;
  }
  EXPECT_EQ(levels, kMaxPortableNesting);
  EXPECT_EQ(Describe(*value), "{kind:literal value:1}");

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
  for (const bool list : {false, true}) {
    SCOPED_TRACE(list ? "list" : "record");
    const Expected<json::Value> deep =
        PortableValueInitializer(NestedValue(kMaxPortableNesting, list));
    ASSERT_TRUE(deep) << deep.error().message();
    std::string want = "1";
    for (int level = 1; level < kMaxPortableNesting; ++level) {
      want = list ? "[" + want + "]" : R"({"a":)" + want + "}";
    }
    EXPECT_EQ(Describe(*deep), want);
    EXPECT_EQ(Outcome(PortableValueInitializer(NestedValue(kMaxPortableNesting + 1, list))),
              "error: value nesting exceeds 40");
  }
}

// ---- conditions ------------------------------------------------------------------------------

TEST(PortableConditionOf, BlockAndPlainForms) {
  const struct {
    NameMap<std::string> options;
    std::string want;
  } cases[] = {
      // The plain form: an equals of --from against --equals, the empty text when absent.
      {{}, R"({kind:equals value:""})"},
      {{{"from", "state.a"}}, R"({kind:equals from:state.a value:""})"},
      {{{"from", "state.a"}, {"equals", "3"}}, "{kind:equals from:state.a value:3}"},
      {{{"from", "state.a"}, {"equals", "null"}}, "{kind:equals from:state.a}"},
      {{{"from", "state.a"}, {"equals", "yes"}, {"condition", ""}},
       R"({kind:equals from:state.a value:"yes"})"},
      // The block form ignores the plain options.
      {{{"condition", "present --from=state.a"}, {"from", "x"}, {"equals", "1"}},
       R"({kind:present from:state.a value:""})"},
      {{{"condition", "equals --from=a --other-from=b"}},
       R"({kind:equals from:a otherFrom:b value:""})"},
      {{{"condition", "equals --from=a --other-from='' --value=1"}},
       "{kind:equals from:a value:1}"},
      {{{"condition", "includes --from=a --value='[1]'"}}, "{kind:includes from:a value:[1]}"},
      {{{"condition", "form-dirty --form=f"}}, R"({kind:form-dirty form:f value:""})"},
      {{{"condition", "form-current-equals --form=f --from=a"}},
       R"({kind:form-current-equals from:a form:f value:""})"},
      {{{"condition",
         "all --condition=<<C\npresent --from=a\nnot --condition='present --from=b'\nC"}},
       R"({kind:all value:"" conditions:[{kind:present from:a value:""} )"
       R"({kind:not value:"" conditions:[{kind:present from:b value:""}]}]})"},
      // Operand counts are left to the checks that type conditions.
      {{{"condition", "any --condition='# none'"}}, R"({kind:any value:""})"},
      {{{"condition", "not"}}, R"({kind:not value:""})"},
      // Macros that were not expanded keep their kind, for the checks to refuse.
      {{{"condition", "every --group=g --as=r --condition='present --from=r'"}},
       R"({kind:every value:"" conditions:[{kind:present from:r value:""}]})"},
      {{{"condition", "condition:use --name=c"}}, R"({kind:condition:use value:""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Outcome(PortableConditionOf(c.options)), c.want);
  }
}

TEST(PortableConditionOf, Failures) {
  const Case cases[] = {
      {"present\npresent", "error: one condition required"},
      {"# only a comment", "error: one condition required"},
      {"equals --from=a --other-from=b --value=''",
       "error: condition requires either value or other-from"},
      {"all --condition=<<C\nequals --from=a --other-from=b --value=1\nnot --condition=bogus\nC",
       "error: condition requires either value or other-from"},
      {"all --condition=<<C\npresent --from=a\nbogus\nC",
       "error: command bogus is unavailable in this subterminal"},
      {"present --value=1", "error: present: unknown argument --value=1"},
      {"equals --from='a", "error: parse command on line 1: unterminated quoted string"},
  };
  ExpectOutcomes(cases, [](std::string_view text) {
    return PortableConditionOf({{"condition", std::string(text)}});
  });
}

// `levels` condition declarations, each but the innermost a not holding the next one.
std::string NestedCondition(int levels) {
  std::string text = "present --from=state.a\n";
  for (int level = 1; level < levels; ++level) {
    text = Command("not", std::vector<Option>{{"condition", text}}) + "\n";
  }
  return text;
}

TEST(PortableConditionOf, NestsFortyLevels) {
  const Expected<PortableCondition> deep =
      PortableConditionOf({{"condition", NestedCondition(kMaxPortableNesting)}});
  ASSERT_TRUE(deep) << deep.error().message();
  const PortableCondition* condition = &*deep;
  int levels = 1;
  for (; condition->Kind == "not"; ++levels) condition = &condition->Conditions.at(0);
  EXPECT_EQ(levels, kMaxPortableNesting);
  EXPECT_EQ(Outcome(PortableConditionOf({{"condition", NestedCondition(kMaxPortableNesting + 1)}})),
            "error: condition nesting exceeds 40");
}

// ---- action command lists --------------------------------------------------------------------

TEST(PortableCommands, ReadsCommandsBlocksInputsAndValues) {
  const Case cases[] = {
      {"", "[]"},
      {"# a comment\n\n", "[]"},
      {"feedback:clear\nview:invalidate", "[{name:feedback:clear} {name:view:invalidate}]"},
      {"navigate --destination=shop.home --back --arguments='bind --name=id --from=state.id'",
       "[{name:navigate args:{arguments=bind --name=id --from=state.id back=true "
       "destination=shop.home} inputs:{id={from:state.id}}}]"},
      {"message --key=k --parameters='value --name=n --value=1'",
       "[{name:message args:{key=k parameters=value --name=n --value=1} inputs:{n={value:1}}}]"},
      {"action:use --name=a --arguments=''", "[{name:action:use args:{arguments= name=a}}]"},
      // The rule on navigation holds per list: last in its block is last.
      {"invoke --operation=o --success=<<S\nnavigate --destination=d\nS\nfeedback:clear",
       "[{name:invoke args:{operation=o success=navigate --destination=d} "
       "blocks:{success=[{name:navigate args:{destination=d}}]}} {name:feedback:clear}]"},
      // A present but empty block makes no block; a block without declarations an empty one.
      {"invoke --operation=o --success='' --error='# none'",
       "[{name:invoke args:{error=# none operation=o success=} blocks:{error=[]}}]"},
      {"invoke --operation=o --error=<<E\ncase --code=c --body='message --key=k'\n"
       "otherwise --body=feedback:clear\nE",
       "[{name:invoke args:{error=case --code=c --body='message --key=k'\n"
       "otherwise --body=feedback:clear operation=o} blocks:{error=[{name:case "
       "args:{body=message --key=k code=c} blocks:{body=[{name:message args:{key=k}}]}} "
       "{name:otherwise args:{body=feedback:clear} blocks:{body=[{name:feedback:clear}]}}]}}]"},
      {"form:prepare --form=f --success=feedback:clear --error=view:invalidate",
       "[{name:form:prepare args:{error=view:invalidate form=f success=feedback:clear} "
       "blocks:{error=[{name:view:invalidate}] success=[{name:feedback:clear}]}}]"},
      {"if --condition='present --from=a' --then=feedback:clear --else=view:invalidate",
       "[{name:if args:{condition=present --from=a else=view:invalidate then=feedback:clear} "
       "blocks:{else=[{name:view:invalidate}] then=[{name:feedback:clear}]} "
       R"(condition:{kind:present from:a value:""}}])"},
      // Values of state effects.
      {"state:set --name=a --value=3",
       "[{name:state:set args:{name=a value=3} value:{kind:literal value:3}}]"},
      {"state:set --name=a --from=state.b",
       "[{name:state:set args:{from=state.b name=a} value:{kind:from from:state.b}}]"},
      {"state:set --name=a --from=''",
       R"([{name:state:set args:{from= name=a} value:{kind:literal value:""}}])"},
      {"state:set --name=a --value=''",
       R"([{name:state:set args:{name=a value=} value:{kind:literal value:""}}])"},
      {"state:set --name=a --data='literal --value=x'",
       R"([{name:state:set args:{data=literal --value=x name=a} value:{kind:literal value:"x"}}])"},
      // A --value that spans lines is a value tree.
      {"state:set --name=a --value=<<V\nrecord --fields='bind --name=b --from=state.b'\n# b\nV",
       "[{name:state:set args:{name=a value=record --fields='bind --name=b --from=state.b'\n# b} "
       R"(value:{kind:record value:"" fields:{b={kind:from from:state.b}}}}])"},
      {"state:list:remove --name=l --key=id",
       R"([{name:state:list:remove args:{key=id name=l} value:{kind:literal value:""}}])"},
      {"state:list:merge --name=l --value=1 --from=state.x --placement=end",
       "[{name:state:list:merge args:{from=state.x name=l placement=end value=1} "
       "value:{kind:from from:state.x}}]"},
      {"state:list:append --name=l --value=true",
       "[{name:state:list:append args:{name=l value=true} value:{kind:literal value:true}}]"},
      {"state:list:move --name=l --from-index=1 --to-index=2",
       "[{name:state:list:move args:{from-index=1 name=l to-index=2}}]"},
  };
  ExpectOutcomes(cases, PortableCommands);
}

TEST(PortableCommands, Failures) {
  const Case cases[] = {
      {"navigate --destination=d\nfeedback:clear", "error: effects after navigation"},
      {"view:invalidate\nfeedback:clear", "error: effects after view invalidation"},
      {"form:prepare --form=f --success=feedback:clear --error=feedback:clear\nfeedback:clear",
       "error: effects after form preparation must be inside success or error"},
      {"form:prepare --success=feedback:clear --error=feedback:clear",
       "error: form preparation requires form, success and error"},
      {"form:prepare --form=f --success=' \t' --error=feedback:clear",
       "error: form preparation requires form, success and error"},
      {"form:prepare --form=f --success=feedback:clear",
       "error: form preparation requires form, success and error"},
      {"if --condition='present --from=a'", "error: if requires a condition and then effects"},
      {"if --then=feedback:clear", "error: if requires a condition and then effects"},
      {"if --condition='' --then=feedback:clear",
       "error: if requires a condition and then effects"},
      // The blocks are read before the command's own rules.
      {"if --condition='present --from=a' --else=<<E\nnavigate --destination=d\nfeedback:clear\nE",
       "error: effects after navigation"},
      {"if --condition=bogus --then=feedback:clear",
       "error: command bogus is unavailable in this subterminal"},
      {"if --condition=<<C\npresent\npresent\nC --then=feedback:clear",
       "error: one condition required"},
      {"state:set --name=a", "error: state:set requires exactly one of value, from or data"},
      {"state:set --name=a --value='' --from=state.b",
       "error: state:set requires exactly one of value, from or data"},
      {"state:set --name=a --value=1 --data=literal",
       "error: state:set requires exactly one of value, from or data"},
      {"state:set --name=a --data=''", "error: one value required"},
      {"state:set --name=a --value=<<V\nliteral\nliteral\nV", "error: one value required"},
      {"state:list:append --name=l --value=<<V\n\nrecord --fields='value --name=A'\nV",
       "error: invalid value field"},
      {"invoke --operation=o --arguments='bind --name=A'", R"(error: invalid argument "A")"},
      {"message --key=k --parameters='value --name=a\nvalue --name=a'",
       "error: parse command on line 1: unterminated quoted string"},
      {"bogus", "error: command bogus is unavailable in this subterminal"},
      {"feedback:clear --x", "error: feedback:clear: unknown argument --x"},
      {"navigate --back=maybe", "error: navigate: --back requires a boolean"},
      // The first failure in document order, depth first: a command's position, then its
      // blocks in the order success, error, unknown, body, then, else, then its own rules,
      // then the next command.
      {"form:prepare --form=f --success=<<S\nnavigate --destination=d\nfeedback:clear\nS"
       " --error=feedback:clear\nfeedback:clear",
       "error: effects after form preparation must be inside success or error"},
      {"invoke --error=<<E\nnavigate --destination=d\nfeedback:clear\nE"
       " --success=<<S\nview:invalidate\nfeedback:clear\nS",
       "error: effects after view invalidation"},
      {"invoke --arguments='bind --name=A' --unknown=<<U\nview:invalidate\nbogus\nU",
       "error: command bogus is unavailable in this subterminal"},
      {"invoke --success='state:set --name=a'\nnavigate --destination=d\nfeedback:clear",
       "error: state:set requires exactly one of value, from or data"},
      // The reader reads the whole list before any command's rules.
      {"state:set --name=a\nbogus", "error: command bogus is unavailable in this subterminal"},
      {"state:set --name=a\ninvoke --success=bogus",
       "error: state:set requires exactly one of value, from or data"},
  };
  ExpectOutcomes(cases, PortableCommands);
}

// `levels` command lists, each but the innermost an invoke or an if holding the next one.
std::string NestedCommands(int levels, bool branch) {
  std::string text = "feedback:clear\n";
  for (int level = 1; level < levels; ++level) {
    text = branch ? Command("if", std::vector<Option>{{"condition", "present --from=state.a"},
                                                      {"then", "feedback:clear"},
                                                      {"else", text}})
                  : Command("invoke", std::vector<Option>{{"operation", "o"}, {"success", text}});
    text += "\n";
  }
  return text;
}

TEST(PortableCommands, NestsFortyLevels) {
  for (const bool branch : {false, true}) {
    SCOPED_TRACE(branch ? "if" : "invoke");
    const std::string block = branch ? "else" : "success";
    const Expected<std::vector<PortableCommand>> deep =
        PortableCommands(NestedCommands(kMaxPortableNesting, branch));
    ASSERT_TRUE(deep) << deep.error().message();
    const std::vector<PortableCommand>* list = &*deep;
    int levels = 1;
    for (; list->front().Blocks.contains(block); ++levels) list = &list->front().Blocks.at(block);
    EXPECT_EQ(levels, kMaxPortableNesting);
    EXPECT_EQ(Describe(*list), "[{name:feedback:clear}]");
    EXPECT_EQ(Outcome(PortableCommands(NestedCommands(kMaxPortableNesting + 1, branch))),
              "error: command nesting exceeds 40");
  }
}

// ---- the --call shortcut ---------------------------------------------------------------------

TEST(CompileMethodEvent, WritesOneInvoke) {
  const struct {
    NameMap<std::string> options;
    std::string node;
    std::string want;
  } cases[] = {
      {{{"call", "orders.save"}},
       "save-btn",
       "[{name:invoke args:{arguments= concurrency=single error= method=orders.save "
       "operation=orders.save request=call736176652d62746e success=}}]"},
      {{{"call", "orders.save"}},
       "Save",
       "[{name:invoke args:{arguments= concurrency=single error= method=orders.save "
       "operation=orders.save request=call53617665 success=}}]"},
      {{{"call", "orders.save"}},
       "save",
       "[{name:invoke args:{arguments= concurrency=single error= method=orders.save "
       "operation=orders.save request=save success=}}]"},
      {{{"call", "orders.save"}, {"request", "store"}, {"concurrency", "queue"}, {"body", ""}},
       "save",
       "[{name:invoke args:{arguments= concurrency=queue error= method=orders.save "
       "operation=orders.save request=store success=}}]"},
      {{{"call", "orders.save"}, {"arguments", "bind --name=id --from=state.id"}},
       "b",
       "[{name:invoke args:{arguments=bind --name=id --from=state.id concurrency=single error= "
       "method=orders.save operation=orders.save request=b success=} "
       "inputs:{id={from:state.id}}}]"},
      {{{"call", "orders.save"}, {"refresh", "a  b"}, {"apply-result", "x"}},
       "b",
       "[{name:invoke args:{arguments= concurrency=single error= method=orders.save "
       "operation=orders.save request=b success=state:set --name=\"x\" --from=\"result\"\n"
       "resource:load --name=\"a\"\nresource:load --name=\"b\"} "
       "blocks:{success=[{name:state:set args:{from=result name=x} value:{kind:from from:result}} "
       "{name:resource:load args:{name=a}} {name:resource:load args:{name=b}}]}}]"},
      // Every effect, in its fixed order; the accepted form takes the errors.
      {{{"call", "orders.save"},
        {"navigate", "shop.done"},
        {"close", "dialog"},
        {"refresh", "\tr1\xe3\x80\x80r2\n"},
        {"accept", "order"},
        {"apply-result", "saved"}},
       "b",
       "[{name:invoke args:{arguments= concurrency=single error=form:errors --form=\"order\" "
       "--from=\"failure\" --prefix=\"\" method=orders.save operation=orders.save request=b "
       "success=state:set --name=\"saved\" --from=\"result\"\nform:accept --form=\"order\"\n"
       "resource:load --name=\"r1\"\nresource:load --name=\"r2\"\ndialog:close --id=\"dialog\"\n"
       "navigate --destination=\"shop.done\" --arguments=\"\"} "
       "blocks:{error=[{name:form:errors args:{form=order from=failure prefix=}}] "
       "success=[{name:state:set args:{from=result name=saved} value:{kind:from from:result}} "
       "{name:form:accept args:{form=order}} {name:resource:load args:{name=r1}} "
       "{name:resource:load args:{name=r2}} {name:dialog:close args:{id=dialog}} "
       "{name:navigate args:{arguments= destination=shop.done}}]}}]"},
      {{{"call", "orders.save"}, {"accept", "order"}, {"errors", "other"}, {"error-prefix", "p."}},
       "b",
       "[{name:invoke args:{arguments= concurrency=single error=form:errors --form=\"other\" "
       "--from=\"failure\" --prefix=\"p.\" method=orders.save operation=orders.save request=b "
       "success=form:accept --form=\"order\"} "
       "blocks:{error=[{name:form:errors args:{form=other from=failure prefix=p.}}] "
       "success=[{name:form:accept args:{form=order}}]}}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Outcome(CompileMethodEvent(c.options, c.node)), c.want);
  }
}

TEST(CompileMethodEvent, NavigationArgumentsSpanningLinesReadBack) {
  const Expected<std::vector<PortableCommand>> got = CompileMethodEvent(
      {{"call", "orders.save"},
       {"navigate", "shop.order"},
       {"navigation-arguments", "bind --name=id --from=result.id\nvalue --name=tab --value=\"x\""}},
      "b");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  const std::vector<PortableCommand>& success = got->front().Blocks.at("success");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(Describe(success.front().Inputs), R"({id={from:result.id} tab={value:"x"}})");
}

TEST(CompileMethodEvent, Failures) {
  const struct {
    NameMap<std::string> options;
    std::string want;
  } cases[] = {
      {{{"call", "o.m"}, {"body", "feedback:clear"}},
       "error: --call cannot be combined with --body"},
      {{{"call", "o.m"}, {"refresh", "a b a"}}, "error: duplicate refresh resource a"},
      {{{"call", "o.m"}, {"navigation-arguments", "bind --name=a --from=b"}},
       "error: navigation arguments require --navigate"},
      {{{"call", "o.m"}, {"error-prefix", "p."}}, "error: error prefix requires a target form"},
      {{{"call", "o.m"}, {"arguments", "bind --name=A"}}, R"(error: invalid argument "A")"},
      {{{"call", "o.m"}, {"navigate", "d"}, {"navigation-arguments", "bogus"}},
       "error: command bogus is unavailable in this subterminal"},
      // The checks run in the order of the effects.
      {{{"call", "o.m"},
        {"body", "x"},
        {"refresh", "a a"},
        {"navigation-arguments", "x"},
        {"error-prefix", "p"}},
       "error: --call cannot be combined with --body"},
      {{{"call", "o.m"}, {"refresh", "a a"}, {"navigation-arguments", "x"}, {"error-prefix", "p"}},
       "error: duplicate refresh resource a"},
      {{{"call", "o.m"}, {"navigation-arguments", "x"}, {"error-prefix", "p"}},
       "error: navigation arguments require --navigate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Outcome(CompileMethodEvent(c.options, "b")), c.want);
  }
}

// ---- published methods -----------------------------------------------------------------------

TEST(IsPublicMethod, NeedsAServiceMethodPublishedForTheWeb) {
  PortableCatalogue catalogue;
  protocol::MethodContainer orders;
  orders.Name = "orders";
  orders.Methods["save"].Web = protocol::MethodWeb{};
  orders.Methods["draft"];
  orders.Methods["save.extra"].Web = protocol::MethodWeb{};
  catalogue.Services.emplace("orders", orders);
  const struct {
    std::string reference;
    bool want;
  } cases[] = {
      {"orders.save", true},   {"orders.draft", false}, {"orders.missing", false},
      {"billing.save", false}, {"orders", false},       {"", false},
      {".save", false},        {"orders.", false},      {"orders.save.extra", true},
      {"Orders.save", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(IsPublicMethod(catalogue, c.reference), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
