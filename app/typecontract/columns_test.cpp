/*
 * Exercises the column mapping in both directions and the scan targets built on it, against one
 * registry that combines the built-in types with a few stored types made for these cases. Most
 * tests run a table of cases through ColumnValues or FromColumns and compare the result or the
 * exact error text. The round-trip test feeds the output of the first into the second. The
 * ColumnTargets tests drive Scan by hand, column by column, and watch through the Rows recorder
 * when a row is completed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/column_target.h"
#include "app/typecontract/registry.h"
#include "platform/json/reader.h"
#include "testing/expected_matchers.h"

namespace vorn::typecontract {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using List = Dynamic::List;
using Map = Dynamic::Map;

Field MemberOf(std::string name, std::string type, bool required = false) {
  return Field{.Name = std::move(name), .Type = std::move(type), .Required = required};
}

// The suffix is derived from the path before the path is moved away: "a.b" gives "a_b" and "$"
// gives "_".
Column StoredAt(std::string path, std::string sql, bool nullable = false) {
  std::string suffix = path;
  for (char& c : suffix) {
    if (c == '.' || c == '$') c = '_';
  }
  return Column{
      .Suffix = suffix, .Path = std::move(path), .SQL = std::move(sql), .Nullable = nullable};
}

// `id` is copied into both the identifier and the model name, so it is not moved. The strategy is
// only carried along; the mapping code exercised here goes by the columns.
Type Stored(std::string id, std::string kind, std::vector<Field> fields, std::string strategy,
            std::vector<Column> columns) {
  Type type{.ID = id, .ModelName = id, .Kind = std::move(kind), .Fields = std::move(fields)};
  type.Storage = Storage{.Strategy = std::move(strategy), .Columns = std::move(columns)};
  return type;
}

// The built-ins, an event stored over typed columns, a JSON document in one JSONB column, and
// mappings that only a registry that failed its check would have.
Registry TestRegistry() {
  Registry registry = Builtins();
  Field at = MemberOf("at", "instant");
  // Null has to be allowed twice: here for the field, so that validation accepts it, and in the
  // column below, so that a NULL is not reported as partial.
  at.Nullable = true;
  registry.Put(Stored("event", "object",
                      {MemberOf("day", "date", true), at, MemberOf("count", "integer")}, "columns",
                      {StoredAt("day", "DATE"), StoredAt("at", "TIMESTAMP WITH TIME ZONE", true),
                       StoredAt("count", "INTEGER")}));
  // The "$" path stores the whole value in one column, so the value may be an object, a list or
  // another JSON value.
  registry.Put(Stored("doc", "json", {}, "jsonb", {StoredAt("$", "JSONB")}));
  registry.Put(Type{.ID = "inner", .Kind = "object", .Fields = {MemberOf("b", "json_value")}});
  registry.Put(Stored("nested", "object", {MemberOf("a", "inner")}, "columns",
                      {StoredAt("a.b", "TEXT")}));
  // The first column puts text at "a.b", which the second then needs to be a map.
  registry.Put(Stored("overlapping", "json", {}, "columns",
                      {StoredAt("a.b", "TEXT"), StoredAt("a.b.c", "TEXT")}));
  // The root column comes first, so the member column works on whatever JSON it delivered. With
  // "[]" there is no map to set "a" in.
  registry.Put(Stored("root_then_member", "json", {}, "columns",
                      {StoredAt("$", "JSONB"), StoredAt("a", "TEXT")}));
  return registry;
}

sql::Value Int(std::int64_t n) { return sql::Value::Int64(n); }
sql::Value Text(std::string s) { return sql::Value::Text(std::move(s)); }

// 2024-01-01T08:00:00Z, the instant of 10:00 at +02:00.
constexpr std::int64_t kJanFirstEightUtc = 1704096000;

// The money case with number text shows "7" arriving as an integer. In the event cases 1709164800
// is midnight UTC of 2024-02-29, and 10:00:00.5 at +02:00 becomes the instant of 08:00 UTC with
// 500000000 nanoseconds and the offset 7200 kept beside it. The document case fixes the JSON
// bytes: keys sorted, "<" escaped.
TEST(ColumnValues, ConvertsByColumnType) {
  const Registry registry = TestRegistry();
  const struct {
    std::string name;
    std::string type;
    Dynamic value;
    std::vector<sql::Value> want;
  } cases[] = {
      {"money", "money", Map{{"value", 1250}, {"currency", "EUR"}}, {Int(1250), Text("EUR")}},
      {"money from number text", "money", Map{{"value", Dynamic::Number("7")}, {"currency", "EUR"}},
       {Int(7), Text("EUR")}},
      {"null", "money", nullptr, {sql::Value(), sql::Value()}},
      {"position", "position", Map{{"lat", 1.5}, {"lon", Dynamic::Number("-2")}},
       {sql::Value::Float64(1.5), sql::Value::Float64(-2)}},
      {"date, instant with its offset and a nullable column left out", "event",
       Map{{"day", "2024-02-29"}, {"count", 3}},
       {sql::Value::FromTime(sql::Time{.unix_seconds = 1709164800}), sql::Value(), Int(3)}},
      {"instant", "event", Map{{"day", "2024-01-01"}, {"at", "2024-01-01T10:00:00.5+02:00"},
                               {"count", 0}},
       {sql::Value::FromTime(sql::Time{.unix_seconds = 1704067200}),
        sql::Value::FromTime(sql::Time{
            .unix_seconds = kJanFirstEightUtc, .nanos = 500000000, .offset_seconds = 7200}),
        Int(0)}},
      {"whole value as JSON text", "doc", Map{{"b", List{1, "x<"}}, {"a", true}},
       {sql::Value::Bytes(R"({"a":true,"b":[1,"x\u003c"]})")}},
  };
  for (const auto& c : cases) {
    // The trace puts the case name into a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_THAT(registry.ColumnValues(c.type, c.value), HasValue(c.want));
  }
}

// The two incomplete values fail at different stages. Money without its currency is stopped by
// validation, before a column is converted. An event without "count" passes validation, as the
// field is optional, and fails only at the column, which is not nullable.
TEST(ColumnValues, Failures) {
  const Registry registry = TestRegistry();
  const struct {
    std::string name;
    std::string type;
    Dynamic value;
    std::string want;
  } cases[] = {
      {"validation before the columns", "money", Map{{"value", 1250}},
       "invalid money: [{money currency required map[] core.error.validation}]"},
      {"no storage", "short_text", "x", "no storage for short_text"},
      {"unknown type", "nothing", "x", "no storage for nothing"},
      {"member of a column that is not nullable", "event", Map{{"day", "2024-01-01"}},
       "missing column value count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(registry.ColumnValues(c.type, c.value), ErrorIs(c.want));
  }
}

// Expected numbers are written as doubles, because integers from columns and numbers from JSONB
// both come back as float64. The currency is also given as bytes, which a TEXT column accepts like
// text. In the event with a NULL timestamp, "at" is expected as an explicit null, not left out.
TEST(FromColumns, RebuildsValues) {
  const Registry registry = TestRegistry();
  const struct {
    std::string name;
    std::string type;
    std::vector<sql::Value> columns;
    Dynamic want;
  } cases[] = {
      {"money", "money", {Int(1250), Text("EUR")}, Map{{"value", 1250.0}, {"currency", "EUR"}}},
      {"currency as bytes", "money", {Int(1250), sql::Value::Bytes("EUR")},
       Map{{"value", 1250.0}, {"currency", "EUR"}}},
      {"all null", "money", {sql::Value(), sql::Value()}, nullptr},
      {"times as text", "event",
       {sql::Value::FromTime(sql::Time{.unix_seconds = 1709164800}),
        sql::Value::FromTime(sql::Time{
            .unix_seconds = kJanFirstEightUtc, .nanos = 500000000, .offset_seconds = 7200}),
        Int(7)},
       Map{{"day", "2024-02-29"}, {"at", "2024-01-01T10:00:00.5+02:00"}, {"count", 7.0}}},
      {"UTC as Z, nullable NULL kept", "event",
       {sql::Value::FromTime(sql::Time{.unix_seconds = 0}), sql::Value(), sql::Value::Float64(2)},
       Map{{"day", "1970-01-01"}, {"at", nullptr}, {"count", 2.0}}},
      {"JSONB through the root", "doc", {sql::Value::Bytes(R"({"b":[1,"x"],"a":{"c":null}})")},
       Map{{"a", Map{{"c", nullptr}}}, {"b", List{1.0, "x"}}}},
      {"dotted path makes the maps", "nested", {Text("x")}, Map{{"a", Map{{"b", "x"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(registry.FromColumns(c.type, c.columns), HasValue(c.want));
  }
}

// These cases follow FromColumns from its first check to its last: column count, partial NULL,
// conversion of one column, placing the member and, at the end, validation. The 1.5 for money
// survives conversion as a float64 and is refused only as a non-integer value.
TEST(FromColumns, Failures) {
  const Registry registry = TestRegistry();
  // The parser's own message is taken as the expected text, so the case checks that FromColumns
  // passes that error on without fixing its wording here. The assertion must come first, because
  // error() is read below.
  const Expected<json::Value> bad_json = json::Parse("{");
  ASSERT_FALSE(bad_json.has_value());
  const struct {
    std::string name;
    std::string type;
    std::vector<sql::Value> columns;
    std::string want;
  } cases[] = {
      {"partial NULL", "money", {Int(1), sql::Value()}, "partial NULL for money"},
      {"count", "money", {Int(1)}, "column count mismatch for money"},
      {"no storage", "short_text", {}, "column count mismatch for short_text"},
      {"invalid", "money", {sql::Value::Float64(1.5), Text("EUR")},
       "invalid columns for money: [{integer value incorrect map[] core.error.validation}]"},
      {"JSONB that does not decode", "doc", {sql::Value::Bytes("{")}, bad_json.error().message()},
      {"overlapping", "overlapping", {Text("x"), Text("y")}, "overlapping column mapping"},
      {"member after a root that is no map", "root_then_member",
       {sql::Value::Bytes("[]"), Text("x")}, "inconsistent column mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(registry.FromColumns(c.type, c.columns), ErrorIs(c.want));
  }
}

// Input and expectation are separate because number kinds change on the way: 1250 returns as
// 1250.0 and the number text "1.50" as 1.5. The timestamp with nine fraction digits and the offset
// -05:30 shows that neither nanoseconds nor a negative offset is lost.
TEST(FromColumns, RoundTripsColumnValues) {
  const Registry registry = TestRegistry();
  const struct {
    std::string type;
    Dynamic value;
    Dynamic want;
  } cases[] = {
      {"money", Map{{"value", 1250}, {"currency", "EUR"}},
       Map{{"value", 1250.0}, {"currency", "EUR"}}},
      {"event",
       Map{{"day", "2024-02-29"}, {"at", "2024-03-01T23:59:59.123456789-05:30"}, {"count", 1}},
       Map{{"day", "2024-02-29"}, {"at", "2024-03-01T23:59:59.123456789-05:30"}, {"count", 1.0}}},
      {"doc", List{Map{{"k", Dynamic::Number("1.50")}}}, List{Map{{"k", 1.5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Expected<std::vector<sql::Value>> columns = registry.ColumnValues(c.type, c.value);
    // A fatal assertion is needed here, since the next line dereferences the result.
    ASSERT_TRUE(columns.has_value()) << columns.error().message();
    EXPECT_THAT(registry.FromColumns(c.type, *columns), HasValue(c.want));
  }
}

// Records what the callback received.
struct Rows {
  std::vector<Dynamic> values;
  ColumnCallback Callback() {
    // The callback holds this object's address, so a Rows must stay in place and outlive the
    // targets. The tests declare it before them, which destroys it after them.
    return [this](Dynamic value) -> Status {
      values.push_back(std::move(value));
      return Ok();
    };
  }
};

// Target 0 is the amount and target 1 the currency, in the column order of "money". Both write
// into one shared row, so the callback fires on whichever call fills the last gap.
TEST(ColumnTargets, CallBackOncePerCompleteRow) {
  const Registry registry = TestRegistry();
  Rows rows;
  std::vector<ColumnTarget> targets = registry.ColumnTargets("money", rows.Callback());
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_THAT(targets[0].Scan(Int(1250)), vorn::testing::IsOk());
  EXPECT_TRUE(rows.values.empty());
  EXPECT_THAT(targets[1].Scan(Text("EUR")), vorn::testing::IsOk());
  EXPECT_THAT(rows.values, ElementsAre(Dynamic(Map{{"value", 1250.0}, {"currency", "EUR"}})));

  // The first column twice: the second starts a new row, which the currency completes.
  EXPECT_THAT(targets[0].Scan(Int(1)), vorn::testing::IsOk());
  // Column 0 is already marked as seen, so this call clears the row and overwrites the 1 with 2.
  // The recorder still holds just the first value, and the row completed next carries 2.
  EXPECT_THAT(targets[0].Scan(Int(2)), vorn::testing::IsOk());
  EXPECT_EQ(rows.values.size(), 1u);
  EXPECT_THAT(targets[1].Scan(sql::Value::Bytes("USD")), vorn::testing::IsOk());
  ASSERT_EQ(rows.values.size(), 2u);
  EXPECT_EQ(rows.values[1], Dynamic(Map{{"value", 2.0}, {"currency", "USD"}}));

  // The order of the columns within a row does not matter.
  EXPECT_THAT(targets[1].Scan(Text("CHF")), vorn::testing::IsOk());
  // The currency arrived first this time, so the amount completes the row.
  EXPECT_THAT(targets[0].Scan(Int(3)), vorn::testing::IsOk());
  ASSERT_EQ(rows.values.size(), 3u);
  EXPECT_EQ(rows.values[2], Dynamic(Map{{"value", 3.0}, {"currency", "CHF"}}));
}

TEST(ColumnTargets, FailedRowStillStartsTheNextClean) {
  const Registry registry = TestRegistry();
  Rows rows;
  std::vector<ColumnTarget> targets = registry.ColumnTargets("money", rows.Callback());
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_THAT(targets[0].Scan(Int(1)), vorn::testing::IsOk());
  // A NULL still counts as delivered. It completes the row, and the rebuild then fails because the
  // amount is present and the currency is not.
  EXPECT_THAT(targets[1].Scan(sql::Value()), ErrorIs(std::string("partial NULL for money")));
  EXPECT_TRUE(rows.values.empty());
  // The currency opens the next row. The amount 1 left over from the failed row does not complete
  // it; only a fresh scan of column 0 does, which brings 5.
  EXPECT_THAT(targets[1].Scan(Text("EUR")), vorn::testing::IsOk());
  EXPECT_TRUE(rows.values.empty());
  EXPECT_THAT(targets[0].Scan(Int(5)), vorn::testing::IsOk());
  EXPECT_THAT(rows.values, ElementsAre(Dynamic(Map{{"value", 5.0}, {"currency", "EUR"}})));
}

TEST(ColumnTargets, CallbackErrorsAndTypesWithoutStorage) {
  const Registry registry = TestRegistry();
  Rows rows;
  // Without storage there are no columns to scan, so the result is an empty list and not an error.
  EXPECT_TRUE(registry.ColumnTargets("short_text", rows.Callback()).empty());
  EXPECT_TRUE(registry.ColumnTargets("nothing", rows.Callback()).empty());
  std::vector<ColumnTarget> targets = registry.ColumnTargets(
      "doc", [](Dynamic) -> Status { return FailInvalid("stop"); });
  // A single column makes one Scan call a complete row, so the callback's error comes back from
  // that same call.
  ASSERT_EQ(targets.size(), 1u);
  std::string buffer = R"({"a":1})";
  const sql::Value column = sql::Value::Bytes(buffer);
  buffer.assign("garbage");  // the client reusing its buffer does not reach the row
  // The callback runs only after the bytes have been parsed, so "stop" also shows that the JSON
  // was intact: "garbage" would have given a parse error instead.
  EXPECT_THAT(targets[0].Scan(column), ErrorIs(std::string("stop")));
}

}  // namespace
}  // namespace vorn::typecontract
