#pragma once
// Conversions between sql::Value and PostgreSQL's text forms: parameters sent as text (bytes
// as bytea's binary form when the parameter is a bytea), and result columns read by type.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/sql/value.h"

namespace vorn::pg::detail {

/// Type OIDs the conversions know.
inline constexpr uint32_t kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21,
                          kInt4Oid = 23, kOidOid = 26, kJsonOid = 114, kFloat4Oid = 700,
                          kFloat8Oid = 701, kDateOid = 1082, kTimestampOid = 1114,
                          kTimestamptzOid = 1184, kUuidOid = 2950, kJsonbOid = 3802;

/// The text a parameter is sent as: text and bytes as they are, bool "true"/"false", numbers
/// in decimal (floats as Go's shortest form, NaN and infinities as PostgreSQL spells them),
/// times in RFC 3339 at UTC, UUIDs in their hyphenated form. Not for null.
std::string ParamText(const sql::Value& value);

/// A column's text (as the server sends it with DateStyle ISO and TimeZone UTC) as a value of
/// the column's type; fails with "cannot read TYPE column value \"TEXT\"" when it does not
/// parse.
[[nodiscard]] Expected<sql::Value> ColumnValue(uint32_t type_oid, std::string_view text);

}  // namespace vorn::pg::detail
