#pragma once
// The JSON value model: null, bool, number (kept as its literal text), string, array and object
// (members in the order given, duplicate keys kept), with typed accessors and comparisons.

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/compact_vector.h"

namespace vorn::json {

/// The six kinds of JSON value, in the order in which values of different kinds compare.
/// kRaw is JSON text kept as it was written (see Value::FromRawText): it is never read from a
/// document, only made by code that must write a value's text unchanged.
enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kRaw };

/// "null", "bool", "number", "string", "array", "object" or "raw".
std::string_view KindName(Kind kind);

class Value;
struct Member;
using Array = CompactVector<Value>;
/// Object members in order; a key may appear more than once.
using Object = CompactVector<Member>;

namespace detail {
/// Integer types other than bool and the character types: a char is not a number here.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;
}  // namespace detail

/// One JSON value. Numbers are held as their literal text, so a value read and written again
/// keeps "1.50", "1e3" and "12345678901234567890" exactly; numbers made from C++ integers or
/// doubles get the text Go's encoding/json would write. Strings hold UTF-8 as given; the
/// writer replaces bytes that are not valid UTF-8. Values are regular (copyable, comparable)
/// and not shared; a Value may be read from several threads at once but not written.
///
/// A Value takes 16 bytes, so that a parsed document costs a small multiple of its text: text
/// of up to 14 bytes (most numbers and short strings) is held in the value itself, longer text
/// in one heap block; an array or object is a CompactVector, one pointer to a block with its
/// elements, and no block while it is empty.
class Value {
 public:
  // The converting constructors are implicit on purpose: building a document reads like the
  // document ({"name", Value("x")}, Array{Value(1), Value(true)}).

  /// null.
  Value() = default;
  Value(std::nullptr_t) {}
  /// A bool; the template keeps pointers and integers from converting to bool by accident.
  template <std::same_as<bool> B>
  Value(B b) : kind_(static_cast<std::uint8_t>(Kind::kBool)) {
    bytes_[0] = static_cast<char>(b);
  }
  /// A number with the decimal text of `n`.
  template <detail::Integer I>
  Value(I n) {
    SetText(Kind::kNumber, std::signed_integral<I> ? FormatSigned(static_cast<std::int64_t>(n))
                                                   : FormatUnsigned(static_cast<std::uint64_t>(n)));
  }
  /// Doubles can fail (NaN, infinities): use FromDouble.
  Value(double) = delete;
  Value(float) = delete;
  Value(std::string_view s) { SetText(Kind::kString, s); }
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array elements);
  Value(Object members);

  /// Copying, comparing and releasing walk nested arrays and objects without recursion, so
  /// values nested as deeply as the reader allows (or deeper) do not exhaust the stack.
  Value(const Value& other);
  Value(Value&& other) noexcept { TakeFrom(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ == static_cast<std::uint8_t>(Kind::kArray) ||
        kind_ == static_cast<std::uint8_t>(Kind::kObject) || text_size_ == kHeapText) {
      Destroy();
    }
  }

  /// A number with Go's text for `value` (see FormatFloat); NaN and infinities fail with
  /// kInvalidArgument ("json: unsupported value: NaN").
  [[nodiscard]] static Expected<Value> FromDouble(double value);
  /// A number with exactly this literal text; text that is not a JSON number fails with
  /// kInvalidArgument ("json: invalid number literal \"1.\"").
  [[nodiscard]] static Expected<Value> FromNumberLiteral(std::string_view literal);
  /// JSON text written as it stands, as Go's encoder writes a json.RawMessage: the text of one
  /// JSON value with its insignificant white space dropped (json.Compact), string escapes and
  /// number texts kept; the writer escapes HTML characters in it as its options ask and
  /// indents it in indented text. Text that is not one JSON value fails as Parse fails.
  [[nodiscard]] static Expected<Value> FromRawText(std::string_view text);
  /// An object from map-like data (any range of key/value pairs, std::map or unordered_map),
  /// members sorted by key in byte order as Go writes map keys.
  template <class Map>
  static Value FromMap(const Map& map);
  /// An array from a range of values a Value can be made from (texts, numbers, flags), in
  /// order.
  template <class List>
  static Value FromList(const List& items);

  Kind kind() const { return static_cast<Kind>(kind_); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_raw() const { return kind() == Kind::kRaw; }

  /// The content when the value is of that kind, std::nullopt or nullptr otherwise. Pointers
  /// and views point into this value and live as long as it is not changed.
  std::optional<bool> IfBool() const;
  /// The number's literal text.
  std::optional<std::string_view> IfNumber() const;
  std::optional<std::string_view> IfString() const;
  /// The compact text of a raw value.
  std::optional<std::string_view> IfRaw() const;
  const Array* IfArray() const;
  Array* IfArray();
  const Object* IfObject() const;
  Object* IfObject();

  /// Typed reads. A value of another kind fails with kInvalidArgument
  /// ("json: cannot read string as bool"). The number reads follow Go's json.Number:
  /// AsInt64/AsUint64 accept only integer literals in range ("1e3" and "1.0" fail); AsDouble
  /// rounds to the nearest double, gives (signed) zero on underflow and fails on overflow.
  /// AsString's view points into this value, as IfString's pointer does.
  [[nodiscard]] Expected<bool> AsBool() const;
  [[nodiscard]] Expected<std::string_view> AsString() const;
  [[nodiscard]] Expected<std::int64_t> AsInt64() const;
  [[nodiscard]] Expected<std::uint64_t> AsUint64() const;
  [[nodiscard]] Expected<double> AsDouble() const;

  /// The value of the last member named `key` (Go's decoding keeps the last of duplicate
  /// keys); nullptr when absent or when this is not an object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  /// As Find, but the key matches `name` also without regard to letter case, the way Go
  /// matches object keys to record fields: ASCII letters fold, and so do KELVIN SIGN (to "k")
  /// and LATIN SMALL LETTER LONG S (to "s"); other characters must be equal. The last matching
  /// member wins.
  const Value* FindFold(std::string_view name) const;

  /// Appends a member (an existing one with the same key stays). Raises vorn::Panic when this
  /// is not an object.
  void Add(std::string key, Value value);
  /// Replaces the value of the last member named `key`, or appends one. Raises vorn::Panic when
  /// this is not an object.
  void Set(std::string key, Value value);
  /// Appends an element. Raises vorn::Panic when this is not an array.
  void Push(Value element);

  /// Sorts the members of this object by key in byte order (stable, so duplicates keep their
  /// order). Does nothing for other kinds.
  void SortMembers();
  /// Makes this value and everything in it read like a decoded Go map: every object's members
  /// sorted by key in byte order, of duplicate keys only the last kept.
  void SortKeysDeep();

  /// Structural equality: same kind and content, object members in the same order, numbers
  /// by their literal text ("1.0" differs from "1").
  friend bool operator==(const Value& a, const Value& b);
  /// A total order: by kind (in the order of Kind), then by content; strings and keys by
  /// bytes, arrays and objects element by element.
  friend std::strong_ordering operator<=>(const Value& a, const Value& b);

 private:
  static constexpr std::size_t kInlineText = 14;
  // text_size_ of text held in a heap block: the block's first bytes are its std::size_t
  // length, the text follows.
  static constexpr std::uint8_t kHeapText = 0xff;

  static std::string FormatSigned(std::int64_t n);
  static std::string FormatUnsigned(std::uint64_t n);
  [[nodiscard]] Error WrongKind(Kind wanted) const;

  // Makes this null value a number or string with a copy of `text`.
  void SetText(Kind kind, std::string_view text);
  std::string_view Text() const;
  // The heap text block held in bytes_.
  char* TextBlock() const {
    char* block;
    std::memcpy(&block, bytes_, sizeof block);
    return block;
  }
  // The Array or Object that lives in bytes_ while the value is one.
  template <class Container>
  Container* ContainerIn() {
    return std::launder(reinterpret_cast<Container*>(bytes_));
  }
  template <class Container>
  const Container* ContainerIn() const {
    return std::launder(reinterpret_cast<const Container*>(bytes_));
  }
  // Moves the content of `other`, leaving it null; this value must hold nothing. Defined after
  // Member, which it needs complete.
  void TakeFrom(Value& other) noexcept;
  // Frees what this value holds itself (its text block, or its container with the children
  // left in it), and makes it null.
  void ReleaseShallow() noexcept;
  // The destructor's work for a value that owns heap memory.
  void Destroy() noexcept;

  // bytes_ holds a bool, inline text, a pointer to a text block (numbers, strings and raw
  // text), or an Array or Object;
  // text_size_ is the length of inline text or kHeapText; kind_ is a Kind.
  alignas(void*) char bytes_[kInlineText] = {};
  std::uint8_t text_size_ = 0;
  std::uint8_t kind_ = 0;
};

/// Whether object key `key` matches record field `name` the way FindFold matches them (Go's
/// case-insensitive fallback when no field has exactly the key's name).
bool KeyMatchesFold(std::string_view key, std::string_view name);

static_assert(sizeof(Value) == 16);
static_assert(sizeof(Array) == sizeof(void*) && sizeof(Object) == sizeof(void*));

/// One object member.
struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
  friend std::strong_ordering operator<=>(const Member& a, const Member& b);
};

// ---- inline bodies ---------------------------------------------------------------------------

inline void Value::TakeFrom(Value& other) noexcept {
  switch (other.kind()) {
    case Kind::kArray:
      ::new (static_cast<void*>(bytes_)) Array(std::move(*other.ContainerIn<Array>()));
      other.ContainerIn<Array>()->~Array();
      break;
    case Kind::kObject:
      ::new (static_cast<void*>(bytes_)) Object(std::move(*other.ContainerIn<Object>()));
      other.ContainerIn<Object>()->~Object();
      break;
    default:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      break;
  }
  text_size_ = other.text_size_;
  kind_ = other.kind_;
  other.text_size_ = 0;
  other.kind_ = 0;
}

inline Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // `other` may lie inside this value: it is taken before the old content is released.
    Value old(std::move(*this));
    TakeFrom(other);
  }
  return *this;
}

template <class Map>
Value Value::FromMap(const Map& map) {
  Object members;
  for (const auto& [key, value] : map) members.push_back(Member{std::string(key), Value(value)});
  Value object(std::move(members));
  object.SortMembers();
  return object;
}

template <class List>
Value Value::FromList(const List& items) {
  Array out;
  out.reserve(std::size(items));
  for (const auto& item : items) out.emplace_back(item);
  return Value(std::move(out));
}

}  // namespace vorn::json
