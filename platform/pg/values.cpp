#include "platform/pg/values.h"

#include <cmath>

#include <fmt/format.h>

#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"

namespace vorn::pg::detail {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TypeName(uint32_t oid) {
  switch (oid) {
    case kBoolOid: return "bool";
    case kByteaOid: return "bytea";
    case kInt2Oid: case kInt4Oid: case kInt8Oid: case kOidOid: return "integer";
    case kFloat4Oid: case kFloat8Oid: return "float";
    case kUuidOid: return "uuid";
    case kDateOid: return "date";
    case kTimestampOid: return "timestamp";
    case kTimestamptzOid: return "timestamptz";
    default: return "text";
  }
}

Error Unreadable(uint32_t oid, std::string_view text) {
  return InvalidArgument("cannot read {} column value \"{}\"", TypeName(oid), text);
}

// "\x0a1b..." (bytea's hex output) as bytes.
std::optional<std::string> DecodeByteaHex(std::string_view text) {
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (size_t i = 2; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::optional<sql::Uuid> ParseUuid(std::string_view text) {
  sql::Uuid out{};
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    if (n == 32) return std::nullopt;
    const int d = HexDigit(text[i]);
    if (d < 0) return std::nullopt;
    out[n / 2] = static_cast<uint8_t>(out[n / 2] * 16 + d);
    ++n;
  }
  if (n != 32) return std::nullopt;
  return out;
}

// "2024-01-02 03:04:05.5+00" (or "+05:30", or without an offset for timestamp) as RFC 3339.
std::optional<sql::Time> ParseTimestamp(std::string_view text, bool with_zone) {
  if (text.size() < 19 || text[10] != ' ') return std::nullopt;
  std::string rfc(text);
  rfc[10] = 'T';
  if (with_zone) {
    const size_t sign = rfc.find_first_of("+-", 19);
    if (sign == std::string::npos) return std::nullopt;
    const size_t digits = rfc.size() - sign - 1;
    if (digits == 2) rfc.append(":00");
    if (digits == 8) rfc.resize(rfc.size() - 3);  // seconds of an offset: not representable
  } else {
    rfc.push_back('Z');
  }
  auto parsed = gosem::ParseRfc3339(rfc);
  if (!parsed) return std::nullopt;
  // Times are read as UTC whatever offset the server showed.
  parsed->offset_seconds = 0;
  return *parsed;
}

std::string UuidText(const sql::Uuid& u) {
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", u[i]);
  }
  return out;
}

}  // namespace

std::string ParamText(const sql::Value& value) {
  switch (value.kind()) {
    case sql::ValueKind::kNull: return "";
    case sql::ValueKind::kText: return std::string(*value.IfText());
    case sql::ValueKind::kBytes: return std::string(*value.IfBytes());
    case sql::ValueKind::kBool: return *value.IfBool() ? "true" : "false";
    case sql::ValueKind::kInt64: return gosem::FormatInt(*value.IfInt64());
    case sql::ValueKind::kFloat64: {
      const double d = *value.IfFloat64();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      return gosem::FormatFloat(d, 'g', -1, 64);
    }
    case sql::ValueKind::kTime: {
      sql::Time t = *value.IfTime();
      t.offset_seconds = 0;
      return gosem::FormatRfc3339(t);
    }
    case sql::ValueKind::kUuid: return UuidText(*value.IfUuid());
  }
  return "";
}

Expected<sql::Value> ColumnValue(uint32_t oid, std::string_view text) {
  switch (oid) {
    case kBoolOid:
      if (text == "t") return sql::Value::Bool(true);
      if (text == "f") return sql::Value::Bool(false);
      return Fail(Unreadable(oid, text));
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: {
      auto n = gosem::ParseInt(text, 10, 64);
      if (!n) return Fail(Unreadable(oid, text));
      return sql::Value::Int64(*n);
    }
    case kFloat4Oid:
    case kFloat8Oid: {
      if (text == "NaN") return sql::Value::Float64(std::nan(""));
      if (text == "Infinity") return sql::Value::Float64(HUGE_VAL);
      if (text == "-Infinity") return sql::Value::Float64(-HUGE_VAL);
      auto d = gosem::ParseFloat(text, 64);
      if (!d) return Fail(Unreadable(oid, text));
      return sql::Value::Float64(*d);
    }
    case kByteaOid: {
      auto bytes = DecodeByteaHex(text);
      if (!bytes) return Fail(Unreadable(oid, text));
      return sql::Value::Bytes(std::move(*bytes));
    }
    case kJsonOid:
    case kJsonbOid:
      return sql::Value::Bytes(std::string(text));
    case kUuidOid: {
      auto u = ParseUuid(text);
      if (!u) return Fail(Unreadable(oid, text));
      return sql::Value::FromUuid(*u);
    }
    case kDateOid: {
      auto t = gosem::ParseDate(text);
      if (!t) return Fail(Unreadable(oid, text));
      return sql::Value::FromTime(*t);
    }
    case kTimestampOid:
    case kTimestamptzOid: {
      auto t = ParseTimestamp(text, oid == kTimestamptzOid);
      if (!t) return Fail(Unreadable(oid, text));
      return sql::Value::FromTime(*t);
    }
    default:
      return sql::Value::Text(std::string(text));
  }
}

}  // namespace vorn::pg::detail
