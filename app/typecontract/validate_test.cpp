/*
 * Runs values through the registry's normalisation, validation and comparison, and through the
 * helpers below them. Each test takes its types from TestRegistry, which adds small project types
 * to the built-ins, or calls a helper directly. The table tests hand a type id, value and path to
 * the registry and compare the full list of findings, so order, path, code, message key and
 * parameters all count. Two tests add further types for chains beyond the depth bound and for
 * validators supplied by the caller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"
#include "app/typecontract/values.h"

namespace vorn::typecontract {
namespace {

using List = Dynamic::List;
using Map = Dynamic::Map;

// Builds an expected finding. The default key is what the registry falls back to when neither the
// constraint nor the type names one.
Error Finding(std::string type_id, std::string path, std::string code,
              std::string message_key = "core.error.validation",
              std::map<std::string, json::Value> parameters = {}) {
  return Error{.TypeID = std::move(type_id),
               .Path = std::move(path),
               .Code = std::move(code),
               .Parameters = std::move(parameters),
               .MessageKey = std::move(message_key)};
}

// Kinds are spelled out as text in these builders, so a changed kind constant shows up as a
// failing test.
Type Simple(std::string id, std::string base) {
  return Type{.ID = id, .ModelName = id, .Kind = "simple", .Base = std::move(base)};
}

// Required and Nullable keep their defaults: the member may be absent, but null is refused unless
// its type allows it.
Field MemberOf(std::string name, std::string type) {
  return Field{.Name = std::move(name), .Type = std::move(type)};
}

Type Object(std::string id, std::vector<Field> fields) {
  return Type{.ID = id, .ModelName = id, .Kind = "object", .Fields = std::move(fields)};
}

Type ListOf(std::string id, std::string element) {
  return Type{.ID = id, .ModelName = id, .Kind = "list", .ElementType = std::move(element)};
}

// All order constraints share one message key, so the cases tell them apart by type id.
Constraint LessOrEqual(std::string left, std::string right) {
  return Constraint{.Kind = "less-or-equal",
                    .Left = std::move(left),
                    .Right = std::move(right),
                    .MessageKey = "shop.range.order"};
}

// The built-ins and a few project types that reach the rules the built-ins do not.
Registry TestRegistry() {
  Registry registry = Builtins();
  // Gives the path tests a list whose items can fail a bound of their own.
  registry.Put(ListOf("quantities", "quantity"));
  // A list of itself: values nest as deep as they like, the walk stops at its bound.
  registry.Put(ListOf("tree", "tree"));

  Type code = Simple("code", "short_text");
  // Required stands first, and its failure ends the constraints, so the empty text yields one
  // finding. Texts of up to 3 code points pass.
  code.Constraints = {Constraint{.Kind = "required", .MessageKey = "shop.code.required"},
                      Constraint{.Kind = "max-length", .Value = 3, .MessageKey = "shop.code.long"}};
  registry.Put(std::move(code));

  Type limited = Simple("limited", "number");
  // The message key is empty on purpose of the lookup: the finding must then take the key from
  // Errors, which is filed under max_value, the code, and not under max-value, the kind.
  limited.Constraints = {Constraint{.Kind = "max-value", .Value = 1e6, .MessageKey = ""}};
  limited.Errors = {{"max_value", "shop.limited.max"}};
  registry.Put(std::move(limited));

  Type tags = ListOf("tags", "short_text");
  tags.Constraints = {Constraint{.Kind = "min-items", .Value = 1, .MessageKey = "shop.tags.few"}};
  registry.Put(std::move(tags));

  // Without fields, each member is undeclared, so a map with one entry is enough to get the type's
  // own key for incorrect.
  Type flagged = Object("flagged", {});
  flagged.Errors = {{"incorrect", "shop.flag.bad"}};
  registry.Put(std::move(flagged));

  Field text = MemberOf("text", "short_text");
  // Only text may be null; title stays as the counterpart that must refuse it.
  text.Nullable = true;
  registry.Put(Object("note", {text, MemberOf("title", "short_text")}));

  // Both members are optional, so a value with one side missing gets past the member checks and
  // reaches the order constraint.
  Type dates = Object("dates", {MemberOf("start", "date"), MemberOf("end", "date")});
  dates.Constraints = {LessOrEqual("start", "end")};
  registry.Put(std::move(dates));
  Field to = MemberOf("to", "instant");
  // Nullable lets a null through the member check, so that the order constraint is what reports
  // it.
  to.Nullable = true;
  Type window = Object("window", {MemberOf("from", "instant"), to});
  window.Constraints = {LessOrEqual("from", "to")};
  registry.Put(std::move(window));
  Type amounts = Object("amounts", {MemberOf("low", "number"), MemberOf("high", "number")});
  amounts.Constraints = {LessOrEqual("low", "high")};
  registry.Put(std::move(amounts));

  // Steps of the base run before the type's own.
  Type shout = Simple("shout", "short_text");
  shout.Normalization = {"upper-ascii"};
  registry.Put(std::move(shout));
  Type hush = Simple("hush", "shout");
  // The two steps undo each other, which makes the order visible: base first ends in lower case,
  // the other way round would end in upper case.
  hush.Normalization = {"lower-ascii"};
  registry.Put(std::move(hush));
  return registry;
}

std::string Describe(const std::vector<Error>& findings) { return FormatFindings(findings); }

// One row of a table: what goes into Validate and the exact findings expected, none when the value
// is valid.
struct ValidateCase {
  std::string name;
  std::string type;
  Dynamic value;
  std::string path;
  std::vector<Error> want;
};

void RunValidateCases(const Registry& registry, const std::vector<ValidateCase>& cases) {
  for (const ValidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The vectors are compared whole, so an extra finding or a different order fails the case.
    const std::vector<Error> got = registry.Validate(c.type, c.value, c.path);
    EXPECT_EQ(got, c.want) << "got " << Describe(got) << "\nwant " << Describe(c.want);
  }
}

// The C++ type of each literal matters here: 16-bit and wider signed integers, floats and number
// texts count as numbers, while 8-bit and unsigned integers do not.
TEST(Validate, NumbersQuantitiesAndTheirRepresentations) {
  const json::Value one = json::Value(1);
  // Quantity 0 is a valid integer and then breaks the minimum of 1. With 1.5 the integer base
  // already reports incorrect, which ends the judgement before the minimum is looked at, so one
  // finding comes back under the base's id.
  RunValidateCases(
      TestRegistry(),
      {
          {"quantity 0 is below its minimum", "quantity", 0L, "",
           {Finding("quantity", "", "min_value", "core.validation.min_value", {{"min", one}})}},
          {"quantity 1.5 fails the integer base only", "quantity", 1.5, "",
           {Finding("integer", "", "incorrect")}},
          {"quantity 1 passes", "quantity", 1, "", {}},
          {"stock_quantity 0 passes", "stock_quantity", std::int16_t{0}, "", {}},
          {"stock_quantity -1", "stock_quantity", -1, "",
           {Finding("stock_quantity", "", "min_value", "core.validation.min_value",
                    {{"min", json::Value(0)}})}},
          {"largest safe integer", "integer", 9007199254740991L, "", {}},
          {"one more", "integer", 9007199254740992L, "", {Finding("integer", "", "incorrect")}},
          {"number text", "integer", Dynamic::Number("12"), "", {}},
          {"number text with fraction", "integer", Dynamic::Number("12.5"), "",
           {Finding("integer", "", "incorrect")}},
          {"number text too large for a float64", "number", Dynamic::Number("1e400"), "",
           {Finding("number", "", "incorrect")}},
          {"huge number text", "integer", Dynamic::Number(std::string(400, '9')), "",
           {Finding("integer", "", "incorrect")}},
          {"8-bit integer", "integer", std::int8_t{1}, "", {Finding("integer", "", "incorrect")}},
          {"unsigned integer", "number", 1U, "", {Finding("number", "", "incorrect")}},
          {"float32", "number", 0.5F, "", {}},
          {"NaN", "number", std::numeric_limits<double>::quiet_NaN(), "",
           {Finding("number", "", "incorrect")}},
          {"infinity", "number", std::numeric_limits<float>::infinity(), "",
           {Finding("number", "", "incorrect")}},
          {"text is no number", "number", "1", "", {Finding("number", "", "incorrect")}},
          {"max-value with its parameter", "limited", 2e6, "",
           {Finding("limited", "", "max_value", "shop.limited.max",
                    {{"max", json::Value(1000000)}})}},
      });
  const Registry registry = TestRegistry();
  // The minimum is a constraint and so is not applied to a representation. The whole-number rule
  // belongs to the shape and still refuses 1.5 below.
  EXPECT_TRUE(registry.Representation("quantity", 0));
  EXPECT_FALSE(registry.Representation("quantity", 1.5));
  EXPECT_TRUE(registry.Representation("stock_quantity", Dynamic::Number("-3")));
}

// Mixes rules from all stages: options and dates fail on shape, password and title on the native
// check, and code on its constraints. The id in each expected finding tells which type in the base
// chain objected.
TEST(Validate, TextsEnumsDatesAndInstants) {
  RunValidateCases(
      TestRegistry(),
      {
          {"option after trim and lower case", "order_status", "Paid ", "", {}},
          {"no option", "order_status", "lost", "",
           {Finding("order_status", "", "invalid_option")}},
          {"product status", "product_status", " ARCHIVED", "", {}},
          {"leap day", "date", "2024-02-29", "", {}},
          {"no such day", "date", "2024-02-30", "", {Finding("date", "", "incorrect")}},
          {"empty date", "date", "", "", {Finding("date", "", "incorrect")}},
          {"date with a one-digit month", "date", "2024-1-05", "",
           {Finding("date", "", "incorrect")}},
          {"instant in UTC", "instant", "2024-01-01T10:00:00Z", "", {}},
          {"instant with fraction and offset", "instant", "2024-01-01T10:00:00.5+02:00", "", {}},
          {"offset without colon", "instant", "2024-01-01T10:00:00+0200", "",
           {Finding("instant", "", "incorrect")}},
          {"lower-case t", "instant", "2024-01-01t10:00:00Z", "",
           {Finding("instant", "", "incorrect")}},
          {"one-digit hour reads but is no instant text", "instant", "2024-01-01T1:00:00Z", "",
           {Finding("instant", "", "incorrect")}},
          {"date_time refines instant", "date_time", "2024-01-01", "",
           {Finding("instant", "", "incorrect")}},
          {"password of seven after trim", "password", "  abcdefg  ", "",
           {Finding("password", "", "incorrect")}},
          {"password of eight", "password", "abcdefgh", "", {}},
          {"seo description of 200 bytes", "seo_description", [] {
             std::string text;
             // Each pass adds one letter of two bytes, giving 100 code points in 200 bytes. The
             // description is refused, so its limit is counted in bytes.
             for (int i = 0; i < 100; ++i) text += "\xc3\xa9";
             return Dynamic(text);
           }(), "", {Finding("seo_description", "", "incorrect")}},
          {"web title of 100 code points", "web_title", [] {
             std::string text;
             // The same 200 bytes pass as a web title, whose limit counts code points: 100 is
             // allowed and the 101 letters of the next case are not.
             for (int i = 0; i < 100; ++i) text += "\xc3\xa9";
             return Dynamic(text);
           }(), "", {}},
          {"web title of 101", "web_title", std::string(101, 'a'), "",
           {Finding("web_title", "", "incorrect")}},
          {"required and max-length on the empty text", "code", "", "",
           {Finding("code", "", "required", "shop.code.required")}},
          {"max-length counts code points", "code", "\xc3\xa9\xc3\xa9\xc3\xa9", "", {}},
          {"max-length exceeded", "code", "abcd", "",
           {Finding("code", "", "max_length", "shop.code.long", {{"max", json::Value(3)}})}},
          {"null for a text type", "short_text", nullptr, "",
           {Finding("short_text", "", "incorrect")}},
          {"message key from the type's errors", "flagged", Map{{"x", 1}}, "at",
           {Finding("flagged", "at", "incorrect", "shop.flag.bad")}},
          {"a base's finding keeps the base's key", "quantity", "1", "at",
           {Finding("integer", "at", "incorrect")}},
          {"unknown type", "nothing", 1, "p", {Finding("nothing", "p", "incorrect")}},
      });
  const Registry registry = TestRegistry();
  // The same empty text is refused as a date by Validate above; it is accepted only as a
  // representation.
  EXPECT_TRUE(registry.Representation("date", ""));
  EXPECT_TRUE(registry.Representation("instant", ""));
  EXPECT_FALSE(registry.Representation("order_status", "Paid "));  // not normalised first
  EXPECT_TRUE(registry.Representation("password", "short"));       // no native check
}

// "  ada42 " passes only because trimming comes before the native check. The lower-case currency
// fails because no step of its type changes case, and the finding is on money itself since both
// members pass their own types.
TEST(Validate, NativeChecksRunOnTheNormalisedValue) {
  RunValidateCases(
      TestRegistry(),
      {
          {"user name wrapped in spaces", "username", "  ada42 ", "", {}},
          {"user name with an inner space", "username", "ada lovelace", "",
           {Finding("username", "", "incorrect")}},
          {"money with a lower-case currency", "money", Map{{"value", 1}, {"currency", "eur"}}, "",
           {Finding("money", "", "incorrect")}},
          {"person name collapsed", "person_name", "  Ada \t Lovelace ", "", {}},
          {"sku after trim", "sku", " AB-12/x ", "", {}},
      });
}

// Calls the checks directly, without the normalisation that Validate does first. So "Draft" is
// refused here, and the boundary cases come in pairs, such as 160 and 161 letters for a
// description.
TEST(NativeValid, EachAdapterAppliesItsRule) {
  // 101 code points, one more than a web title may have.
  std::string long_title;
  for (int i = 0; i < 101; ++i) long_title += "\xc3\xa9";
  const struct {
    std::string adapter;
    Dynamic value;
    bool want;
  } cases[] = {
      {"id", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", true},
      {"id", "3F2504E0-4F89-01D3-0A0C-0305E82C3301", true},  // any version and variant
      {"id", "00000000-0000-0000-0000-000000000000", false},
      {"id", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", false},
      {"id", "3f2504e04f8911d39a0c0305e82c3301", false},
      {"id", "", false},
      {"role", "", true},
      {"role", "admin", true},
      {"role", "root", false},
      {"email", "ada@example.org", true},
      {"email", "ada@", false},
      {"email", 5, false},
      {"username", "ada42", true},
      {"username", "ada-42", false},
      {"nice_name", "ada-lovelace", true},
      {"nice_name", "ada--lovelace", false},
      {"web_title", long_title, false},
      {"seo_description", std::string(160, 'a'), true},
      {"seo_description", std::string(161, 'a'), false},
      {"country", "PL", true},
      {"country", "", true},
      {"country", "XX", false},
      {"language", "pl", true},
      {"language", "pol", false},
      {"password", "12345678", true},
      {"password", "1234567", false},
      {"web_slug", "a-b-1", true},
      {"web_slug", "A-b", false},
      {"money", Map{{"currency", "EUR"}}, true},
      {"money", Map{{"currency", "EURO"}}, false},
      {"money", Map{{"value", 1}}, false},
      {"money", "EUR", false},
      {"position", Map{{"lat", -90}, {"lon", Dynamic::Number("180")}}, true},
      {"position", Map{{"lat", 0}, {"lon", 180.5}}, false},
      {"position", Map{{"lat", 0}}, false},
      {"position", Map{{"lat", "0"}, {"lon", 0}}, false},
      {"sku", "AB-12/x", true},
      {"sku", "-AB", false},
      {"sku", std::string(65, 'a'), false},
      {"order_number", "2024/0001", true},
      {"order_number", "2024:0001", false},
      {"payment_reference", "pay:2024/0001", true},
      {"payment_reference", std::string(129, 'a'), false},
      {"person_name", "Ada Lovelace", true},
      {"person_name", "Ada\nLovelace", false},
      {"product_status", "draft", true},
      {"product_status", "Draft", false},
      {"order_status", "refunded", true},
      {"order_status", "lost", false},
      {"block_content", Map{{"time", 1}, {"version", "2.31.6"}, {"blocks", List{}}}, true},
      {"block_content",
       Map{{"time", Dynamic::Number("1")},
           {"version", "2.31.6"},
           {"blocks", List{Map{{"type", "paragraph"}, {"data", Map{{"text", "Hi"}}}}}}},
       true},
      {"block_content", Map{{"time", 1}, {"blocks", List{}}}, false},
      {"block_content", Map{{"time", -1}, {"version", "2.31.6"}, {"blocks", List{}}}, false},
      {"block_content", R"({"time":1,"version":"2.31.6","blocks":[]})", false},
      {"block_content", Map{{"time", std::numeric_limits<double>::quiet_NaN()}}, false},
      {"no_such_adapter", "x", false},
  };
  for (const auto& c : cases) {
    // The value is put in the trace as JSON. NaN has no JSON form, so a question mark takes its
    // place.
    SCOPED_TRACE(c.adapter + " " + c.value.Encode().value_or("?"));
    EXPECT_EQ(NativeValid(c.adapter, c.value), c.want);
  }
}

// Checks where a finding is placed: on the member or item that failed, or on the object or list
// itself when its own shape or rule is broken. A money value without its currency gives only the
// required finding, because the native check is skipped once something was found.
TEST(Validate, ObjectsListsAndPaths) {
  // Only the last item breaks the minimum of 1, so the one expected path ends in index 2.
  const List third_fails = {1, 2, 0};
  RunValidateCases(
      TestRegistry(),
      {
          {"money with only a value", "money", Map{{"value", 1250}}, "",
           {Finding("money", "currency", "required")}},
          {"money with a member that is no field", "money",
           Map{{"value", 1250}, {"currency", "EUR"}, {"extra", true}}, "",
           {Finding("money", "", "incorrect")}},
          {"money null", "money", nullptr, "", {Finding("money", "", "incorrect")}},
          {"money member paths below a path", "money", Map{{"value", "x"}, {"currency", "EUR"}},
           "price", {Finding("integer", "price.value", "incorrect")}},
          {"position on its bounds", "position", Map{{"lat", 90}, {"lon", -180.0}}, "", {}},
          {"position beyond", "position", Map{{"lat", 91}, {"lon", 0}}, "",
           {Finding("position", "", "incorrect")}},
          {"list item at items.2", "quantities", third_fails, "items",
           {Finding("quantity", "items.2", "min_value", "core.validation.min_value",
                    {{"min", json::Value(1)}})}},
          {"list item at .2", "quantities", third_fails, "",
           {Finding("quantity", ".2", "min_value", "core.validation.min_value",
                    {{"min", json::Value(1)}})}},
          {"not a list", "quantities", Map{}, "", {Finding("quantities", "", "incorrect")}},
          {"min-items", "tags", List{}, "",
           {Finding("tags", "", "min_items", "shop.tags.few", {{"min", json::Value(1)}})}},
          {"nullable null member", "note", Map{{"text", nullptr}}, "", {}},
          {"null member that is not nullable", "note", Map{{"title", nullptr}}, "",
           {Finding("short_text", "title", "incorrect")}},
          {"json value", "json_value", List{Map{{"a", Dynamic::Number("1.50")}}}, "", {}},
          {"json value with NaN inside", "json_value",
           List{Map{{"a", std::numeric_limits<double>::quiet_NaN()}}}, "",
           {Finding("json_value", "", "incorrect")}},
      });
}

// Uses one type for each way of comparing: dates as texts, window as points in time and amounts as
// numbers. Equal sides pass, even when one is an integer and the other a number text. A side that
// is missing or null counts as a violation in each of them.
TEST(Validate, LessOrEqualComparesNumbersTimesAndTexts) {
  RunValidateCases(
      TestRegistry(),
      {
          {"dates in order", "dates", Map{{"start", "2024-01-31"}, {"end", "2024-02-01"}}, "", {}},
          {"dates reversed", "dates", Map{{"start", "2024-02-01"}, {"end", "2024-01-31"}}, "",
           {Finding("dates", "", "less_or_equal", "shop.range.order")}},
          {"dates missing a side", "dates", Map{{"start", "2024-02-01"}}, "",
           {Finding("dates", "", "less_or_equal", "shop.range.order")}},
          {"ten o'clock at +02:00 is before nine UTC", "window",
           Map{{"from", "2024-01-01T10:00:00+02:00"}, {"to", "2024-01-01T09:00:00Z"}}, "", {}},
          {"nine UTC is after ten at +02:00", "window",
           Map{{"from", "2024-01-01T09:00:00Z"}, {"to", "2024-01-01T10:00:00+02:00"}}, "",
           {Finding("window", "", "less_or_equal", "shop.range.order")}},
          {"null side", "window", Map{{"from", "2024-01-01T09:00:00Z"}, {"to", nullptr}}, "",
           {Finding("window", "", "less_or_equal", "shop.range.order")}},
          {"numbers", "amounts", Map{{"low", 2}, {"high", Dynamic::Number("2")}}, "", {}},
          {"numbers reversed", "amounts", Map{{"low", 3}, {"high", 2.5}}, "",
           {Finding("amounts", "", "less_or_equal", "shop.range.order")}},
          {"a number against nothing", "amounts", Map{{"low", 3}}, "",
           {Finding("amounts", "", "less_or_equal", "shop.range.order")}},
      });
}

TEST(Validate, WalksEndAtTheirBound) {
  const Registry registry = TestRegistry();
  // 60 levels of lists: the walk reports the list found beyond 40 steps and stops there.
  Dynamic value = List{};
  // Each pass wraps the value in one more list, so the final value is far deeper than the walk
  // will go.
  for (int i = 0; i < 60; ++i) value = List{std::move(value)};
  std::string path;
  // The outermost list is at depth 0 and each ".0" goes one deeper, so 41 of them name the first
  // list past the bound of 40.
  for (int i = 0; i < 41; ++i) path += ".0";
  const std::vector<Error> want = {Finding("tree", path, "incorrect")};
  EXPECT_EQ(registry.Validate("tree", value, ""), want);
  // Normalising stops at the same bound but hands back what lies beyond it unchanged, so nothing
  // is lost from the value.
  EXPECT_EQ(registry.Normalize("tree", value), value);
  // A chain of 45 simple types: the type beyond 40 steps is not judged, it is incorrect.
  Registry chain = TestRegistry();
  std::string base = "short_text";
  // Each type refines the one before it: t0 rests on short_text, t1 on t0, and so on up to t44.
  for (int i = 0; i < 45; ++i) {
    const std::string id = "t" + std::to_string(i);
    chain.Put(Simple(id, base));
    base = id;
  }
  // From t44 at depth 0, the type at depth d is t(44 - d). Depth 41 is the first past the bound,
  // and that is t3.
  EXPECT_EQ(chain.Validate("t44", "x", ""), (std::vector<Error>{Finding("t3", "", "incorrect")}));
  // From t39, t0 is at depth 39 and short_text at depth 40, which is still within the bound, so
  // the whole chain is judged and passes.
  EXPECT_TRUE(chain.Validate("t39", "x", "").empty());
}

// An extra validator is found by type id and has the last word, but only for an implemented type
// whose own rules have all passed.
TEST(Validate, ExtraValidatorsRunLastForImplementedTypes) {
  Registry registry = TestRegistry();
  Type sku = Type{.ID = "shop.sku", .Kind = "implemented", .Base = "short_text"};
  sku.Implementation = Implementation{.GoName = "SKU"};
  sku.Constraints = {Constraint{.Kind = "required", .MessageKey = "shop.sku.required"}};
  registry.Put(std::move(sku));
  // Counts the calls, because the findings alone do not prove that the validator was left out.
  int calls = 0;
  const Validators validators = {
      {"shop.sku", [&calls](const Dynamic& value, std::string_view path) {
         // Captured by reference, so the count is visible to the test; calls must outlive
         // validators, and it does by being declared first.
         ++calls;
         if (value == Dynamic("ok")) return std::vector<Error>{};
         return std::vector<Error>{Finding("shop.sku", std::string(path), "taken", "shop.taken")};
       }}};
  // An empty result from the validator makes the value valid.
  EXPECT_EQ(registry.ValidateWith("shop.sku", "ok", "p", validators), std::vector<Error>{});
  EXPECT_EQ(registry.ValidateWith("shop.sku", "dup", "p", validators),
            (std::vector<Error>{Finding("shop.sku", "p", "taken", "shop.taken")}));
  EXPECT_EQ(calls, 2);
  // Not reached once a rule of the type has failed.
  EXPECT_EQ(registry.ValidateWith("shop.sku", "", "p", validators),
            (std::vector<Error>{Finding("shop.sku", "p", "required", "shop.sku.required")}));
  // Still 2: the empty text fails the required constraint, and its finding comes back without a
  // call to the validator.
  EXPECT_EQ(calls, 2);
}

// Checks which parts of a value change and which must stay. Numbers, null and values of unknown
// types come back as given. The currency and tags keep their spaces because short_text has no
// steps of its own, and the accented capital keeps its case under lower-ascii.
TEST(Normalize, TextStepsMembersAndItems) {
  const Registry registry = TestRegistry();
  const struct {
    std::string name;
    std::string type;
    Dynamic value;
    Dynamic want;
  } cases[] = {
      {"trim then lower case", "order_status", " PAID\t", "paid"},
      {"lower-ascii leaves other letters", "order_status", "\xc3\x89T\xc3\x89",
       "\xc3\x89t\xc3\x89"},
      {"collapse at Unicode white space", "person_name",
       "\xe2\x80\x83 Ada \t\xc2\xa0 Lovelace \n", "Ada Lovelace"},
      {"the base's steps first", "hush", "MiXed", "mixed"},
      {"a number is left alone", "username", 5, 5},
      {"null is left alone", "username", nullptr, nullptr},
      {"unknown type", "nothing", " x ", " x "},
      {"object members by their field types, other members kept", "money",
       Map{{"value", 1}, {"currency", " eur "}, {"extra", " x "}},
       Map{{"value", 1}, {"currency", " eur "}, {"extra", " x "}}},
      {"items", "tags", List{" a ", 1}, List{" a ", 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry.Normalize(c.type, c.value), c.want);
  }
  Registry members = TestRegistry();
  // Names is used as a field type before it is added on the next line. Type ids are looked up
  // while a value is walked, so only the finished registry has to hold them all.
  members.Put(Object("login", {MemberOf("user", "username"), MemberOf("names", "names")}));
  members.Put(ListOf("names", "person_name"));
  // One value covers nesting: a text member, a list with a null item, and x, which login does not
  // declare and which must keep its spaces.
  const Dynamic input = Map{{"user", " ada "}, {"names", List{" A  B ", nullptr}}, {"x", " y "}};
  // Kept to show that Normalize does not change its argument, although it returns a value with
  // other members and items.
  const Dynamic copy = input;
  EXPECT_EQ(members.Normalize("login", input),
            Dynamic(Map{{"user", "ada"}, {"names", List{"A B", nullptr}}, {"x", " y "}}));
  EXPECT_EQ(input, copy);
}

// Equality is decided on the encoded text after normalising, not on the C++ type or the numeric
// value.
TEST(Equal, ComparesNormalisedJson) {
  const Registry registry = TestRegistry();
  EXPECT_TRUE(registry.Equal("order_status", "PAID", " paid"));
  EXPECT_FALSE(registry.Equal("order_status", "paid", "shipped"));
  // The two maps get the same members in opposite order, which must not affect the result.
  Map a;
  a.emplace("value", 1);
  a.emplace("currency", "EUR");
  Map b;
  b.emplace("currency", "EUR");
  b.emplace("value", 1);
  EXPECT_TRUE(registry.Equal("money", a, b));
  // Representations stay apart in JSON only where their text differs.
  EXPECT_TRUE(registry.Equal("number", 1, 1.0));
  // A number text keeps its spelling in JSON, so "1.0" and 1 differ although their values are
  // equal.
  EXPECT_FALSE(registry.Equal("number", Dynamic::Number("1.0"), 1));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN cannot be encoded, and without two texts to compare the answer is false, even for the same
  // value twice.
  EXPECT_FALSE(registry.Equal("json_value", nan, nan));
}

// Compares addresses as well as results: Get points into the given value and makes no copy. Both
// "$" and the empty path mean the value itself, and a list is not entered, not even by index.
TEST(Get, FollowsMapMembersOnly) {
  const Dynamic value = Map{{"a", List{1}}, {"b", Map{{"c", nullptr}}}};
  EXPECT_EQ(Get(value, "$"), &value);
  EXPECT_EQ(Get(value, ""), &value);
  EXPECT_EQ(Get(value, "a.b"), nullptr);
  EXPECT_EQ(Get(value, "a.0"), nullptr);
  // A member that holds null is found, and its pointer is not null. That sets it apart from b.d,
  // which does not exist. The check must stop the test because the next line dereferences the
  // pointer.
  ASSERT_NE(Get(value, "b.c"), nullptr);
  EXPECT_TRUE(Get(value, "b.c")->is_null());
  EXPECT_EQ(Get(value, "b.d"), nullptr);
  EXPECT_EQ(Get(value, "b."), nullptr);
}

// Pins down which representations count as numbers; the shape check, the bounds and the order
// constraint all depend on it. Number texts are read as float64, so "1e309" has no value, and
// neither has an infinity.
TEST(NumericValue, AcceptsTheNumberRepresentationsOnly) {
  const struct {
    std::string name;
    Dynamic value;
    std::optional<double> want;
  } cases[] = {
      {"int16", std::int16_t{-3}, -3},
      {"int32", 7, 7},
      {"int64", 1L << 60, 1152921504606846976.0},
      {"float32", 0.5F, 0.5},
      {"float64", 2.25, 2.25},
      {"number text", Dynamic::Number("-1.5e2"), -150},
      {"number text out of range", Dynamic::Number("1e309"), std::nullopt},
      {"float infinity", std::numeric_limits<double>::infinity(), std::nullopt},
      {"int8", std::int8_t{1}, std::nullopt},
      {"uint8", std::uint8_t{1}, std::nullopt},
      {"uint64", std::uint64_t{1}, std::nullopt},
      {"text", "1", std::nullopt},
      {"flag", true, std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  // The optionals are compared directly, so a refused value must be empty and not merely 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumericValue(c.value), c.want);
  }
}

// The output follows Go's printing of a slice of structs: fields parted by single spaces, no field
// names, and map[] for no parameters.
TEST(FormatFindings, PrintsAsGoPrintsTheList) {
  EXPECT_EQ(FormatFindings({}), "[]");
  EXPECT_EQ(FormatFindings(std::vector<Error>{Finding("money", "currency", "required")}),
            "[{money currency required map[] core.error.validation}]");
  // The first finding has an empty path, which leaves two spaces in a row in the output. Its
  // parameters print in key order as float64, so 1000000 becomes 1e+06.
  const std::vector<Error> two = {
      Finding("limited", "", "max_value", "shop.max",
              {{"max", json::Value(1000000)}, {"min", *json::Value::FromDouble(0.5)}}),
      Finding("integer", "a.b", "incorrect")};
  EXPECT_EQ(FormatFindings(two),
            "[{limited  max_value map[max:1e+06 min:0.5] shop.max} "
            "{integer a.b incorrect map[] core.error.validation}]");
}

}  // namespace
}  // namespace vorn::typecontract
