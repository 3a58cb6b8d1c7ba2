/*
 * Pins the exact TypeScript text that AngularValueCode, AngularBindingCode and
 * AngularConditionCode return, or the exact message when they fail. Small builders make portable
 * values and conditions, and three tables of named cases run through ExpectCode. Wanted strings
 * are compared character for character, so a change of spacing or parentheses in the generated
 * code needs the tables changed too. Literals show up in them as paths into `declaration`, not as
 * their content.
 */
#include "scripts/scommands/genc/commands/angular_expressions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::commands {
namespace {

using viewdocument::PortableBinding;
using viewdocument::PortableCondition;
using viewdocument::PortableValue;

// `got` is the code `want`, or with `fails` the error whose message is `want`.
void ExpectCode(const Expected<std::string>& got, const std::string& want, bool fails) {
  // The ASSERT lines leave this helper at once, so error() is not read from a success, nor the
  // value from a failure. The loop that called the helper still goes on to its next case.
  if (fails) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), want);
  } else {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

// The 1 appears in no wanted string, because a literal compiles to base.value and its content
// stays in the descriptor.
PortableValue Literal() { return {.Kind = "literal", .Value = 1}; }
PortableValue From(std::string path) { return {.Kind = "from", .From = std::move(path)}; }
// From and Form stay empty here, which is why some wanted codes read an empty path or form id, as
// in runtime.read("", scope) for a bare "present".
PortableCondition Cond(std::string kind, std::vector<PortableCondition> subs = {}) {
  return {.Kind = std::move(kind), .Conditions = std::move(subs)};
}
// OtherFrom stays empty, so the second operand is the descriptor's literal; with OtherFrom set the
// code reads that path instead. The "x" itself is absent from the wanted codes.
PortableCondition Equals(std::string from) {
  return {.Kind = "equals", .From = std::move(from), .Value = "x"};
}

// The base grows with depth: field k of a record that is the first list item is addressed as
// declaration, then .items![0]!, then .fields!["k"]!, then .value. An error names the kind of the
// nested value but not its position, so "call" in the third item reads the same as it would at the
// top.
TEST(AngularValueCode, Kinds) {
  const struct {
    std::string name;
    PortableValue value;
    std::string want;  // the code, or the error
    bool fails = false;
  } cases[] = {
      {"literal", Literal(), "declaration.value"},
      {"from", From("state.a"), R"(runtime.read("state.a", scope))"},
      {"empty list", {.Kind = "list"}, "[]"},
      {"list items addressed by position",
       {.Kind = "list", .Items = {Literal(), From("item.x")}},
       R"([declaration.items![0]!.value, runtime.read("item.x", scope)])"},
      {"empty record", {.Kind = "record"}, "({})"},
      {"record keys in byte order",
       {.Kind = "record", .Fields = {{"b", Literal()}, {"a", Literal()}}},
       R"(({["a"]: declaration.fields!["a"]!.value, ["b"]: declaration.fields!["b"]!.value}))"},
      {"nested record in a list",
       {.Kind = "list", .Items = {{.Kind = "record", .Fields = {{"k", Literal()}}}}},
       R"([({["k"]: declaration.items![0]!.fields!["k"]!.value})])"},
      {"unknown kind", {.Kind = "ref"}, R"(unsupported portable value "ref")", true},
      {"unknown kind in the third item",
       {.Kind = "list", .Items = {Literal(), Literal(), {.Kind = "call"}}},
       R"(unsupported portable value "call")",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCode(AngularValueCode("declaration", c.value), c.want, c.fails);
  }
}

TEST(AngularBindingCode, Sources) {
  auto tree = std::make_shared<PortableValue>(PortableValue{.Kind = "list", .Items = {Literal()}});
  auto bad_tree = std::make_shared<PortableValue>(PortableValue{.Kind = "bogus"});
  const struct {
    std::string name;
    PortableBinding binding;
    std::string want;
    bool fails = false;
  } cases[] = {
      {"tree", {.Tree = tree, .From = "state.ignored"}, "[declaration.tree!.items![0]!.value]"},
      {"from", {.From = "state.a"}, R"(runtime.read("state.a", scope))"},
      {"from with fallback",
       {.From = "state.a", .HasFallback = true},
       R"((runtime.read("state.a", scope) ?? declaration.fallback))"},
      {"constant", {.Value = 3}, "declaration.value"},
      {"constant with null fallback",
       {.Value = 3, .HasFallback = true},
       "(declaration.value ?? declaration.fallback)"},
      {"tree that does not compile",
       {.Tree = bad_tree},
       R"(unsupported portable value "bogus")",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCode(AngularBindingCode(c.binding), c.want, c.fails);
  }
}

TEST(AngularConditionCode, Kinds) {
  const std::string r = R"(runtime.read("state.a", scope))";
  // "all" and "any" put each sub-condition's code in parentheses before joining them, so a lone
  // sub-condition is wrapped as well and two levels of nesting give two pairs. Without
  // sub-conditions they reduce to the neutral constant, true for "all" and false for "any". For
  // "form-baseline-equals" the has() test stands first, so that get() is reached only for a known
  // form.
  const struct {
    std::string name;
    PortableCondition condition;
    std::string want;
    bool fails = false;
  } cases[] = {
      {"all of none", Cond("all"), "true"},
      {"any of none", Cond("any"), "false"},
      {"all of one", Cond("all", {Equals("state.a")}),
       "(portableEqual(" + r + ", declaration.conditions![0]!.value))"},
      {"any of two", Cond("any", {Cond("present"), Cond("all")}),
       R"((runtime.read("", scope) != null) || (true))"},
      {"all of two", Cond("all", {Cond("any"), Cond("any")}), "(false) && (false)"},
      {"not of one", Cond("not", {Cond("form-dirty")}), R"(!(runtime.formDirty("")))"},
      {"not of none", Cond("not"), R"(unsupported portable condition "not")", true},
      {"not of two", Cond("not", {Cond("all"), Cond("all")}),
       R"(unsupported portable condition "not")", true},
      {"sub-condition errors come before the count", Cond("not", {Cond("all"), Cond("odd")}),
       R"(unsupported portable condition "odd")", true},
      {"equals with the descriptor's literal", Equals("state.a"),
       "portableEqual(" + r + ", declaration.value)"},
      {"equals another path",
       {.Kind = "equals", .From = "state.a", .OtherFrom = "state.b"},
       "portableEqual(" + r + R"(, runtime.read("state.b", scope)))"},
      {"includes",
       {.Kind = "includes", .From = "state.a"},
       "compiledIncludes(" + r + ", declaration.value)"},
      {"present", {.Kind = "present", .From = "state.a"}, r + " != null"},
      {"form dirty", {.Kind = "form-dirty", .Form = "login"}, R"(runtime.formDirty("login"))"},
      {"form current",
       {.Kind = "form-current-equals", .From = "state.a", .Form = "login"},
       R"(runtime.formCurrentEquals("login", )" + r + ")"},
      {"form baseline",
       {.Kind = "form-baseline-equals", .From = "state.a", .Form = "login"},
       R"((runtime.forms.has("login") && portableEqual(runtime.forms.get("login")!.baseline, )" +
           r + "))"},
      {"nested bases", Cond("all", {Cond("any", {Equals("state.a")})}),
       "((portableEqual(" + r + ", declaration.conditions![0]!.conditions![0]!.value)))"},
      {"unknown kind", Cond("matches"), R"(unsupported portable condition "matches")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCode(AngularConditionCode("declaration", c.condition), c.want, c.fails);
  }
}

}  // namespace
}  // namespace vorn::commands
