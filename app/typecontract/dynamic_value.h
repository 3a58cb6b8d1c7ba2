#pragma once
// Dynamic: a contract value as Go's JSON decoding and the generated application's code hand it
// to the contract operations. It keeps apart the number representations the contract rules
// tell apart (16-, 32- and 64-bit integers, 32- and 64-bit floats, JSON number text, and the
// 8-bit and unsigned integers that the rules do not count as numbers), and it reads from and
// writes to platform/json's Value, which owns the JSON text.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::typecontract {

/// One dynamic value: null, a flag, text, a number in one of several representations, a list
/// of values or a map from text to values (keys in ascending byte order, as Go writes a map).
/// Values are regular (copyable, comparable, no sharing); a value may be read from several
/// threads at once but not written.
///
/// Copying, comparing and destroying recurse into lists and maps. Values read from JSON are
/// refused beyond kMaxDepth levels, so that recursion stays far from the stack's end; code
/// that builds values itself keeps to the same bound.
class Dynamic {
 public:
  /// The kinds of value.
  enum class Kind {
    kNull,
    kBool,
    kText,
    kList,
    kMap,
    kInt16,
    kInt32,
    kInt64,
    kFloat32,
    kFloat64,
    /// A JSON number literal kept as its text.
    kNumberText,
    // Kinds that hold integers but are not numbers to the contract rules.
    kInt8,
    kUint8,
    kUint16,
    kUint32,
    kUint64,
  };

  using List = std::vector<Dynamic>;
  using Map = std::map<std::string, Dynamic, std::less<>>;
  /// The text of a JSON number literal, kept as it was read ("1.50", "1e3").
  struct NumberText {
    std::string text;
    friend bool operator==(const NumberText&, const NumberText&) = default;
  };

  /// The deepest nesting of lists and maps that FromJson accepts: the value itself is level 0.
  static constexpr std::size_t kMaxDepth = 1000;

  // The converting constructors are implicit on purpose, as json::Value's are: building a
  // value reads like the value (Dynamic::Map{{"value", 1250}, {"currency", "EUR"}}).

  /// null.
  Dynamic() = default;
  Dynamic(std::nullptr_t) {}
  /// A flag; the template keeps pointers and integers from converting to bool by accident.
  template <std::same_as<bool> B>
  Dynamic(B b) : data_(static_cast<bool>(b)) {}
  /// An integer in the representation of its C++ type: int8_t to int64_t and uint8_t to
  /// uint64_t (long long is int64, unsigned long long uint64). char types are refused.
  template <json::detail::Integer I>
  Dynamic(I n) : data_(FromInteger(n)) {}
  Dynamic(float f) : data_(f) {}
  Dynamic(double d) : data_(d) {}
  Dynamic(std::string s) : data_(std::move(s)) {}
  Dynamic(std::string_view s) : data_(std::string(s)) {}
  Dynamic(const char* s) : data_(std::string(s)) {}
  Dynamic(List items) : data_(std::move(items)) {}
  Dynamic(Map members) : data_(std::move(members)) {}
  Dynamic(NumberText number) : data_(std::move(number)) {}

  /// A JSON number kept as its literal text. The text is not checked here: ToJson refuses text
  /// that is not a JSON number, as Go's encoder refuses such a json.Number.
  static Dynamic Number(std::string literal) { return Dynamic(NumberText{std::move(literal)}); }

  /// How FromJson reads numbers: as number text (Go's decoding with UseNumber) or as float64
  /// (Go's plain decoding into interface{}).
  enum class JsonNumbers { kText, kFloat64 };

  /// The value of a decoded JSON document, as Go decodes into interface{}: objects become maps
  /// (of duplicate keys the last wins), arrays lists, numbers number text or, with kFloat64,
  /// float64 (a number beyond the float64 range fails as json::Value::AsDouble does). Nesting
  /// deeper than kMaxDepth fails with kInvalidArgument
  /// ("value nesting too deep (over 1000 levels)").
  [[nodiscard]] static Expected<Dynamic> FromJson(const json::Value& value,
                                                  JsonNumbers numbers = JsonNumbers::kText);

  /// The JSON value Go's encoding/json writes for this value: map keys in byte order,
  /// integers in decimal, floats in the shortest text for their width (plain notation for
  /// magnitudes from 1e-6 below 1e21, exponent form otherwise), number text as it is (empty
  /// text as 0). A not-a-number or infinite float anywhere inside fails with
  /// kInvalidArgument and Go's message ("json: unsupported value: NaN", "... +Inf", "... -Inf");
  /// number text that is not a JSON number with "json: invalid number literal \"1.\"".
  [[nodiscard]] Expected<json::Value> ToJson() const;
  /// The compact JSON text of ToJson, with Go's HTML escaping, as json.Marshal writes it.
  [[nodiscard]] Expected<std::string> Encode() const;

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  /// The content when the value is of that representation, nullptr otherwise. The pointers
  /// point into this value and live as long as it is not changed.
  template <class T>
  const T* If() const {
    return std::get_if<T>(&data_);
  }
  template <class T>
  T* If() {
    return std::get_if<T>(&data_);
  }
  const bool* IfBool() const { return If<bool>(); }
  const std::string* IfText() const { return If<std::string>(); }
  const List* IfList() const { return If<List>(); }
  const Map* IfMap() const { return If<Map>(); }
  const NumberText* IfNumberText() const { return If<NumberText>(); }

  /// The member `key` of a map; nullptr when absent or when this is not a map.
  const Dynamic* Find(std::string_view key) const;

  /// Same kind and same content; floats compare as numbers (NaN equals nothing).
  friend bool operator==(const Dynamic&, const Dynamic&) = default;

 private:
  // The alternatives in the order of Kind.
  using Data = std::variant<std::monostate, bool, std::string, List, Map, std::int16_t,
                            std::int32_t, std::int64_t, float, double, NumberText, std::int8_t,
                            std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>;

  template <class I>
  static Data FromInteger(I n) {
    if constexpr (std::signed_integral<I>) {
      if constexpr (sizeof(I) == 1) return static_cast<std::int8_t>(n);
      if constexpr (sizeof(I) == 2) return static_cast<std::int16_t>(n);
      if constexpr (sizeof(I) == 4) return static_cast<std::int32_t>(n);
      if constexpr (sizeof(I) == 8) return static_cast<std::int64_t>(n);
    } else {
      if constexpr (sizeof(I) == 1) return static_cast<std::uint8_t>(n);
      if constexpr (sizeof(I) == 2) return static_cast<std::uint16_t>(n);
      if constexpr (sizeof(I) == 4) return static_cast<std::uint32_t>(n);
      if constexpr (sizeof(I) == 8) return static_cast<std::uint64_t>(n);
    }
  }

  Data data_;
};

/// "null", "bool", "text", "list", "map", "int16", "int32", "int64", "float32", "float64",
/// "number text", "int8", "uint8", "uint16", "uint32" or "uint64".
std::string_view KindName(Dynamic::Kind kind);

/// A short printed form for tests: the kind and the JSON text ("int32 7", "map {\"a\":1}"), or
/// the kind and the encoding error. GoogleTest finds it for failure messages.
void PrintTo(const Dynamic& value, std::ostream* os);

/// The error of a value nested deeper than Dynamic::kMaxDepth.
vorn::Error DynamicTooDeep();

}  // namespace vorn::typecontract
