// The SQL column mapping of stored contract values: writing a value as column values, reading
// it back from a row's columns, and the scan targets that read it through a database client.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/typecontract/column_target.h"
#include "app/typecontract/errors.h"
#include "app/typecontract/registry.h"
#include "app/typecontract/values.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"

namespace vorn::typecontract {
namespace {

// The offset travels with the instant instead of being folded into UTC, so a timestamp written at
// +02:00 (offset_seconds 7200) can be read back with the same offset by FromColumnTime.
sql::Time ToColumnTime(const gosem::Time& t) {
  return sql::Time{
      .unix_seconds = t.unix_seconds, .nanos = t.nanos, .offset_seconds = t.offset_seconds};
}

gosem::Time FromColumnTime(const sql::Time& t) {
  return gosem::Time{
      .unix_seconds = t.unix_seconds, .nanos = t.nanos, .offset_seconds = t.offset_seconds};
}

// A number as a 64-bit integer with its fraction cut off. Beyond the int64 range (which a
// validated value never reaches) the result is the smallest int64, as the conversion gives on
// the machines the generated application runs on.
std::int64_t TruncateToInt64(double number) {
  // The comparison is negated so that NaN, which compares false with everything, also returns
  // here. The cast below has undefined behavior for NaN and for values outside the int64 range, so
  // neither may reach it. -2^63 itself takes this path too and gives the same number.
  if (!(std::fabs(number) < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

// The view borrows the string inside `value` and must not outlive it. A member that is not text
// gives an empty view, which the date and time parsers then have to judge.
std::string_view TextOf(const Dynamic& value) {
  const std::string* text = value.IfText();
  return text == nullptr ? std::string_view() : std::string_view(*text);
}

// A member handed to the client as it is: text, flag and numbers keep their kind (number text
// as the float64 it reads as, else as its text); lists and maps, which no such column holds
// after validation, as their JSON text.
Expected<sql::Value> PassedThrough(const Dynamic& member) {
  if (const std::string* text = member.IfText()) return sql::Value::Text(*text);
  if (const bool* flag = member.IfBool()) return sql::Value::Bool(*flag);
  if (const auto* n = member.If<std::int16_t>()) return sql::Value::Int64(*n);
  if (const auto* n = member.If<std::int32_t>()) return sql::Value::Int64(*n);
  if (const auto* n = member.If<std::int64_t>()) return sql::Value::Int64(*n);
  if (const auto* f = member.If<float>()) return sql::Value::Float64(*f);
  if (const auto* d = member.If<double>()) return sql::Value::Float64(*d);
  if (const auto* number = member.IfNumberText()) {
    // NumericValue has no result for number text it cannot give as a double; the text is then
    // passed on unchanged.
    if (const std::optional<double> d = NumericValue(member)) return sql::Value::Float64(*d);
    return sql::Value::Text(number->text);
  }
  if (const auto* n = member.If<std::int8_t>()) return sql::Value::Int64(*n);
  if (const auto* n = member.If<std::uint8_t>()) return sql::Value::Int64(*n);
  if (const auto* n = member.If<std::uint16_t>()) return sql::Value::Int64(*n);
  if (const auto* n = member.If<std::uint32_t>()) return sql::Value::Int64(*n);
  // Only the unsigned 64-bit kind can exceed int64. A larger number, such as 18446744073709551615,
  // leaves this block and goes out as its JSON text below instead of wrapping to a negative
  // integer.
  if (const auto* n = member.If<std::uint64_t>()) {
    if (*n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return sql::Value::Int64(static_cast<std::int64_t>(*n));
    }
  }
  VORN_ASSIGN_OR_RETURN(std::string json, member.Encode(), "");
  return sql::Value::Text(std::move(json));
}

// The choice rests on the exact, case-sensitive SQL type name. Types without a branch here, such
// as TEXT and DOUBLE PRECISION, go to PassedThrough, which looks at the member's own kind.
Expected<sql::Value> ToColumn(const Column& column, const Dynamic& member) {
  const std::string_view sql = column.SQL;
  if (sql == "DATE") {
    VORN_ASSIGN_OR_RETURN(const gosem::Time day, gosem::ParseDate(TextOf(member)), "");
    return sql::Value::FromTime(ToColumnTime(day));
  }
  if (sql == "TIMESTAMP WITH TIME ZONE") {
    VORN_ASSIGN_OR_RETURN(const gosem::Time time, gosem::ParseRfc3339(TextOf(member)), "");
    return sql::Value::FromTime(ToColumnTime(time));
  }
  if (sql == "BIGINT" || sql == "INTEGER") {
    // Going through NumericValue lets number text work like a native number: "7" becomes the
    // integer 7. A member without a numeric value is written as 0.
    return sql::Value::Int64(TruncateToInt64(NumericValue(member).value_or(0)));
  }
  if (sql == "JSONB") {
    // JSON goes out as bytes, the kind that FromColumn parses for a JSONB column.
    VORN_ASSIGN_OR_RETURN(std::string json, member.Encode(), "");
    return sql::Value::Bytes(std::move(json));
  }
  return PassedThrough(member);
}

// A column value kept as it is: values without a dynamic counterpart (bytes, times and UUIDs
// outside the columns that convert them) become text, which the validation that follows
// judges like any other member.
Dynamic KeptUnchanged(const sql::Value& column) {
  // Each accessor is dereferenced unchecked, which relies on kind() naming the one that holds a
  // value. A new kind needs its own case, or it ends as null at the bottom.
  switch (column.kind()) {
    case sql::ValueKind::kNull: return Dynamic();
    case sql::ValueKind::kText: return Dynamic(*column.IfText());
    case sql::ValueKind::kBytes: return Dynamic(*column.IfBytes());
    case sql::ValueKind::kBool: return Dynamic(*column.IfBool());
    case sql::ValueKind::kInt64: return Dynamic(*column.IfInt64());
    case sql::ValueKind::kFloat64: return Dynamic(*column.IfFloat64());
    case sql::ValueKind::kTime:
      return Dynamic(gosem::FormatRfc3339(FromColumnTime(*column.IfTime())));
    case sql::ValueKind::kUuid: return Dynamic(sql::DebugString(column));
  }
  return Dynamic();
}

// A value whose kind does not fit its column is no error here: it falls through to KeptUnchanged,
// and the validation in FromColumns decides. A DATE column delivered as text, for example, keeps
// that text.
Expected<Dynamic> FromColumn(const Column& column, const sql::Value& value) {
  const std::string_view sql = column.SQL;
  if (sql == "TEXT") {
    if (const auto bytes = value.IfBytes()) return Dynamic(*bytes);
  } else if (sql == "DATE") {
    if (const auto time = value.IfTime()) return Dynamic(gosem::FormatDate(FromColumnTime(*time)));
  } else if (sql == "TIMESTAMP WITH TIME ZONE") {
    if (const auto time = value.IfTime()) {
      return Dynamic(gosem::FormatRfc3339(FromColumnTime(*time)));
    }
  } else if (sql == "JSONB") {
    if (const auto bytes = value.IfBytes()) {
      VORN_ASSIGN_OR_RETURN(const json::Value document, json::Parse(*bytes), "");
      return Dynamic::FromJson(document, Dynamic::JsonNumbers::kFloat64);
    }
  } else if (sql == "BIGINT" || sql == "INTEGER" || sql == "DOUBLE PRECISION") {
    // Integers are widened to double, so a stored 1250 returns as 1250.0, in line with the float64
    // numbers read from JSONB.
    if (const auto n = value.IfInt64()) return Dynamic(static_cast<double>(*n));
    if (const auto d = value.IfFloat64()) return Dynamic(*d);
  }
  return KeptUnchanged(value);
}

// Sets the member at the dotted `path` of the map `result` to `value`, making the maps on the
// way.
Status SetAtPath(Dynamic& result, std::string_view path, Dynamic value) {
  // The root stops being a map when a "$" column has replaced it, for example with a JSON list;
  // members cannot be set in it then.
  Dynamic::Map* current = result.If<Dynamic::Map>();
  if (current == nullptr) return Fail(InconsistentColumnMapping());
  const std::vector<std::string_view> segments = gosem::SplitString(path, ".");
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    // Indexing adds a missing member as null, and the next line turns null into a map. For "a.b"
    // this creates the map at "a" before "b" is set. A member already holding null is replaced in
    // the same way.
    Dynamic& member = (*current)[std::string(segments[i])];
    if (member.is_null()) member = Dynamic::Map{};
    current = member.If<Dynamic::Map>();
    // An earlier column has put something other than a map on this path: after "a.b" was set to
    // text, "a.b.c" cannot descend into it.
    if (current == nullptr) return Fail(OverlappingColumnMapping());
  }
  (*current)[std::string(segments.back())] = std::move(value);
  return Ok();
}

}  // namespace

Expected<std::vector<sql::Value>> Registry::ColumnValues(std::string_view id,
                                                         const Dynamic& value) const {
  const Dynamic normalized = Normalize(id, value);
  const Type* type = Find(id);
  if (type == nullptr || !type->Storage) return Fail(NoStorage(id));
  const std::vector<Column>& columns = type->Storage->Columns;
  // Each entry starts as NULL, so the null value can return this vector at once, one NULL per
  // column even where a column is not nullable. FromColumns reads such a row back as null.
  std::vector<sql::Value> result(columns.size());
  if (normalized.is_null()) return result;
  const std::vector<Error> findings = ValidateWith(id, normalized, "", Validators());
  if (!findings.empty()) return Fail(InvalidStoredValue(id, findings));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Dynamic* member = Get(normalized, columns[i].Path);
    // An absent member and a null one count the same: NULL where the column allows it, an error
    // naming the path where it does not. Validation can pass an optional member that its column
    // still requires.
    if (member == nullptr || member->is_null()) {
      if (!columns[i].Nullable) return Fail(MissingColumnValue(columns[i].Path));
      continue;
    }
    VORN_ASSIGN_OR_RETURN(result[i], ToColumn(columns[i], *member), "");
  }
  return result;
}

Expected<Dynamic> Registry::FromColumns(std::string_view id,
                                        std::span<const sql::Value> columns) const {
  const Type* type = Find(id);
  // The equal counts are what make indexing both lists with one `i` valid below. An unknown type
  // or one without storage reports the same mismatch error.
  if (type == nullptr || !type->Storage || type->Storage->Columns.size() != columns.size()) {
    return Fail(ColumnCountMismatch(id));
  }
  bool all_null = true;
  for (const sql::Value& column : columns) all_null = all_null && column.is_null();
  // This has to come before the loop, whose check of non-nullable columns would otherwise reject
  // the row that stands for a null value.
  if (all_null) return Dynamic();

  Dynamic result = Dynamic::Map{};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = type->Storage->Columns[i];
    if (columns[i].is_null() && !column.Nullable) return Fail(PartialNull(id));
    Dynamic value;
    // A NULL in a nullable column skips the conversion but is still set at its path, so the member
    // appears in the result as null instead of being absent.
    if (!columns[i].is_null()) {
      VORN_ASSIGN_OR_RETURN(value, FromColumn(column, columns[i]), "");
    }
    // The root column replaces everything assembled so far, so members set by earlier columns
    // would be lost. Columns listed after it add to the new root, provided that is a map.
    if (column.Path == "$") {
      result = std::move(value);
      continue;
    }
    VORN_TRY(SetAtPath(result, column.Path, std::move(value)), "");
  }
  // Conversion let mismatched kinds through, so this is where a rebuilt value is finally judged. A
  // 1.5 read for an integer member fails here, not in FromColumn.
  Dynamic normalized = Normalize(id, result);
  const std::vector<Error> findings = ValidateWith(id, normalized, "", Validators());
  if (!findings.empty()) return Fail(InvalidColumns(id, findings));
  return normalized;
}

std::vector<ColumnTarget> Registry::ColumnTargets(std::string_view id,
                                                  ColumnCallback callback) const {
  const Type* type = Find(id);
  if (type == nullptr || !type->Storage) return {};
  const std::size_t count = type->Storage->Columns.size();
  // One heap state is shared by the returned targets and their copies, and lives until the last is
  // gone. The identifier is copied because `id` is only a view. The registry is held by address,
  // so it must also stay in place. Both vectors get `count` entries, which keeps each target's
  // index in range.
  auto scan = std::make_shared<ColumnScan>(ColumnScan{.registry = this,
                                                      .type_id = std::string(id),
                                                      .slots = std::vector<sql::Value>(count),
                                                      .seen = std::vector<bool>(count, false),
                                                      .callback = std::move(callback)});
  std::vector<ColumnTarget> targets;
  targets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) targets.emplace_back(scan, i);
  return targets;
}

Status ColumnTarget::Scan(const sql::Value& column) {
  ColumnScan& scan = *scan_;
  // The slot holds its own copy of the value, bytes included.
  if (scan.seen[index_]) scan.seen.assign(scan.seen.size(), false);
  // Values of an earlier row may still sit in the other slots. They are never rebuilt into this
  // row, because FromColumns runs only after each slot has been marked seen, and so overwritten,
  // again.
  scan.slots[index_] = column;
  scan.seen[index_] = true;
  // One missing column ends the call with success and no callback. With a single column the row is
  // complete at each call.
  for (const bool seen : scan.seen) {
    if (!seen) return Ok();
  }
  Expected<Dynamic> value = scan.registry->FromColumns(scan.type_id, scan.slots);
  // The flags are cleared before either error can return, so a failed rebuild or callback leaves
  // no half-finished row behind.
  scan.seen.assign(scan.seen.size(), false);
  if (!value) return Fail(value.error());
  // Calling an empty std::function would throw; without a callback the row is still rebuilt and
  // checked, then dropped.
  if (!scan.callback) return Ok();
  return scan.callback(*std::move(value));
}

}  // namespace vorn::typecontract
