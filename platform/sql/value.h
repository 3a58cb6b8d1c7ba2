#pragma once
// The value of one SQL column as the database layer hands it over and takes it back: null,
// text, bytes, bool, int64, float64, a point in time or a 16-byte UUID. Types that map
// themselves to columns (Scan/Value) read and build these; no database client is involved.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/gosem/rfc3339.h"

namespace vorn::sql {

/// The kinds of column value, in the order of ValueKindName's names.
enum class ValueKind { kNull, kText, kBytes, kBool, kInt64, kFloat64, kTime, kUuid };

/// "null", "text", "bytes", "bool", "int64", "float64", "time" or "uuid".
std::string_view ValueKindName(ValueKind kind);

/// A point in time with the zone offset it was written in: the representation of the RFC 3339
/// reader and writer (seconds and nanoseconds since the Unix epoch plus the offset east of
/// UTC). `==` compares all three fields; gosem::SameInstant compares instants only.
using Time = gosem::Time;

/// The 16 bytes of a UUID in network order (the order of its text form).
using Uuid = std::array<std::uint8_t, 16>;

/// One column value. A regular value type: copyable, comparable (same kind and equal content;
/// float64 values compare as doubles, so NaN equals nothing) and not shared. A default-made
/// Value is SQL NULL. Text and bytes both hold a std::string but stay distinct kinds: text is
/// meant to be UTF-8, bytes are any octets.
class Value {
 public:
  /// SQL NULL.
  Value() = default;

  static Value Null() { return Value(); }
  static Value Text(std::string text) {
    return Value(Storage(std::in_place_index<1>, std::move(text)));
  }
  static Value Bytes(std::string bytes) {
    return Value(Storage(std::in_place_index<2>, std::move(bytes)));
  }
  static Value Bool(bool b) { return Value(Storage(std::in_place_index<3>, b)); }
  static Value Int64(std::int64_t n) { return Value(Storage(std::in_place_index<4>, n)); }
  static Value Float64(double d) { return Value(Storage(std::in_place_index<5>, d)); }
  static Value FromTime(Time t) { return Value(Storage(std::in_place_index<6>, t)); }
  static Value FromUuid(const Uuid& u) { return Value(Storage(std::in_place_index<7>, u)); }

  ValueKind kind() const { return static_cast<ValueKind>(storage_.index()); }
  bool is_null() const { return kind() == ValueKind::kNull; }

  /// The content when the value is of that kind, std::nullopt otherwise. Views point into this
  /// value and live as long as it is not changed.
  std::optional<std::string_view> IfText() const { return IfString<1>(); }
  std::optional<std::string_view> IfBytes() const { return IfString<2>(); }
  /// The text of a text value or the octets of a bytes value: the many readers that take
  /// either ("a text or a byte string") ask this once.
  std::optional<std::string_view> IfTextOrBytes() const {
    if (auto t = IfText()) return t;
    return IfBytes();
  }
  std::optional<bool> IfBool() const { return IfKind<3>(); }
  std::optional<std::int64_t> IfInt64() const { return IfKind<4>(); }
  std::optional<double> IfFloat64() const { return IfKind<5>(); }
  std::optional<Time> IfTime() const { return IfKind<6>(); }
  std::optional<Uuid> IfUuid() const { return IfKind<7>(); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Storage = std::variant<std::monostate, std::string, std::string, bool, std::int64_t, double,
                               Time, Uuid>;
  explicit Value(Storage storage) : storage_(std::move(storage)) {}

  template <std::size_t I>
  std::optional<std::string_view> IfString() const {
    if (storage_.index() != I) return std::nullopt;
    return std::string_view(std::get<I>(storage_));
  }
  template <std::size_t I>
  std::optional<std::variant_alternative_t<I, Storage>> IfKind() const {
    if (storage_.index() != I) return std::nullopt;
    return std::get<I>(storage_);
  }

  Storage storage_;
};

/// A short printed form for tests and messages: NULL, the text quoted, bytes as hexadecimal
/// ("x'00ff'"), true/false, the number, the time in RFC 3339, or the UUID's hexadecimal digits.
std::string DebugString(const Value& value);
/// Prints DebugString (GoogleTest finds it for failure messages).
void PrintTo(const Value& value, std::ostream* os);

}  // namespace vorn::sql
