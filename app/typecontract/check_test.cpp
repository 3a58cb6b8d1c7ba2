/*
 * Builds small registries, mostly the built-ins plus one or two types, runs Registry::Check on
 * them and compares the complete error message. The helpers make types, fields, constraints and
 * columns that are valid unless a case spoils them, so that a case can aim at a single rule.
 * RunCases drives the tables of named cases, in which an empty expected message means that the
 * registry passes. Many cases break two rules at once to fix the order in which errors are
 * reported, so reordering steps in the checker shows up here even when the same registries are
 * still refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"

namespace vorn::typecontract {
namespace {

// NaN fails the whole-number test and gives the message about the bound itself. Infinity passes
// that test and is stopped by the later check for a finite value, so the two constants lead to
// different messages for the same constraint.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The base is not looked up here, so a case can name a missing type, an empty one or the type
// itself.
Type Simple(std::string id, std::string base) {
  return Type{.ID = std::move(id), .Kind = "simple", .Base = std::move(base)};
}

// Sets nothing but the identifier and the kind. That is enough for a kind such as "short_text",
// but leaves a "list" without its element type, which one case relies on.
Type Of(std::string id, std::string kind) {
  return Type{.ID = std::move(id), .Kind = std::move(kind)};
}

// The order of `fields` matters to the checker: fields are checked and their types visited in this
// order.
Type Object(std::string id, std::vector<Field> fields) {
  return Type{.ID = std::move(id), .Kind = "object", .Fields = std::move(fields)};
}

// Label and help keys stay empty, which CheckFields accepts; cases about those keys build the
// Field directly.
Field Member(std::string name, std::string type) {
  return Field{.Name = std::move(name), .Type = std::move(type)};
}

// The default message key is well formed, so a case gets past the message check and reaches the
// rule it is about. Left and Right stay empty and have to be set for "less-or-equal".
Constraint Rule(std::string kind, double value, std::string message_key = "core.validation.x") {
  return Constraint{.Kind = std::move(kind), .Value = value, .MessageKey = std::move(message_key)};
}

// Works on a copy and appends, so a shared base type can serve several cases, and nested calls
// give a type several constraints with the innermost first.
Type WithConstraint(Type type, Constraint constraint) {
  type.Constraints.push_back(std::move(constraint));
  return type;
}

// Replaces whatever storage the type had. Neither the strategy nor the columns are checked here,
// so cases can pass an unknown strategy or an empty column list.
Type WithStorage(Type type, std::string strategy, std::vector<Column> columns,
                 std::vector<std::string> search_paths = {}) {
  type.Storage = Storage{.Strategy = std::move(strategy),
                         .Columns = std::move(columns),
                         .SearchPaths = std::move(search_paths)};
  return type;
}

// The arguments run suffix, path, SQL type, while the checker looks at the path first, then the
// suffix, then the SQL type. All three are strings, so swapped arguments still compile.
Column Col(std::string suffix, std::string path, std::string sql) {
  return Column{.Suffix = std::move(suffix), .Path = std::move(path), .SQL = std::move(sql)};
}

// An object with members of several kinds, the target of storage and comparison cases.
Type Event(std::string id = "event") {
  // Several members exist for one particular rule. "a" and "ab" share a prefix without one being
  // inside the other, "start" and "end" have the same kind while "at" differs from them, and
  // "ratio" and "count" are both numeric but of different kinds. Renaming or retyping a member
  // changes the expected messages of the storage and constraint cases.
  return Object(std::move(id),
                {Member("title", "short_text"), Member("flag", "bool"), Member("count", "integer"),
                 Member("ratio", "number"), Member("start", "date"), Member("end", "date"),
                 Member("at", "instant"), Member("price", "money"), Member("a", "money"),
                 Member("ab", "short_text")});
}

// The built-ins with `types` added (replacing any of the same identifier).
Registry With(std::vector<Type> types) {
  Registry registry = Builtins();
  // The order of `types` does not affect the result, because Check goes by identifier. Types may
  // therefore refer to others that are added after them.
  for (Type& type : types) registry.Put(std::move(type));
  return registry;
}

// A chain of `length` simple types above short_text, named by `name(i)` for i = 1 (lowest)
// to `length` (highest).
Registry Chain(int length, const std::function<std::string(int)>& name) {
  Registry registry = Builtins();
  for (int i = 1; i <= length; ++i) {
    // `name` is called twice for most positions, once for the type and once as the base of the
    // next, so it must return the same text for the same number. With ascending names, Chain(2,
    // ...) gives t01 on short_text and t02 on t01, which makes two links from t02.
    registry.Put(Simple(name(i), i == 1 ? "short_text" : name(i - 1)));
  }
  return registry;
}

// Two digits make byte order agree with numeric order up to 99. Without the zero "t10" would sort
// before "t2", and the chain would no longer be checked strictly from the bottom up.
std::string Numbered(const char* prefix, int i) {
  return prefix + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

// Each case owns its registry, so changes made for one case cannot reach another.
struct CheckCase {
  std::string name;
  Registry registry;
  std::string want;  // empty: the registry passes
};

// The failing branch uses ASSERT because error() may be read only if there is an error. A registry
// that passes unexpectedly therefore ends the whole table, while a wrong message or an unexpected
// failure lets the next case run. The trace adds the case name to a failure, which would otherwise
// show just the lines in this function.
void RunCases(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Status got = c.registry.Check();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want);
      EXPECT_EQ(got.error().code(), ErrorCode::kInvalidArgument);
    }
  }
}

// Other cases start from the built-ins, so a failure here would explain failures throughout the
// file. The empty registry passes because there is nothing to visit.
TEST(RegistryCheck, BuiltinsAndEmptyRegistryPass) {
  RunCases({{"builtins", Builtins(), ""}, {"empty", Registry(), ""}});
}

TEST(RegistryCheck, IdentifiersAndReferences) {
  Type renamed = Simple("other", "short_text");
  Type upper = Simple("Money2", "short_text");
  Type dotted = Simple("shop.order-line_2", "short_text");
  Registry mismatched = Builtins();
  // Writes to the map directly in order to get a key that differs from the type's own ID. The
  // checker looks types up by key and reports the key, hence "stored_as" and not "other" in the
  // message.
  mismatched.types().emplace("stored_as", Simple("other", "short_text"));
  Registry upper_key = Builtins();
  // Key and ID agree here, so the capital letter is what makes the identifier invalid.
  upper_key.types().emplace("Money2", upper);
  // For two types naming each other the walk starts at "a", goes to "b" and meets "a" again, so
  // "a" is reported although "b" was added first. An implemented type with an empty base gets the
  // message of its own kind, whereas a simple type with an empty base is reported as naming the
  // unknown type "".
  RunCases({
      {"unknown base", With({Simple("a", "nope")}), R"(unknown type "nope")"},
      {"empty base", With({Simple("a", "")}), R"(unknown type "")"},
      {"list without element type", With({Of("a", "list")}), R"(unknown type "")"},
      {"list of known type", With({Type{.ID = "a", .Kind = "list", .ElementType = "money"}}), ""},
      {"object member of unknown type", With({Object("a", {Member("x", "ghost")})}),
       R"(unknown type "ghost")"},
      {"own base", With({Simple("a", "a")}), R"(cyclic or deep type "a")"},
      {"two types naming each other", With({Simple("b", "a"), Simple("a", "b")}),
       R"(cyclic or deep type "a")"},
      {"object containing itself", With({Object("node", {Member("next", "node")})}),
       R"(cyclic or deep type "node")"},
      {"id differs from key", std::move(mismatched), R"(invalid type id "stored_as")"},
      {"upper-case key", std::move(upper_key), R"(invalid type id "Money2")"},
      {"dotted identifier", With({dotted}), ""},
      {"unsupported kind", With({Of("a", "text")}), R"(unsupported type kind "text")"},
      {"empty kind", With({Of("a", "")}), R"(unsupported type kind "")"},
      {"implemented without implementation",
       With({Type{.ID = "a", .Kind = "implemented", .Base = "short_text"}}),
       "type a needs implementation and representation"},
      {"implemented without base",
       With({Type{.ID = "a", .Kind = "implemented", .Implementation = Implementation{}}}),
       "type a needs implementation and representation"},
      {"implemented",
       With({Type{.ID = "a",
                  .Kind = "implemented",
                  .Base = "short_text",
                  .Implementation = Implementation{.GoName = "A"}}}),
       ""},
      {"unknown native validation",
       With({Type{.ID = "a", .Kind = "short_text", .NativeValidation = "isbn"}}),
       "unknown native validation adapter isbn"},
  });
}

// The same chain is checked in both directions because the bound is enforced in two places: at the
// recorded depth of a finished type and at the level of the walk. The names decide the direction,
// since types are visited in byte order.
TEST(RegistryCheck, DepthIsBoundedAtFortyLinks) {
  const auto ascending = [](int i) { return Numbered("t", i); };
  // Turns the order round: position 1, the lowest, becomes c41 and position 41 becomes c01. The
  // highest type then sorts first, and its walk goes down the whole chain before the others have
  // been recorded.
  const auto descending = [](int i) { return Numbered("c", 42 - i); };
  // With 40 links the top type has depth 40 at level 0, which is just allowed. At 41 links the two
  // directions fail with different messages about different types, so both wordings are fixed
  // here.
  RunCases({
      {"40 links checked bottom-up", Chain(40, ascending), ""},
      {"40 links checked top-down", Chain(40, descending), ""},
      // Bottom-up, t40 is recorded at depth 40 and its use one level down exceeds the bound.
      {"41 links checked bottom-up", Chain(41, ascending), R"(deep type "t40")"},
      // Top-down, the walk reaches short_text at level 41.
      {"41 links checked top-down", Chain(41, descending), R"(cyclic or deep type "short_text")"},
  });
}

TEST(RegistryCheck, EnumsAndObjects) {
  // Each option is written as value, then label key, so {"a", "x.A"} has a valid value and an
  // invalid key.
  const auto enum_of = [](std::vector<Option> options) {
    return Type{.ID = "e", .Kind = "enum", .Options = std::move(options)};
  };
  // The last two cases hold two errors each. A bad label key is reported ahead of a bad field
  // name, and the invalid second field "B" ahead of the unknown type of the first, because the
  // fields are gone through completely before a type is visited.
  RunCases({
      {"enum without options", With({enum_of({})}), "empty enum e"},
      {"repeated option value", With({enum_of({{"a", "x.a"}, {"a", "x.b"}})}), "invalid option e"},
      {"upper-case label key", With({enum_of({{"a", "x.A"}})}), "invalid option e"},
      {"empty label key", With({enum_of({{"a", ""}})}), "invalid option e"},
      {"one empty value", With({enum_of({{"", "x.none"}, {"a", "x.a"}})}), ""},
      {"field named constructor", With({Object("o", {Member("constructor", "bool")})}),
       "invalid field o.constructor"},
      {"field named prototype", With({Object("o", {Member("prototype", "bool")})}),
       "invalid field o.prototype"},
      {"repeated field", With({Object("o", {Member("a", "bool"), Member("a", "bool")})}),
       "invalid field o.a"},
      {"field with underscore", With({Object("o", {Member("first_name", "bool")})}),
       "invalid field o.first_name"},
      {"field with leading capital", With({Object("o", {Member("First", "bool")})}),
       "invalid field o.First"},
      {"camel case field", With({Object("o", {Member("firstName2", "bool")})}), ""},
      {"object without fields", With({Object("o", {})}), ""},
      {"bad label key", With({Object("o", {Field{.Name = "a", .Type = "bool", .LabelKey = "A"}})}),
       "invalid field translation key for o.a"},
      {"bad help key", With({Object("o", {Field{.Name = "a", .Type = "bool", .HelpKey = "a..b"}})}),
       "invalid field translation key for o.a"},
      {"translation key checked before name",
       With({Object("o", {Field{.Name = "Bad", .Type = "bool", .LabelKey = "Bad"}})}),
       "invalid field translation key for o.Bad"},
      {"fields checked before references",
       With({Object("o", {Member("a", "ghost"), Member("B", "bool")})}), "invalid field o.B"},
  });
}

TEST(RegistryCheck, Constraints) {
  const Type text = Simple("t", "short_text");
  const Type number = Simple("n", "number");
  // The list has no base, so its root kind is its own kind and item bounds apply to it directly.
  // The two types above reach theirs through one base.
  const Type list = Type{.ID = "l", .Kind = "list", .ElementType = "short_text"};
  // The value 0 is not compared with anything for this kind, but it has to be finite. The variants
  // below copy this constraint and change one or both sides.
  Constraint less = Rule("less-or-equal", 0);
  less.Left = "start";
  less.Right = "end";
  Constraint mixed = less;
  // A date against an instant: each is comparable by itself, but the kinds differ.
  mixed.Right = "at";
  Constraint unknown_side = less;
  unknown_side.Left = "begin";
  Constraint text_sides = less;
  text_sides.Left = "title";
  text_sides.Right = "ab";
  // Two numeric kinds are still refused, because the root kinds have to be equal and not merely
  // both numeric.
  Constraint number_vs_integer = less;
  number_vs_integer.Left = "ratio";
  number_vs_integer.Right = "count";
  // The same path on both sides makes the kinds equal, so the refusal can come from nothing but
  // bool being no comparable kind.
  Constraint bools = less;
  bools.Left = "flag";
  bools.Right = "flag";
  // Some values are chosen to show the order of the tests. A length bound of 2.5 on a number
  // complains about the kind and not the fraction, an unknown kind with an empty message key
  // complains about the key, and an infinite "required" value is refused although nothing else
  // reads it. Value bounds may be fractional, unlike item and length bounds.
  RunCases({
      {"required without message key", With({WithConstraint(text, Rule("required", 0, ""))}),
       "invalid constraint message for t"},
      {"message key checked before kind", With({WithConstraint(text, Rule("between", 0, ""))}),
       "invalid constraint message for t"},
      {"required", With({WithConstraint(text, Rule("required", 0))}), ""},
      {"items on text", With({WithConstraint(text, Rule("min-items", 1))}),
       "item constraint requires list t"},
      {"items on list", With({WithConstraint(list, Rule("max-items", 3))}), ""},
      {"negative item bound", With({WithConstraint(list, Rule("min-items", -1))}),
       "invalid item bound"},
      {"fractional item bound", With({WithConstraint(list, Rule("max-items", 2.5))}),
       "invalid item bound"},
      {"not-a-number item bound", With({WithConstraint(list, Rule("max-items", kNaN))}),
       "invalid item bound"},
      {"infinite item bound", With({WithConstraint(list, Rule("max-items", kInf))}),
       "invalid constraint value"},
      {"value bound on text", With({WithConstraint(text, Rule("min-value", 1))}),
       "numeric constraint requires number t"},
      {"value bound on a quantity subtype",
       With({WithConstraint(Simple("q", "quantity"), Rule("max-value", 10))}), ""},
      {"value bound on stock quantity subtype",
       With({WithConstraint(Simple("q", "stock_quantity"), Rule("min-value", 2))}), ""},
      {"fractional value bound", With({WithConstraint(number, Rule("max-value", 2.5))}), ""},
      {"infinite value bound", With({WithConstraint(number, Rule("max-value", -kInf))}),
       "invalid constraint value"},
      {"not-a-number value bound", With({WithConstraint(number, Rule("max-value", kNaN))}),
       "invalid constraint value"},
      {"length bound on number", With({WithConstraint(number, Rule("max-length", 2.5))}),
       "length constraint requires text n"},
      {"fractional length bound", With({WithConstraint(text, Rule("max-length", 2.5))}),
       "invalid length bound"},
      {"negative length bound", With({WithConstraint(text, Rule("max-length", -1))}),
       "invalid length bound"},
      {"not-a-number length bound", With({WithConstraint(text, Rule("min-length", kNaN))}),
       "invalid length bound"},
      {"infinite length bound", With({WithConstraint(text, Rule("min-length", kInf))}),
       "invalid constraint value"},
      {"length bound", With({WithConstraint(text, Rule("max-length", 20))}), ""},
      {"unsupported kind", With({WithConstraint(text, Rule("between", 0))}),
       R"(unsupported constraint "between")"},
      {"infinite required value", With({WithConstraint(text, Rule("required", kInf))}),
       "invalid constraint value"},
      {"comparison of dates", With({WithConstraint(Event(), less)}), ""},
      {"comparison of texts", With({WithConstraint(Event(), text_sides)}), ""},
      {"comparison of date and instant", With({WithConstraint(Event(), mixed)}),
       "incompatible comparison in event"},
      {"comparison of number and integer", With({WithConstraint(Event(), number_vs_integer)}),
       "incompatible comparison in event"},
      {"comparison of flags", With({WithConstraint(Event(), bools)}),
       "incompatible comparison in event"},
      {"comparison with unknown side", With({WithConstraint(Event(), unknown_side)}),
       "unknown path event.begin"},
      {"constraints checked in order",
       With({WithConstraint(WithConstraint(text, Rule("max-length", 3)), Rule("min-value", 1))}),
       "numeric constraint requires number t"},
  });
}

TEST(RegistryCheck, Normalization) {
  // Takes the type by value and replaces its steps, leaving the original as it was.
  const auto normalized = [](Type type, std::vector<std::string> steps) {
    type.Normalization = std::move(steps);
    return type;
  };
  const Type status = Type{.ID = "s", .Kind = "enum", .Options = {{"a", "x.a"}}};
  // "title-case" on a number breaks two rules, and the unknown step is reported before the
  // unsuitable type. In the last case the constraint fails first, so the unknown step "x" is not
  // reached.
  RunCases({
      {"lower-ascii on enum", With({normalized(status, {"lower-ascii"})}), ""},
      {"every step on text",
       With({normalized(Simple("t", "short_text"),
                        {"trim-space", "lower-ascii", "upper-ascii", "collapse-space"})}),
       ""},
      {"on number", With({normalized(Simple("n", "number"), {"lower-ascii"})}),
       "normalization requires text n"},
      {"unknown step", With({normalized(Simple("n", "number"), {"title-case"})}),
       "unknown normalization title-case"},
      {"after constraints",
       With({WithConstraint(normalized(Simple("n", "number"), {"x"}), Rule("min-length", 1))}),
       "length constraint requires text n"},
  });
}

TEST(RegistryCheck, Storage) {
  // The overlap cases put "$" and a member in both orders, since a column is compared with those
  // before it. "a.value" beside "ab" passes because the shared letter is not followed by a dot. In
  // the cases with the "jsonb" strategy, member columns that are valid by themselves reach the
  // rule about one root mapping, while a TEXT column at "$" already fails because an object does
  // not fit TEXT. The unknown search path is reported under "money", the type of the member
  // "price", and not under "event".
  RunCases({
      {"columns", With({WithStorage(Event(), "columns", {Col("flag", "flag", "BOOLEAN")})}), ""},
      {"bad strategy", With({WithStorage(Event(), "table", {Col("flag", "flag", "BOOLEAN")})}),
       "invalid storage strategy"},
      {"no columns", With({WithStorage(Event(), "columns", {})}),
       "storage requires columns for event"},
      {"empty path", With({WithStorage(Event(), "columns", {Col("x", "", "TEXT")})}),
       "column requires explicit value path for event"},
      {"root and member",
       With({WithStorage(Event(), "columns",
                         {Col("all", "$", "JSONB"), Col("t", "title", "TEXT")})}),
       "overlapping column paths for event"},
      {"member and root",
       With({WithStorage(Event(), "columns",
                         {Col("t", "title", "TEXT"), Col("all", "$", "JSONB")})}),
       "overlapping column paths for event"},
      {"same path",
       With({WithStorage(Event(), "columns",
                         {Col("t", "title", "TEXT"), Col("u", "title", "TEXT")})}),
       "overlapping column paths for event"},
      {"member and its member",
       With({WithStorage(Event(), "columns",
                         {Col("a", "a", "JSONB"), Col("b", "a.value", "BIGINT")})}),
       "overlapping column paths for event"},
      {"a and ab do not overlap",
       With({WithStorage(Event(), "columns",
                         {Col("a", "a.value", "BIGINT"), Col("b", "ab", "TEXT")})}),
       ""},
      {"bad suffix", With({WithStorage(Event(), "columns", {Col("Title", "title", "TEXT")})}),
       "invalid column suffix Title"},
      {"repeated suffix",
       With({WithStorage(Event(), "columns", {Col("t", "title", "TEXT"), Col("t", "ab", "TEXT")})}),
       "invalid column suffix t"},
      {"unsupported SQL type",
       With({WithStorage(Event(), "columns", {Col("t", "title", "VARCHAR(20)")})}),
       "unsupported column SQL type \"VARCHAR(20)\""},
      {"unknown path", With({WithStorage(Event(), "columns", {Col("t", "nope", "TEXT")})}),
       "unknown path event.nope"},
      {"text on bool", With({WithStorage(Event(), "columns", {Col("f", "flag", "TEXT")})}),
       "incompatible SQL mapping event.flag"},
      {"double on integer",
       With({WithStorage(Event(), "columns", {Col("c", "count", "DOUBLE PRECISION")})}), ""},
      {"bigint on number", With({WithStorage(Event(), "columns", {Col("r", "ratio", "BIGINT")})}),
       "incompatible SQL mapping event.ratio"},
      {"every compatible pair",
       With({WithStorage(Event(), "columns",
                         {Col("t", "title", "TEXT"), Col("f", "flag", "BOOLEAN"),
                          Col("c", "count", "INTEGER"), Col("r", "ratio", "DOUBLE PRECISION"),
                          Col("s", "start", "DATE"), Col("at", "at", "TIMESTAMP WITH TIME ZONE"),
                          Col("p", "price", "JSONB"), Col("pv", "a.value", "BIGINT")})}),
       ""},
      {"date on instant", With({WithStorage(Event(), "columns", {Col("at", "at", "DATE")})}),
       "incompatible SQL mapping event.at"},
      {"through a simple member",
       With({Object("o", {Member("q", "quantity")}),
             WithStorage(Object("p", {Member("q", "quantity")}), "columns",
                         {Col("q", "q", "BIGINT")})}),
       ""},
      {"jsonb root", With({WithStorage(Event(), "jsonb", {Col("doc", "$", "JSONB")})}), ""},
      {"jsonb on member path", With({WithStorage(Event(), "jsonb", {Col("t", "title", "JSONB")})}),
       "JSONB storage requires one root mapping for event"},
      {"jsonb with two member columns",
       With({WithStorage(Event(), "jsonb",
                         {Col("t", "title", "JSONB"), Col("f", "flag", "JSONB")})}),
       "JSONB storage requires one root mapping for event"},
      {"jsonb with text root column",
       With({WithStorage(Event(), "jsonb", {Col("doc", "$", "TEXT")})}),
       "incompatible SQL mapping event.$"},
      {"search paths",
       With({WithStorage(Event(), "columns", {Col("t", "title", "TEXT")},
                         {"title", "price.currency"})}),
       ""},
      {"unknown search path",
       With({WithStorage(Event(), "columns", {Col("t", "title", "TEXT")},
                         {"title", "price.cents"})}),
       "unknown path money.price.cents"},
  });
}

// The first failure wins: types in byte order of their identifiers, and within one type the
// order of the checking steps.
TEST(RegistryCheck, ReportsTheFirstFailure) {
  // These types break rules in different steps, and the expected message belongs to the earlier
  // one. Here the missing base wins over the unknown adapter, because references are visited
  // first.
  Type everything_wrong =
      Type{.ID = "w", .Kind = "simple", .Base = "ghost", .NativeValidation = "isbn"};
  Type adapter_and_constraint = Simple("w", "short_text");
  adapter_and_constraint.NativeValidation = "isbn";
  adapter_and_constraint.Constraints.push_back(Rule("min-value", 1, ""));
  // Constraint, normalization and storage are all wrong here, and the constraint is reported. The
  // next type drops the constraint, so that normalization is seen to come before storage.
  Type constraint_and_storage = WithStorage(Simple("w", "short_text"), "table", {});
  constraint_and_storage.Constraints.push_back(Rule("min-value", 1));
  constraint_and_storage.Normalization = {"x"};
  Type normalization_and_storage = WithStorage(Simple("w", "short_text"), "table", {});
  normalization_and_storage.Normalization = {"x"};
  Registry wrong_id_and_kind = Builtins();
  // Stored directly so that the key "w" and the ID "v" disagree while the kind is unsupported as
  // well; the identifier is tested first.
  wrong_id_and_kind.types().emplace("w", Of("v", "text"));
  // "B_first" comes first because capitals sort before lower-case letters in byte order, and its
  // invalid identifier hides its unknown base. The column cases move one step further each time:
  // empty path, overlap, suffix, SQL type, unknown path, mapping, then the rule for "jsonb" and
  // last the search paths.
  RunCases({
      {"first identifier in byte order",
       With({Of("b_bad", "text"), Simple("a_bad", "ghost"), Simple("B_first", "x")}),
       R"(invalid type id "B_first")"},
      {"referenced type before the rest of the referrer", With({Simple("a", "z"), Of("z", "text")}),
       R"(unsupported type kind "text")"},
      {"id before kind", std::move(wrong_id_and_kind), R"(invalid type id "w")"},
      {"references before native validation", With({everything_wrong}), R"(unknown type "ghost")"},
      {"native validation before constraints", With({adapter_and_constraint}),
       "unknown native validation adapter isbn"},
      {"constraints before normalization", With({constraint_and_storage}),
       "numeric constraint requires number w"},
      {"normalization before storage", With({normalization_and_storage}),
       "unknown normalization x"},
      {"column path before overlap",
       With({WithStorage(Event(), "columns", {Col("t", "$", "JSONB"), Col("T", "", "X")})}),
       "column requires explicit value path for event"},
      {"overlap before suffix",
       With({WithStorage(Event(), "columns", {Col("t", "$", "JSONB"), Col("T", "title", "X")})}),
       "overlapping column paths for event"},
      {"suffix before SQL type", With({WithStorage(Event(), "columns", {Col("T", "nope", "X")})}),
       "invalid column suffix T"},
      {"SQL type before path", With({WithStorage(Event(), "columns", {Col("t", "nope", "X")})}),
       R"(unsupported column SQL type "X")"},
      {"path before mapping",
       With({WithStorage(Event(), "columns", {Col("t", "nope", "BOOLEAN")})}),
       "unknown path event.nope"},
      {"columns before the jsonb rule",
       With({WithStorage(Event(), "jsonb", {Col("t", "title", "BOOLEAN")})}),
       "incompatible SQL mapping event.title"},
      {"jsonb rule before search paths",
       With({WithStorage(Event(), "jsonb", {Col("t", "title", "TEXT")}, {"nope"})}),
       "JSONB storage requires one root mapping for event"},
  });
}

// There is no explicit time limit; if finished types were walked again, the test would simply not
// end in reasonable time. With recorded depths there are 120 object types with 10 fields each, so
// about 1200 references to follow.
TEST(RegistryCheck, EachTypeIsCheckedOncePerCall) {
  // A wide lattice: every layer refers to every type of the layer below. Checked naively this
  // takes 10^12 steps; with the recorded depths it is immediate.
  Registry registry = Builtins();
  // Twelve layers give a longest chain of 12 links, from the top layer down to short_text. That
  // stays well below 40, so the depth bound does not interfere; adding layers has to respect it.
  constexpr int kLayers = 12;
  constexpr int kWidth = 10;
  for (int layer = 0; layer < kLayers; ++layer) {
    for (int i = 0; i < kWidth; ++i) {
      std::vector<Field> fields;
      for (int j = 0; j < kWidth; ++j) {
        // Field names must differ within an object, hence the number in "m0" to "m9". The bottom
        // layer refers to short_text in all its fields, and a higher one to the ten types directly
        // below, so l3x5 has fields of type l2x0 to l2x9.
        fields.push_back(Member(
            "m" + std::to_string(j),
            layer == 0 ? "short_text" : "l" + std::to_string(layer - 1) + "x" + std::to_string(j)));
      }
      registry.Put(Object("l" + std::to_string(layer) + "x" + std::to_string(i), fields));
    }
  }
  const Status got = registry.Check();
  EXPECT_TRUE(got.has_value()) << got.error().message();
}

}  // namespace
}  // namespace vorn::typecontract
