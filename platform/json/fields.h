#pragma once
// json::Fields<T>: the JSON form of a record, declared once beside it as a table of members.
// The one table writes the record (Go's encoder conventions: members in table order, the ones
// marked omit-empty left out when empty, map keys in byte order), reads it the way Go's
// encoding/json decodes a document into a struct (exact-then-case-insensitive member match,
// Go's null rules, Go's error texts, unknown members ignored or, in strict mode, refused), and
// hands its members to a template binding (gotemplate::Binding<T>::Fields, which needs nothing
// from this header but ForEachGoField).
//
//   struct Column { std::string Suffix; std::string SQL; bool Nullable = false; };
//
//   inline const auto& ColumnFields() {
//     static const auto fields = json::Fields<Column>("typecontract.Column")
//                                    .Text("suffix", &Column::Suffix)
//                                    .Text("sql", &Column::SQL).Go("SQL")
//                                    .Bool("nullable", &Column::Nullable, json::kOmitEmpty);
//     return fields;
//   }
//   json::Value v = ColumnFields().Write(column);
//   Expected<Column> c = ColumnFields().Read(v);
//
// Member types: std::string, bool, integers (Go's int is std::int64_t, as in templates),
// double (float64; NaN and infinities fail to write), json::Value read as Go's interface{}
// (.Any), std::vector, std::map with string keys, std::optional (a Go pointer: absent differs
// from a zero value) and records with a table of their own (passed to .List, .Map or .Object).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::json {

/// What the writer does with a member that holds an empty value ("", false, 0, an empty list or
/// map, an absent optional).
enum class Empty {
  kWrite,  ///< written as it is (an absent optional as null), as Go writes a member by default
  kOmit,   ///< left out, as Go's omitempty does (a record member is never empty)
  kNull,   ///< written as null, as Go writes a nil slice or map without omitempty
  /// Left out when its written form is null, false, 0, "", [] or {}: records whose every member
  /// is left out go too (a form for dumps, not one of Go's).
  kOmitBlank,
};
inline constexpr Empty kOmitEmpty = Empty::kOmit;

/// What the reader does with a member no field of the record takes.
enum class UnknownMembers {
  kIgnore,  ///< skipped, as json.Unmarshal does
  kRefuse,  ///< "json: unknown field \"key\"", as a json.Decoder with DisallowUnknownFields
};

/// Go's *json.UnmarshalTypeError text, built only here: "json: cannot unmarshal <what> into Go
/// value of type <go_type>" at the top of a document, or "json: cannot unmarshal <what> into Go
/// struct field <record>.<path> of type <go_type>" inside one (`record` the innermost Go struct
/// whose field was being read, `path` the field keys from the top joined by "."). `what` is
/// a JSON kind ("number", "object") or "number <literal>" for a number out of range. Code
/// kInvalidArgument.
Error CannotUnmarshal(std::string_view what, std::string_view go_type,
                      std::string_view record = {}, std::string_view path = {});

/// "json: unknown field \"<key>\"" (the key in Go's %q form), kInvalidArgument.
Error UnknownField(std::string_view key);

/// `value` as Go writes what it decoded into an interface{}: every number in its shortest
/// float64 form ("1.50" becomes "1.5"), every object's members sorted by key with only the last
/// of repeated keys kept. Fails with kOutOfRange when a number does not fit a float64 (Go
/// refuses to decode such a document). Nesting depth is not limited by the stack.
[[nodiscard]] Expected<Value> DecodedAny(Value value);

/// DecodedAny when it succeeds; otherwise (a number too large for a float64, which no decoded
/// document holds) the value with its keys sorted and numbers kept as written.
Value CanonicalAny(const Value& value);

template <class T>
class Record;
template <class T, class... Entries>
class Fields;

namespace detail {

// Where the reader is, for Go's error text: the short Go name of the record whose member is
// being read (empty at the top) and the member keys from the top down to it.
struct DecodeContext {
  std::string_view record;
  std::vector<std::string_view> keys;
};

Error WrongKindAt(const Value& got, const DecodeContext& at, std::string_view go_type);
Error NumberAt(const Value& number, const DecodeContext& at, std::string_view go_type);
// Checks that every number in `value` fits a float64 (the first that does not, in document
// order, is the error, typed float64 as Go types it), then gives DecodedAny of it.
[[nodiscard]] Expected<Value> ReadAny(const Value& value, const DecodeContext& at);
// Whether a written value is null, false, 0, "", [] or {}.
bool IsBlank(const Value& value);
// "Name" for "name": the Go field name a key stands for when the table names none.
std::string DefaultGoName(std::string_view key);

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class E, class C, class A>
struct IsStringMap<std::map<std::string, E, C, A>> : std::true_type {};

// Go's name of an integer type, as templates name them (platform/gotemplate/binding.h).
template <class I>
constexpr std::string_view GoIntegerName() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "int8";
    if constexpr (sizeof(I) == 2) return "int16";
    if constexpr (sizeof(I) == 4) return "int32";
    if constexpr (std::is_same_v<I, long>) return "int";
    return "int64";
  } else {
    if constexpr (sizeof(I) == 1) return "uint8";
    if constexpr (sizeof(I) == 2) return "uint16";
    if constexpr (sizeof(I) == 4) return "uint32";
    if constexpr (std::is_same_v<I, unsigned long>) return "uint";
    return "uint64";
  }
}

// A record's table held by copy (a Fields is a small value), so a table may be built in place
// where it is passed.
template <class N>
struct TableLeaf {
  N table;
  using RecordType = typename N::RecordType;
  static constexpr bool kFallible = N::kFallible;
  const N& get() const { return table; }
};

// A record's table reached without its type; the Record must outlive the table holding it.
template <class E>
struct RecordLeaf {
  const Record<E>* table;
  using RecordType = E;
  static constexpr bool kFallible = true;
  const Record<E>& get() const { return *table; }
};

// A record's table reached through a function, for a record that holds itself.
template <class E>
struct LazyLeaf {
  const Record<E>& (*table)();
  using RecordType = E;
  static constexpr bool kFallible = true;
  const Record<E>& get() const { return table(); }
};

struct NoLeaf {
  using RecordType = void;
  static constexpr bool kFallible = false;
};

// What List, Map, Object and Computed take for the table of the records they hold.
template <class L>
concept TableArg = !std::is_same_v<std::remove_cvref_t<L>, Empty> &&
                   !std::is_same_v<std::remove_cvref_t<L>, std::optional<Empty>>;

template <class L>
auto MakeLeaf(const L& table) {
  if constexpr (std::is_function_v<L>) {
    using E = typename std::remove_cvref_t<decltype(table())>::RecordType;
    return LazyLeaf<E>{&table};
  } else if constexpr (std::is_pointer_v<L> && std::is_function_v<std::remove_pointer_t<L>>) {
    using E = typename std::remove_cvref_t<decltype(table())>::RecordType;
    return LazyLeaf<E>{table};
  } else if constexpr (std::is_abstract_v<L>) {
    return RecordLeaf<typename L::RecordType>{&table};
  } else {
    return TableLeaf<L>{table};
  }
}

template <class M, class Leaf>
struct Codec;

template <class Leaf>
struct Codec<std::string, Leaf> {
  explicit Codec(const Leaf&) {}
  static constexpr bool kFallible = false;
  static constexpr bool kBindable = true;
  std::string GoType() const { return "string"; }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
  Expected<Value> Write(const std::string& v) const { return Value(v); }
  Status Read(const Value& value, std::string& out, DecodeContext& at) const {
    if (value.is_null()) return Ok();
    const std::optional<std::string_view> text = value.IfString();
    if (!text) return Fail(WrongKindAt(value, at, GoType()));
    out = std::string(*text);
    return Ok();
  }
};

template <class Leaf>
struct Codec<bool, Leaf> {
  explicit Codec(const Leaf&) {}
  static constexpr bool kFallible = false;
  static constexpr bool kBindable = true;
  std::string GoType() const { return "bool"; }
  static bool IsEmpty(bool v) { return !v; }
  Expected<Value> Write(bool v) const { return Value(v); }
  Status Read(const Value& value, bool& out, DecodeContext& at) const {
    if (value.is_null()) return Ok();
    const std::optional<bool> flag = value.IfBool();
    if (!flag) return Fail(WrongKindAt(value, at, GoType()));
    out = *flag;
    return Ok();
  }
};

template <Integer I, class Leaf>
struct Codec<I, Leaf> {
  explicit Codec(const Leaf&) {}
  static constexpr bool kFallible = false;
  static constexpr bool kBindable = true;
  std::string GoType() const { return std::string(GoIntegerName<I>()); }
  static bool IsEmpty(I v) { return v == 0; }
  Expected<Value> Write(I v) const { return Value(v); }
  // Go parses the literal as a base-10 integer of the member's width; "1.0", "1e3" and a
  // number out of range fail with the literal.
  Status Read(const Value& value, I& out, DecodeContext& at) const {
    if (value.is_null()) return Ok();
    if (!value.is_number()) return Fail(WrongKindAt(value, at, GoType()));
    if constexpr (std::is_signed_v<I>) {
      const Expected<std::int64_t> n = value.AsInt64();
      if (!n || !std::in_range<I>(*n)) return Fail(NumberAt(value, at, GoType()));
      out = static_cast<I>(*n);
    } else {
      const Expected<std::uint64_t> n = value.AsUint64();
      if (!n || !std::in_range<I>(*n)) return Fail(NumberAt(value, at, GoType()));
      out = static_cast<I>(*n);
    }
    return Ok();
  }
};

template <class Leaf>
struct Codec<double, Leaf> {
  explicit Codec(const Leaf&) {}
  static constexpr bool kFallible = true;
  static constexpr bool kBindable = true;
  std::string GoType() const { return "float64"; }
  static bool IsEmpty(double v) { return v == 0; }
  Expected<Value> Write(double v) const { return Value::FromDouble(v); }
  Status Read(const Value& value, double& out, DecodeContext& at) const {
    if (value.is_null()) return Ok();
    if (!value.is_number()) return Fail(WrongKindAt(value, at, GoType()));
    const Expected<double> number = value.AsDouble();
    if (!number) return Fail(NumberAt(value, at, GoType()));
    out = *number;
    return Ok();
  }
};

// Go's interface{}: written as Go writes a decoded document, read as Go decodes into one.
// Templates see such members through methods of their own (see GoJsonView in typecontract).
template <class Leaf>
struct Codec<Value, Leaf> {
  explicit Codec(const Leaf&) {}
  static constexpr bool kFallible = false;
  static constexpr bool kBindable = false;
  std::string GoType() const { return "interface {}"; }
  static bool IsEmpty(const Value& v) { return v.is_null(); }
  Expected<Value> Write(const Value& v) const { return CanonicalAny(v); }
  Status Read(const Value& value, Value& out, DecodeContext& at) const {
    VORN_ASSIGN_OR_RETURN(out, ReadAny(value, at), "");
    return Ok();
  }
};

template <class E, class A, class Leaf>
struct Codec<std::vector<E, A>, Leaf> {
  explicit Codec(const Leaf& leaf) : element(leaf) {}
  using M = std::vector<E, A>;
  Codec<E, Leaf> element;
  static constexpr bool kFallible = Codec<E, Leaf>::kFallible;
  static constexpr bool kBindable = Codec<E, Leaf>::kBindable;
  std::string GoType() const { return "[]" + element.GoType(); }
  static bool IsEmpty(const M& v) { return v.empty(); }
  Expected<Value> Write(const M& items) const {
    Array out;
    out.reserve(items.size());
    for (const E& item : items) {
      VORN_ASSIGN_OR_RETURN(Value v, element.Write(item), "");
      out.push_back(std::move(v));
    }
    return Value(std::move(out));
  }
  // Items are read over the items already there, as Go reads into a slice; null empties it.
  Status Read(const Value& value, M& out, DecodeContext& at) const {
    if (value.is_null()) {
      out.clear();
      return Ok();
    }
    const Array* elements = value.IfArray();
    if (elements == nullptr) return Fail(WrongKindAt(value, at, GoType()));
    std::size_t i = 0;
    for (const Value& item : *elements) {
      if (i == out.size()) out.emplace_back();
      VORN_TRY(element.Read(item, out[i], at), "");
      ++i;
    }
    out.resize(i);
    return Ok();
  }
};

template <class E, class C, class A, class Leaf>
struct Codec<std::map<std::string, E, C, A>, Leaf> {
  explicit Codec(const Leaf& leaf) : element(leaf) {}
  using M = std::map<std::string, E, C, A>;
  Codec<E, Leaf> element;
  static constexpr bool kFallible = Codec<E, Leaf>::kFallible;
  static constexpr bool kBindable = Codec<E, Leaf>::kBindable;
  std::string GoType() const { return "map[string]" + element.GoType(); }
  static bool IsEmpty(const M& v) { return v.empty(); }
  Expected<Value> Write(const M& map) const {
    Object out;
    out.reserve(map.size());
    for (const auto& [key, item] : map) {
      VORN_ASSIGN_OR_RETURN(Value v, element.Write(item), "");
      out.push_back(Member{key, std::move(v)});
    }
    Value object(std::move(out));
    // Go writes map keys in byte order; an ordered map with another comparison is sorted here.
    if constexpr (!std::is_same_v<C, std::less<std::string>> && !std::is_same_v<C, std::less<>>) {
      object.SortMembers();
    }
    return object;
  }
  // Each entry is read into a fresh value and added to the entries already there; null
  // empties the map.
  Status Read(const Value& value, M& out, DecodeContext& at) const {
    if (value.is_null()) {
      out.clear();
      return Ok();
    }
    const Object* members = value.IfObject();
    if (members == nullptr) return Fail(WrongKindAt(value, at, GoType()));
    for (const Member& member : *members) {
      E entry{};
      VORN_TRY(element.Read(member.value, entry, at), "");
      out.insert_or_assign(member.key, std::move(entry));
    }
    return Ok();
  }
};

// A Go pointer: absent is null (or left out), and a value is made on first use and read into
// afterwards; null makes it absent again.
template <class E, class Leaf>
struct Codec<std::optional<E>, Leaf> {
  explicit Codec(const Leaf& leaf) : element(leaf) {}
  using M = std::optional<E>;
  Codec<E, Leaf> element;
  static constexpr bool kFallible = Codec<E, Leaf>::kFallible;
  static constexpr bool kBindable = Codec<E, Leaf>::kBindable;
  std::string GoType() const { return element.GoType(); }
  static bool IsEmpty(const M& v) { return !v.has_value(); }
  Expected<Value> Write(const M& v) const {
    if (!v) return Value();
    return element.Write(*v);
  }
  Status Read(const Value& value, M& out, DecodeContext& at) const {
    if (value.is_null()) {
      out.reset();
      return Ok();
    }
    if (!out) out.emplace();
    return element.Read(value, *out, at);
  }
};

// A Go pointer held shared: as std::optional; a read makes a value of its own first.
template <class E, class Leaf>
struct Codec<std::shared_ptr<E>, Leaf> {
  using M = std::shared_ptr<E>;
  using Plain = std::remove_const_t<E>;
  explicit Codec(const Leaf& leaf) : element(leaf) {}
  Codec<Plain, Leaf> element;
  static constexpr bool kFallible = Codec<Plain, Leaf>::kFallible;
  static constexpr bool kBindable = Codec<Plain, Leaf>::kBindable;
  std::string GoType() const { return element.GoType(); }
  static bool IsEmpty(const M& v) { return v == nullptr; }
  Expected<Value> Write(const M& v) const {
    if (v == nullptr) return Value();
    return element.Write(*v);
  }
  Status Read(const Value& value, M& out, DecodeContext& at) const {
    if (value.is_null()) {
      out.reset();
      return Ok();
    }
    auto fresh = out != nullptr ? std::make_shared<Plain>(*out) : std::make_shared<Plain>();
    VORN_TRY(element.Read(value, *fresh, at), "");
    out = std::move(fresh);
    return Ok();
  }
};

// A record with a table of its own.
template <class E, class Leaf>
  requires std::is_same_v<E, typename Leaf::RecordType>
struct Codec<E, Leaf> {
  explicit Codec(const Leaf& table) : leaf(table) {}
  Leaf leaf;
  static constexpr bool kFallible = Leaf::kFallible;
  static constexpr bool kBindable = true;
  std::string GoType() const { return std::string(leaf.get().go_type()); }
  static bool IsEmpty(const E&) { return false; }
  Expected<Value> Write(const E& v) const { return leaf.get().WriteRecord(v); }
  Status Read(const Value& value, E& out, DecodeContext& at) const {
    return leaf.get().ReadRecord(value, out, at);
  }
};

// A member stored in a data member of the record.
template <class T, class M, class Leaf>
struct MemberEntry {
  using Type = M;
  std::string_view key;
  M T::*member;
  Codec<M, Leaf> codec;
  Empty empty;
  std::string_view go_name;
  static constexpr bool kReadable = true;
  const M& Get(const T& record) const { return record.*member; }
};

// A member computed from the record when it is written; it is not read.
template <class T, class G, class Leaf>
struct ComputedEntry {
  using Type = std::remove_cvref_t<std::invoke_result_t<const G&, const T&>>;
  std::string_view key;
  G getter;
  Codec<Type, Leaf> codec;
  Empty empty;
  std::string_view go_name;
  static constexpr bool kReadable = false;
  decltype(auto) Get(const T& record) const { return getter(record); }
};

template <class T>
struct IsMemberEntry : std::false_type {};
template <class T, class M, class Leaf>
struct IsMemberEntry<MemberEntry<T, M, Leaf>> : std::true_type {};

}  // namespace detail

/// A record's JSON form reached without its table's type: what a table of another record holds
/// for a record that holds itself (see Fields::List).
template <class T>
class Record {
 public:
  using RecordType = T;
  static constexpr bool kFallible = true;

  /// Go's name of the record ("typecontract.Field").
  virtual std::string_view go_type() const = 0;
  [[nodiscard]] virtual Expected<Value> WriteRecord(const T& record) const = 0;
  [[nodiscard]] virtual Status ReadRecord(const Value& value, T& record,
                                          detail::DecodeContext& at) const = 0;

 protected:
  ~Record() = default;
};

/// The table of record T's JSON members (see the file comment). Each builder call gives a new
/// table with one more member; build it once (a function-local static) and only read it.
template <class T, class... Entries>
class Fields : public Record<T> {
 public:
  /// True when writing can fail (a double that is NaN or infinite, somewhere below).
  static constexpr bool kFallible =
      (false || ... || decltype(std::declval<Entries>().codec)::kFallible);

  /// An empty table for the record Go names `go_type` ("typecontract.Field"; the part after
  /// the last "." names it in "Go struct field" errors).
  explicit Fields(std::string_view go_type)
    requires(sizeof...(Entries) == 0)
      : go_type_(go_type) {}
  Fields(std::string_view go_type, UnknownMembers unknown, std::tuple<Entries...> entries)
      : go_type_(go_type), unknown_(unknown), entries_(std::move(entries)) {}
  Fields(const Fields&) = default;
  Fields(Fields&&) = default;
  ~Fields() = default;

  // ---- declaring members ----------------------------------------------------------------------

  /// A text (std::string, or std::optional<std::string>: absent differs from "").
  template <class M>
    requires(std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>)
  auto Text(std::string_view key, M T::*member, std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::NoLeaf{}, empty);
  }
  /// A text left out when empty (Go's omitempty).
  auto OptionalText(std::string_view key, std::string T::*member) const {
    return Text(key, member, std::optional<Empty>(Empty::kOmit));
  }
  /// An integer (Go's int for std::int64_t) or an optional one.
  template <class M>
    requires(detail::Integer<M> ||
             (detail::IsOptional<M>::value && detail::Integer<typename M::value_type>))
  auto Int(std::string_view key, M T::*member, std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::NoLeaf{}, empty);
  }
  /// A float64; NaN and infinities fail to write ("json: unsupported value: NaN").
  auto Number(std::string_view key, double T::*member, std::optional<Empty> empty = {}) const {
    return Add<double>(key, member, detail::NoLeaf{}, empty);
  }
  /// A flag or an optional one.
  template <class M>
    requires(std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>)
  auto Bool(std::string_view key, M T::*member, std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::NoLeaf{}, empty);
  }
  /// Any JSON value (Go's interface{}), or a list or map of them.
  template <class M>
  auto Any(std::string_view key, M T::*member, std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::NoLeaf{}, empty);
  }
  /// A list of texts, numbers or flags.
  template <class M>
    requires detail::IsVector<M>::value
  auto List(std::string_view key, M T::*member, std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::NoLeaf{}, empty);
  }
  /// A list whose items (or the items of lists or maps it holds) are records of `table`: a
  /// Fields or Record of the item, or a function returning one for a record that holds itself.
  template <class M, detail::TableArg Table>
    requires detail::IsVector<M>::value
  auto List(std::string_view key, M T::*member, const Table& table,
            std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::MakeLeaf(table), empty);
  }
  /// A map with text keys, written in key order.
  template <class M>
    requires detail::IsStringMap<M>::value
  auto Map(std::string_view key, M T::*member, std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::NoLeaf{}, empty);
  }
  /// A map whose values are records of `table` (see List).
  template <class M, detail::TableArg Table>
    requires detail::IsStringMap<M>::value
  auto Map(std::string_view key, M T::*member, const Table& table,
           std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::MakeLeaf(table), empty);
  }
  /// A record of `table`, or an optional one (a Go pointer: absent is null, or left out with
  /// kOmitEmpty).
  template <class M, detail::TableArg Table>
  auto Object(std::string_view key, M T::*member, const Table& table,
              std::optional<Empty> empty = {}) const {
    return Add<M>(key, member, detail::MakeLeaf(table), empty);
  }
  /// A member written from what `getter` (a callable taking const T&) gives; never read and not
  /// bound for templates. For forms that show a member differently from how it is held.
  template <class G>
    requires std::is_invocable_v<const G&, const T&>
  auto Computed(std::string_view key, G getter, std::optional<Empty> empty = {}) const {
    return Computed(key, std::move(getter), detail::NoLeaf{}, empty);
  }
  /// As Computed, for a getter whose result holds records of `table` (see List).
  template <class G, detail::TableArg Table>
    requires std::is_invocable_v<const G&, const T&>
  auto Computed(std::string_view key, G getter, const Table& table,
                std::optional<Empty> empty = {}) const {
    auto leaf = [&] {
      if constexpr (std::is_same_v<Table, detail::NoLeaf>) {
        return table;
      } else {
        return detail::MakeLeaf(table);
      }
    }();
    using Leaf = decltype(leaf);
    using E = detail::ComputedEntry<T, G, Leaf>;
    return With(E{key, std::move(getter), detail::Codec<typename E::Type, Leaf>(leaf),
                  empty.value_or(default_empty_), {}});
  }

  /// The same table, its members declared from here on written by `empty` unless they say
  /// otherwise.
  Fields DefaultEmpty(Empty empty) const {
    Fields out = *this;
    out.default_empty_ = empty;
    return out;
  }

  /// The Go field name templates see for the member declared last ("ID" for key "id"); by
  /// default the key with its first letter upper-cased.
  Fields Go(std::string_view go_name) const
    requires(sizeof...(Entries) > 0)
  {
    Fields out = *this;
    std::get<sizeof...(Entries) - 1>(out.entries_).go_name = go_name;
    return out;
  }

  /// The same table in strict mode: a member no field takes fails the read with
  /// UnknownField, as Go's json.Decoder with DisallowUnknownFields does.
  Fields Strict() const {
    Fields out = *this;
    out.unknown_ = UnknownMembers::kRefuse;
    return out;
  }

  // ---- using the table ------------------------------------------------------------------------

  std::string_view go_type() const override { return go_type_; }

  /// The record's JSON value; an Expected when some member can fail to write (kFallible).
  auto Write(const T& record) const {
    if constexpr (kFallible) {
      return WriteRecord(record);
    } else {
      Expected<Value> out = WriteRecord(record);
      return std::move(*out);  // nothing in this table can fail
    }
  }

  /// A record read from `value` as json.Unmarshal reads a document into a fresh Go struct:
  /// members in document order, each taken by the field of exactly its key or else, without
  /// regard to letter case (json::KeyMatchesFold), by the first field whose key it matches;
  /// null leaves a text, flag, number or record as it was and empties a list, map or optional;
  /// a member met again is read into what the earlier one left. The first member of the wrong
  /// kind, in document order, fails with CannotUnmarshal. Computed members are not read.
  [[nodiscard]] Expected<T> Read(const Value& value) const {
    T record{};
    VORN_TRY(ReadInto(value, record), "");
    return record;
  }
  /// As Read, into an existing record (Go's json.Unmarshal into a filled struct).
  [[nodiscard]] Status ReadInto(const Value& value, T& record) const {
    detail::DecodeContext at;
    return ReadRecord(value, record, at);
  }

  /// Calls f(go_name, member pointer) for every member stored in a data member that a
  /// template can see (not the Any ones), in table order.
  template <class F>
  void ForEachGoField(F&& f) const {
    std::apply(
        [&](const auto&... entry) {
          (
              [&](const auto& e) {
                using E = std::remove_cvref_t<decltype(e)>;
                if constexpr (detail::IsMemberEntry<E>::value &&
                              decltype(e.codec)::kBindable) {
                  f(e.go_name.empty() ? detail::DefaultGoName(e.key) : std::string(e.go_name),
                    e.member);
                }
              }(entry),
              ...);
        },
        entries_);
  }

  [[nodiscard]] Expected<Value> WriteRecord(const T& record) const override {
    json::Object out;
    out.reserve(sizeof...(Entries));
    Status status = Ok();
    std::apply(
        [&](const auto&... entry) {
          static_cast<void>(((status = WriteEntry(entry, record, out)) && ...));
        },
        entries_);
    if (!status) return Fail(status.error());
    return Value(std::move(out));
  }

  [[nodiscard]] Status ReadRecord(const Value& value, T& record,
                                  detail::DecodeContext& at) const override {
    if (value.is_null()) return Ok();
    const json::Object* members = value.IfObject();
    if (members == nullptr) return Fail(detail::WrongKindAt(value, at, go_type_));
    for (const Member& member : *members) {
      const std::size_t index = Match(member.key);
      if (index == kNone) {
        if (unknown_ == UnknownMembers::kRefuse) return Fail(UnknownField(member.key));
        continue;
      }
      const std::string_view outer = at.record;
      at.record = ShortName();
      VORN_TRY(ReadEntryAt(index, member.value, record, at), "");
      at.record = outer;
    }
    return Ok();
  }

 private:
  template <class, class...>
  friend class Fields;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  template <class M, class Leaf>
  auto Add(std::string_view key, M T::*member, Leaf leaf, std::optional<Empty> empty) const {
    using E = detail::MemberEntry<T, M, Leaf>;
    return With(E{key, member, detail::Codec<M, Leaf>(leaf), empty.value_or(default_empty_), {}});
  }

  template <class E>
  Fields<T, Entries..., E> With(E entry) const {
    Fields<T, Entries..., E> out(go_type_, unknown_,
                                 std::tuple_cat(entries_, std::tuple<E>(std::move(entry))));
    out.default_empty_ = default_empty_;
    return out;
  }

  std::string_view ShortName() const {
    const std::size_t dot = go_type_.rfind('.');
    return dot == std::string_view::npos ? go_type_ : go_type_.substr(dot + 1);
  }

  template <class E>
  static Status WriteEntry(const E& entry, const T& record, json::Object& out) {
    decltype(auto) value = entry.Get(record);
    if (entry.empty == Empty::kOmit && entry.codec.IsEmpty(value)) return Ok();
    if (entry.empty == Empty::kNull && entry.codec.IsEmpty(value)) {
      out.push_back(Member{std::string(entry.key), Value()});
      return Ok();
    }
    VORN_ASSIGN_OR_RETURN(Value written, entry.codec.Write(value), "");
    if (entry.empty == Empty::kOmitBlank && detail::IsBlank(written)) return Ok();
    out.push_back(Member{std::string(entry.key), std::move(written)});
    return Ok();
  }

  // The readable member of exactly `key`, else the first whose key matches it without regard
  // to case; kNone when there is none.
  std::size_t Match(std::string_view key) const {
    std::size_t found = kNone;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... entry) {
          ((found == kNone && std::remove_cvref_t<decltype(entry)>::kReadable &&
                    entry.key == key
                ? (found = i)
                : 0,
            ++i),
           ...);
        },
        entries_);
    if (found != kNone) return found;
    i = 0;
    std::apply(
        [&](const auto&... entry) {
          ((found == kNone && std::remove_cvref_t<decltype(entry)>::kReadable &&
                    KeyMatchesFold(key, entry.key)
                ? (found = i)
                : 0,
            ++i),
           ...);
        },
        entries_);
    return found;
  }

  Status ReadEntryAt(std::size_t index, const Value& value, T& record,
                     detail::DecodeContext& at) const {
    Status status = Ok();
    std::size_t i = 0;
    std::apply(
        [&](const auto&... entry) {
          (
              [&](const auto& e) {
                if constexpr (std::remove_cvref_t<decltype(e)>::kReadable) {
                  if (i == index) {
                    at.keys.push_back(e.key);
                    status = e.codec.Read(value, record.*(e.member), at);
                    at.keys.pop_back();
                  }
                }
                ++i;
              }(entry),
              ...);
        },
        entries_);
    return status;
  }

  std::string_view go_type_;
  UnknownMembers unknown_ = UnknownMembers::kIgnore;
  Empty default_empty_ = Empty::kWrite;
  std::tuple<Entries...> entries_;
};

}  // namespace vorn::json
