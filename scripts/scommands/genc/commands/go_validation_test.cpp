/*
 * Checks the compilation of single constraints, the building of whole record lists and the reading
 * of those records by templates. Project wraps hand-made types in a small catalogue whose one
 * method reaches them, and RelabelledEmail supplies a built-in that differs only where validation
 * does not look. The table-driven tests trace each case by name or text, so a failed expectation
 * tells which row it belongs to.
 */
#include "scripts/scommands/genc/commands/go_validation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"
#include "platform/gotemplate/testing/render.h"
#include "scripts/scommands/genc/commands/data.h"
#include "scripts/scommands/genc/commands/views.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using typecontract::Constraint;
using typecontract::Field;
using typecontract::Type;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A project whose one web method takes `input` and returns "short_text", over the built-in
// types and `types`.
viewdocument::Project Project(std::string input, const std::vector<Type>& types) {
  viewdocument::PortableCatalogue catalogue;
  catalogue.Types = typecontract::Builtins();
  // Added after the built-ins, so a type with a built-in's id, such as "email", takes its place in
  // the catalogue. GoValidators still compares against its own fresh built-ins, which is how a
  // changed one is noticed.
  for (const Type& type : types) catalogue.Types.Put(type);
  protocol::MethodContract method{
      .Kind = "read", .Input = std::move(input), .Output = "short_text"};
  method.Web = protocol::MethodWeb{.Access = "authenticated"};
  protocol::MethodContainer orders{.Name = "orders"};
  orders.Methods = {{"find", method}};
  catalogue.Services = {{"orders", orders}};
  viewdocument::Project project;
  project.Runtime.emplace().Portable = std::move(catalogue);
  return project;
}

// The built-in "email" with what validation does not read changed.
Type RelabelledEmail() {
  // The type is copied within this statement because Find points into a temporary registry that is
  // gone once the statement ends.
  Type email = *typecontract::Builtins().Find("email");
  email.ModelName = "contact";
  email.Presentations = {{"edit", {.Component = "x.email-field", .ValueProperty = "value"}}};
  email.Storage = typecontract::Storage{.Strategy = "jsonb"};
  return email;
}

TEST(GoValidationConstraint, CompilesEachKind) {
  // Holds a message key for "min_length" alone, so the cases can tell the three sources apart: the
  // constraint's own key, the type's key and none.
  const Type type{.ID = "order.code", .Errors = {{"min_length", "order.code.short"}}};
  struct Case {
    Constraint constraint;
    std::string test;
    std::string code;
    std::string message;
    std::string parameters;
  };
  // The bounds cover both ways of writing a number. 123456 has a decimal exponent of 5 and stays
  // plain, while 1e6 and 1234567 reach 6 and switch to exponent form; 0.00001 has exponent -5,
  // below the limit of -4, and becomes 1e-05. The max-length case has its own message key, while
  // min-items has neither its own nor one on the type and ends up empty.
  const Case cases[] = {
      {{.Kind = "required"}, "value == nil || value == \"\"", "required", "", "nil"},
      {{.Kind = "less-or-equal", .Left = "start", .Right = "end", .MessageKey = "order.range"},
       "!checks.Ordered(value, \"start\", \"end\")",
       "less_or_equal",
       "order.range",
       "nil"},
      {{.Kind = "min-length", .Value = 3},
       "checks.TextLength(value) < 3",
       "min_length",
       "order.code.short",
       "map[string]any{\"min\": float64(3)}"},
      {{.Kind = "max-length", .Value = 0.5, .MessageKey = "own"},
       "checks.TextLength(value) > 0.5",
       "max_length",
       "own",
       "map[string]any{\"max\": float64(0.5)}"},
      {{.Kind = "min-items", .Value = 123456},
       "checks.ListLength(value) < 123456",
       "min_items",
       "",
       "map[string]any{\"min\": float64(123456)}"},
      {{.Kind = "max-items", .Value = 1e6},
       "checks.ListLength(value) > 1e+06",
       "max_items",
       "",
       "map[string]any{\"max\": float64(1e+06)}"},
      {{.Kind = "min-value", .Value = 1234567},
       "checks.Number(value) < 1.234567e+06",
       "min_value",
       "",
       "map[string]any{\"min\": float64(1.234567e+06)}"},
      {{.Kind = "max-value", .Value = 2.5},
       "checks.Number(value) > 2.5",
       "max_value",
       "",
       "map[string]any{\"max\": float64(2.5)}"},
      {{.Kind = "min-value", .Value = 0.00001},
       "checks.Number(value) < 1e-05",
       "min_value",
       "",
       "map[string]any{\"min\": float64(1e-05)}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraint.Kind + " " + c.test);
    const Expected<GoValidationCheck> got = GoValidationConstraint(c.constraint, type);
    // Must be an assertion that stops the test, since the lines below read the value inside the
    // result.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->Test, c.test);
    EXPECT_EQ(got->Code, c.code);
    EXPECT_EQ(got->Message, c.message);
    EXPECT_EQ(got->Parameters, c.parameters);
  }
  // Each kind fails for a different reason: no dash and no known bound, a known bound with an
  // unknown measure, a known measure with an unknown bound, and a known bound with no measure at
  // all.
  for (const std::string kind : {"pattern", "min-width", "least-value", "min"}) {
    SCOPED_TRACE(kind);
    EXPECT_THAT(GoValidationConstraint({.Kind = kind}, type),
                ErrorIs("type order.code: cannot compile constraint " + kind));
  }
}

TEST(GoValidators, BuiltinsAndCompiledTypes) {
  const Type code{.ID = "order.code",
                  .Kind = "simple",
                  .Base = "short_text",
                  .Constraints = {{.Kind = "min-length", .Value = 3}},
                  .Errors = {{"incorrect", "order.code.bad"}}};
  const Type lines{.ID = "order.lines",
                   .Kind = "list",
                   .ElementType = "order.code",
                   .Constraints = {{.Kind = "max-items", .Value = 10}},
                   .Errors = {{"invalid_option", "order.lines.option"}}};
  // The method takes this form, so the other types are reached from it: "email" and "order.lines"
  // through fields, "order.code" also as the element of the list, and "short_text" as its base.
  const Type form{.ID = "order.form",
                  .Kind = "object",
                  .Fields = {Field{.Name = "contact", .Type = "email", .LabelKey = "l"},
                             Field{.Name = "lines", .Type = "order.lines"},
                             Field{.Name = "code", .Type = "order.code", .Required = true}}};
  // The relabelled email replaces the built-in in the catalogue and must still be recognised as
  // unchanged.
  const Expected<std::vector<GoValidationType>> got =
      GoValidators(Project("order.form", {code, lines, form, RelabelledEmail()}));
  ASSERT_THAT(got, IsOk());
  std::vector<std::string> ids;
  for (const GoValidationType& v : *got) ids.push_back(v.Type.ID);
  // Fixes the byte order of ids that the indexes below rely on, and shows that a type reached by
  // several routes, such as "order.code", is listed once.
  EXPECT_THAT(ids, ElementsAre("email", "order.code", "order.form", "order.lines", "short_text"));

  const GoValidationType& email = (*got)[0];
  EXPECT_TRUE(email.Builtin);  // despite its native validation
  EXPECT_THAT(email.Checks, IsEmpty());
  EXPECT_EQ(email.Function, "validateEmail");

  const GoValidationType& order_code = (*got)[1];
  EXPECT_FALSE(order_code.Builtin);
  ASSERT_EQ(order_code.Checks.size(), 1u);
  EXPECT_EQ(order_code.Checks[0].Test, "checks.TextLength(value) < 3");
  EXPECT_EQ(order_code.BaseValidator(), "validateShortText");
  // A simple type has no element type, so the bare prefix comes back instead of a function name.
  EXPECT_EQ(order_code.ElementValidator(), "validate");
  EXPECT_EQ(order_code.IncorrectKey(), "order.code.bad");
  // The type declares a key for "incorrect" only; a code without an entry reads as empty and is no
  // failure.
  EXPECT_EQ(order_code.InvalidOptionKey(), "");

  const GoValidationType& order_form = (*got)[2];
  EXPECT_EQ(order_form.BaseValidator(), "validate");
  const std::vector<GoValidationField> fields = order_form.ObjectFields();
  ASSERT_EQ(fields.size(), 3u);
  // The label key survives because the comparison with the built-ins clears it on a copy, not in
  // the record.
  EXPECT_EQ(fields[0].Field.LabelKey, "l");
  EXPECT_EQ(fields[0].Validator, "validateEmail");
  EXPECT_EQ(fields[1].Validator, "validateOrderLines");
  EXPECT_TRUE(fields[2].Field.Required);

  const GoValidationType& order_lines = (*got)[3];
  EXPECT_EQ(order_lines.ElementValidator(), "validateOrderCode");
  EXPECT_EQ(order_lines.InvalidOptionKey(), "order.lines.option");
  EXPECT_TRUE((*got)[4].Builtin);
}

TEST(GoValidators, Failures) {
  // Keeps the native validation of the built-in. The added constraint makes it differ from the
  // built-in, and a changed type that still names a native validation is refused.
  Type constrained = RelabelledEmail();
  constrained.Constraints.push_back({.Kind = "max-length", .Value = 80});
  Type unchecked = constrained;
  // With the native validation gone the type is compiled like one of the project's own, so the
  // same extra constraint now succeeds.
  unchecked.NativeValidation.clear();
  struct Case {
    std::string name;
    std::string input;
    std::vector<Type> types;
    std::string error;  // empty: compiles
  };
  // The "number" case also carries a constraint that would compile, which shows that the kind
  // decides first. In the "order.code" case "required" compiles and "pattern" then fails the whole
  // list. The last two errors come from gathering the published types, before a validator is
  // built: "a-b" and "a.b" lead to the same Go name, and "order.none" is in no catalogue.
  const Case cases[] = {
      {"one extra constraint on a built-in",
       "email",
       {constrained},
       "type email: cannot compile modified platform validation email"},
      {"without its native validation", "email", {unchecked}, ""},
      {"a primitive kind",
       "number",
       {Type{.ID = "number",
             .ModelName = "n",
             .Kind = "number",
             .Constraints = {{.Kind = "min-value"}}}},
       "type number: cannot compile validation for number"},
      {"a primitive kind changed",
       "order.count",
       {Type{.ID = "order.count", .Kind = "short_text"}},
       "type order.count: cannot compile validation for short_text"},
      {"an unknown constraint",
       "order.code",
       {Type{.ID = "order.code",
             .Kind = "simple",
             .Base = "short_text",
             .Constraints = {{.Kind = "required"}, {.Kind = "pattern"}}}},
       "type order.code: cannot compile constraint pattern"},
      {"a collision",
       "a.b",
       {Type{.ID = "a.b", .Kind = "object", .Fields = {Field{.Name = "x", .Type = "a-b"}}},
        Type{.ID = "a-b", .Kind = "simple", .Base = "short_text"}},
       "type normalizer names collide for a-b and a.b"},
      {"a missing type", "order.none", {}, "type order.none has no normalization contract"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::vector<GoValidationType>> got = GoValidators(Project(c.input, c.types));
    if (c.error.empty()) {
      ASSERT_THAT(got, IsOk());
      // The first record is "email", which sorts before the method's output "short_text". Its
      // single check is the added max-length of 80.
      EXPECT_FALSE(got->front().Builtin);
      EXPECT_EQ(got->front().Checks.size(), 1u);
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

TEST(GoValidators, TemplatesReadTheRecords) {
  const Type code{.ID = "order.code",
                  .Kind = "simple",
                  .Base = "short_text",
                  .Constraints = {{.Kind = "min-length", .Value = 3}}};
  // Kept in a variable of its own so that the project can be swapped at the end of the test while
  // the template value stays in use.
  auto views = std::make_shared<ViewTemplateData>();
  views->Project = std::make_shared<const viewdocument::Project>(Project("order.code", {code}));
  TemplateData data = NewTemplateData(gotemplate::Value(), nullptr);
  data.Views = views;
  const gotemplate::Value value = gotemplate::Value::Borrow(data);
  struct Case {
    std::string text;
    std::string want;
  };
  // The first template prints nothing after "validateShortText:" because an unchanged built-in has
  // no checks. The second reads ID and Kind straight from the embedded contract and calls
  // BaseValidator as if it were a field. The third reads the normalizers of the same project,
  // whose names follow the same pattern with another prefix.
  const Case cases[] = {
      {"{{ range .Views.GoValidators }}{{ .Function }}:{{ range .Checks }}{{ .Test }};{{ end }}{{ "
       "end }}",
       "validateOrderCode:checks.TextLength(value) < 3;validateShortText:"},
      {"{{ range .Views.GoValidators }}{{ .ID }}/{{ .Kind }}/{{ .Builtin }}/{{ .BaseValidator }} "
       "{{ end }}",
       "order.code/simple/false/validateShortText short_text/short_text/true/validate "},
      {"{{ range .Views.GoNormalizers }}{{ .Function }}<{{ .Base }}>{{ .Object }} {{ end }}",
       "normalizeOrderCode<normalizeShortText>false normalizeShortText<>false "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Expected<std::string> got = gotemplate::testing::Render(c.text, value);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  // A failing call fails the template.
  views->Project = std::make_shared<const viewdocument::Project>(Project("order.none", {}));
  // The value was not rebuilt: it sees the new project through the view data shared with `views`.
  // The input type does not exist there, and the error of GoValidators has to surface from
  // rendering.
  EXPECT_THAT(gotemplate::testing::Render("{{ .Views.GoValidators }}", value),
              ::vorn::testing::ErrorContains("type order.none has no normalization contract"));
}

}  // namespace
}  // namespace vorn::commands
