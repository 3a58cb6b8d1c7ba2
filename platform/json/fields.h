#pragma once
// json::Fields<T>: the builder of a record's json::Record<T> (record.h). Include this header
// only in the one .cpp that defines the record's table: each member declared here compiles
// its codec where it is declared, and the table that comes out holds it without its type.
//
//   // column.h
//   struct Column { std::string Suffix; std::string SQL; bool Nullable = false; };
//   const json::Record<Column>& ColumnJson();
//   void BindRecord(gotemplate::Binding<Column>& b);
//
//   // column.cpp
//   const json::Record<Column>& ColumnJson() {
//     static const json::Record<Column> table = json::Fields<Column>("typecontract.Column")
//         .Text("suffix", &Column::Suffix)
//         .Text("sql", &Column::SQL).Go("SQL")
//         .Bool("nullable", &Column::Nullable, json::kOmitEmpty);
//     return table;
//   }
//   void BindRecord(gotemplate::Binding<Column>& b) {
//     b.Name("typecontract.Column").Fields(ColumnJson().GoFields());
//   }
//
// Member types: std::string, bool, integers (Go's int is std::int64_t, as in templates),
// double (float64; NaN and infinities fail to write), gosem::Time (Go's time.Time: RFC 3339
// text with up to nine fraction digits; a year outside 0..9999 fails to write), json::Value
// read as Go's interface{} (.Any), json::RawMessage (.Raw, Go's json.RawMessage),
// json::Bytes (.Bytes, Go's []byte), std::vector, std::map with string keys, std::optional
// and std::shared_ptr (a Go pointer: absent differs from a zero value) and records with a
// table of their own (passed to .List, .Map or .Object as a Record, or as a function
// returning one for a record that holds itself).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/raw.h"
#include "platform/json/record.h"
#include "platform/json/value.h"

namespace vorn::gosem {
struct Time;
}

namespace vorn::json {

namespace detail {

Error WrongKindAt(const Value& got, const DecodeContext& at, std::string_view go_type);
Error NumberAt(const Value& number, const DecodeContext& at, std::string_view go_type);
// Checks that every number in `value` fits a float64 (the first that does not, in document
// order, is the error, typed float64 as Go types it), then gives DecodedAny of it.
[[nodiscard]] Expected<Value> ReadAny(const Value& value, const DecodeContext& at);
// Whether a written value is null, false, 0, "", [] or {}.
bool IsBlank(const Value& value);

template <class T>
struct IsOptional : std::false_type {};
template <class E>
struct IsOptional<std::optional<E>> : std::true_type {};
using gotemplate::detail::IsVector;
template <class T>
struct IsStringMap : std::false_type {};
template <class E, class C, class A>
struct IsStringMap<std::map<std::string, E, C, A>> : std::true_type {};

// Whether templates can see a member of type M: the records it holds are bound for templates
// (their BindRecord is declared where the table is built), and an optional holds a record.
template <class M>
struct GoVisible : std::bool_constant<!std::is_class_v<M> || gotemplate::detail::BoundRecord<M>> {};
template <>
struct GoVisible<std::string> : std::true_type {};
template <>
struct GoVisible<Value> : std::false_type {};
template <class E, class A>
struct GoVisible<std::vector<E, A>> : GoVisible<E> {};
template <class E, class C, class A>
struct GoVisible<std::map<std::string, E, C, A>> : GoVisible<E> {};
// Template pointers point to records only.
template <class E>
struct GoVisible<std::optional<E>> : std::bool_constant<gotemplate::detail::BoundRecord<E>> {};
template <class E>
struct GoVisible<std::shared_ptr<E>>
    : std::bool_constant<gotemplate::detail::BoundRecord<std::remove_const_t<E>>> {};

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

// The table of the records a member holds (directly or inside lists, maps and optionals): a
// copy held here, or a function giving it (for a record that holds itself, whose table is not
// made yet when its members are declared).
template <class E>
struct Link {
  std::shared_ptr<const RecordTable> held;
  const Record<E>& (*get)() = nullptr;
  const RecordTable& operator()() const { return get != nullptr ? get().table() : *held; }
  // A table reached through a function may hold itself: it is taken to be fallible.
  bool Fallible() const { return get != nullptr || held->fallible(); }
};

struct NoLink {};

template <class M, class L>
struct Codec;

template <class L>
struct Codec<std::string, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return false; }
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

template <class L>
struct Codec<bool, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return false; }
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

template <Integer I, class L>
struct Codec<I, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return false; }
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

template <class L>
struct Codec<double, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return true; }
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

// Go's time.Time, as its MarshalJSON and UnmarshalJSON write and read it (fields.cpp): the
// instant as gosem::FormatRfc3339 writes it, in its own offset; null leaves the member as it
// was; a text must be RFC 3339 (gosem::ParseRfc3339's message otherwise), and any other kind
// fails with CannotUnmarshal. A record member, so never left out as empty.
[[nodiscard]] Expected<Value> WriteTime(const gosem::Time& t);
[[nodiscard]] Status ReadTime(const Value& value, gosem::Time& out, const DecodeContext& at);

template <class L>
struct Codec<gosem::Time, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return true; }
  std::string GoType() const { return "time.Time"; }
  static bool IsEmpty(const gosem::Time&) { return false; }
  Expected<Value> Write(const gosem::Time& v) const { return WriteTime(v); }
  Status Read(const Value& value, gosem::Time& out, DecodeContext& at) const {
    return ReadTime(value, out, at);
  }
};

// Go's json.RawMessage (fields.cpp): written as a raw value (Value::FromRawText: its text
// compacted and otherwise as written; a text that is not one JSON value fails as Go's encoder
// fails, "json: error calling MarshalJSON for type json.RawMessage: REASON"), "" as null; read as the compact text of the value
// (null too is a text, "null", as Go hands it to UnmarshalJSON). Record::ReadText gives the
// record's own raw members the exact text instead.
[[nodiscard]] Expected<Value> WriteRaw(const RawMessage& raw);
void ReadRaw(const Value& value, RawMessage& out);

template <class L>
struct Codec<RawMessage, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return true; }
  std::string GoType() const { return "json.RawMessage"; }
  static bool IsEmpty(const RawMessage& v) { return v.text.empty(); }
  Expected<Value> Write(const RawMessage& v) const { return WriteRaw(v); }
  Status Read(const Value& value, RawMessage& out, DecodeContext&) const {
    ReadRaw(value, out);
    return Ok();
  }
};

// Go's []byte (fields.cpp): standard padded base64 text, nil bytes as null; null makes them
// nil, a text that is not base64 fails with crypto::Base64Decode's "illegal base64 data at
// input byte N" (Go's error, which Go returns as it is), another kind with CannotUnmarshal.
[[nodiscard]] Value WriteBytes(const Bytes& bytes);
[[nodiscard]] Status ReadBytes(const Value& value, Bytes& out, const DecodeContext& at);

template <class L>
struct Codec<Bytes, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return false; }
  std::string GoType() const { return "[]uint8"; }
  static bool IsEmpty(const Bytes& v) { return v.data.empty(); }
  Expected<Value> Write(const Bytes& v) const { return WriteBytes(v); }
  Status Read(const Value& value, Bytes& out, DecodeContext& at) const {
    return ReadBytes(value, out, at);
  }
};

// Go's interface{}: written as Go writes a decoded document, read as Go decodes into one.
// Templates see such members through accessors or methods of their own (json::TemplateValue).
template <class L>
struct Codec<Value, L> {
  explicit Codec(const L&) {}
  bool Fallible() const { return false; }
  std::string GoType() const { return "interface {}"; }
  static bool IsEmpty(const Value& v) { return v.is_null(); }
  Expected<Value> Write(const Value& v) const { return CanonicalAny(v); }
  Status Read(const Value& value, Value& out, DecodeContext& at) const {
    VORN_ASSIGN_OR_RETURN(out, ReadAny(value, at), "");
    return Ok();
  }
};

template <class E, class A, class L>
struct Codec<std::vector<E, A>, L> {
  explicit Codec(const L& link) : element(link) {}
  using M = std::vector<E, A>;
  Codec<E, L> element;
  bool Fallible() const { return element.Fallible(); }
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

template <class E, class C, class A, class L>
struct Codec<std::map<std::string, E, C, A>, L> {
  explicit Codec(const L& link) : element(link) {}
  using M = std::map<std::string, E, C, A>;
  Codec<E, L> element;
  bool Fallible() const { return element.Fallible(); }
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
template <class E, class L>
struct Codec<std::optional<E>, L> {
  explicit Codec(const L& link) : element(link) {}
  using M = std::optional<E>;
  Codec<E, L> element;
  bool Fallible() const { return element.Fallible(); }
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
template <class E, class L>
struct Codec<std::shared_ptr<E>, L> {
  using M = std::shared_ptr<E>;
  using Plain = std::remove_const_t<E>;
  explicit Codec(const L& link) : element(link) {}
  Codec<Plain, L> element;
  bool Fallible() const { return element.Fallible(); }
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
template <class E>
struct Codec<E, Link<E>> {
  explicit Codec(const Link<E>& table) : link(table) {}
  Link<E> link;
  bool Fallible() const { return link.Fallible(); }
  std::string GoType() const { return std::string(link().go_type()); }
  static bool IsEmpty(const E&) { return false; }
  Expected<Value> Write(const E& v) const { return link().Write(&v); }
  Status Read(const Value& value, E& out, DecodeContext& at) const {
    return link().Read(value, &out, at);
  }
};

// A member stored in a data member of the record. A write-only table compiles neither the
// reader nor the template view of its members.
template <class T, class M, class L, bool kRead>
class StoredMember final : public MemberCodec {
 public:
  StoredMember(M T::*member, const L& link) : member_(member), codec_(link) {}
  bool Fallible() const { return codec_.Fallible(); }
  bool IsEmpty(const void* record) const override { return codec_.IsEmpty(Get(record)); }
  Expected<Value> Write(const void* record) const override { return codec_.Write(Get(record)); }
  Status Read(const Value& value, void* record, DecodeContext& at) const override {
    if constexpr (kRead) {
      return codec_.Read(value, static_cast<T*>(record)->*member_, at);
    } else {
      return Ok();
    }
  }
  gotemplate::Value GoValue(const void* record, const gotemplate::Owner& owner) const override {
    if constexpr (kRead && GoVisible<M>::value) {
      return gotemplate::detail::Load(Get(record), owner);
    } else {
      return gotemplate::Value();
    }
  }
  bool IsRaw() const override {
    return std::is_same_v<M, RawMessage> || std::is_same_v<M, std::optional<RawMessage>>;
  }
  void SetRawText(void* record, std::string_view text) const override {
    if constexpr (kRead && std::is_same_v<M, RawMessage>) {
      (static_cast<T*>(record)->*member_).text = std::string(text);
    } else if constexpr (kRead && std::is_same_v<M, std::optional<RawMessage>>) {
      // A Go pointer: null leaves it nil.
      std::optional<RawMessage>& out = static_cast<T*>(record)->*member_;
      if (text == "null") {
        out.reset();
      } else {
        out = RawMessage{std::string(text)};
      }
    }
  }

 private:
  const M& Get(const void* record) const { return static_cast<const T*>(record)->*member_; }
  M T::*member_;
  Codec<M, L> codec_;
};

// A member computed from the record when it is written; it is not read.
template <class T, class G, class L>
class ComputedMember final : public MemberCodec {
 public:
  using Type = std::remove_cvref_t<std::invoke_result_t<const G&, const T&>>;
  ComputedMember(G getter, const L& link) : getter_(std::move(getter)), codec_(link) {}
  bool Fallible() const { return codec_.Fallible(); }
  bool IsEmpty(const void* record) const override {
    return codec_.IsEmpty(getter_(*static_cast<const T*>(record)));
  }
  Expected<Value> Write(const void* record) const override {
    return codec_.Write(getter_(*static_cast<const T*>(record)));
  }
  Status Read(const Value&, void*, DecodeContext&) const override { return Ok(); }
  gotemplate::Value GoValue(const void*, const gotemplate::Owner&) const override {
    return gotemplate::Value();
  }

 private:
  G getter_;
  Codec<Type, L> codec_;
};

// Shared through the base, so one kind of shared pointer serves every member.
template <class C, class... A>
std::shared_ptr<const MemberCodec> MakeCodec(A&&... args) {
  return std::shared_ptr<const MemberCodec>(
      static_cast<const MemberCodec*>(new C(std::forward<A>(args)...)));
}

// What List, Map, Object and Computed take for the table of the records they hold.
template <class L>
concept TableArg = !std::is_same_v<std::remove_cvref_t<L>, Empty> &&
                   !std::is_same_v<std::remove_cvref_t<L>, std::optional<Empty>>;

// A table is copied (its members are shared, not copied), so one built in place where it is
// passed may go; a function is called when the table is first used.
template <class E>
Link<E> MakeLink(const Record<E>& table) {
  return Link<E>{.held = std::make_shared<const RecordTable>(table.table())};
}
template <class E>
Link<E> MakeLink(const Record<E>& (*get)()) {
  return Link<E>{.get = get};
}

}  // namespace detail

/// What a table is for: kAll, written, read and seen by templates (Record::GoFields); kWrite,
/// only written (a dump), so neither reading nor template code is compiled for its members.
enum class Uses { kAll, kWrite };

/// The builder of record T's table (see the file comment). Each call adds a member; the
/// Fields converts to the Record<T> it built (it is one, with no state of its own).
template <class T, Uses kUses = Uses::kAll>
class Fields : public Record<T> {
 public:
  /// An empty table for the record Go names `go_type` ("typecontract.Field"; the part after
  /// the last "." names it in "Go struct field" errors). `go_type` must outlive the table.
  explicit Fields(std::string_view go_type) : Record<T>(go_type) {}

  /// A text (std::string, or std::optional<std::string>: absent differs from "").
  template <class M>
    requires(std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>)
  Fields& Text(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// A text left out when empty (Go's omitempty).
  Fields& OptionalText(std::string_view key, std::string T::*member) {
    return Text(key, member, std::optional<Empty>(Empty::kOmit));
  }
  /// An integer (Go's int for std::int64_t) or an optional one.
  template <class M>
    requires(detail::Integer<M> ||
             (detail::IsOptional<M>::value && detail::Integer<typename M::value_type>))
  Fields& Int(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// A float64; NaN and infinities fail to write ("json: unsupported value: NaN").
  Fields& Number(std::string_view key, double T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// An instant (gosem::Time), written and read as Go's time.Time: RFC 3339 text with up to
  /// nine fraction digits in the instant's own offset ("2026-03-29T01:00:00.5Z"). The table
  /// becomes fallible (a year outside 0..9999 fails to write, as Go's MarshalJSON does): its
  /// records are written with TryWrite.
  template <class M>
    requires std::is_same_v<M, gosem::Time>
  Fields& Time(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// A flag or an optional one.
  template <class M>
    requires(std::is_same_v<M, bool> || std::is_same_v<M, std::optional<bool>>)
  Fields& Bool(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// Go's json.RawMessage (json::RawMessage, or an optional one). The table becomes
  /// fallible (a text that is not JSON fails to write): its records are written with
  /// TryWrite. Written as Go writes it: compact, escapes and number texts as they stand, HTML
  /// characters escaped as the writer's options ask; read byte for byte only
  /// through Record::ReadText, as a member of the record itself.
  template <class M>
    requires(std::is_same_v<M, RawMessage> || std::is_same_v<M, std::optional<RawMessage>>)
  Fields& Raw(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// Go's []byte (json::Bytes, or an optional one): standard base64 with padding.
  template <class M>
    requires(std::is_same_v<M, json::Bytes> || std::is_same_v<M, std::optional<json::Bytes>>)
  Fields& Bytes(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// Any JSON value (Go's interface{}), or a list or map of them.
  template <class M>
  Fields& Any(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// A list of texts, numbers or flags.
  template <class M>
    requires detail::IsVector<M>::value
  Fields& List(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// A list whose items (or the items of lists or maps it holds) are records of `table`: their
  /// Record, or a function returning it for a record that holds itself.
  template <class M, detail::TableArg Table>
    requires detail::IsVector<M>::value
  Fields& List(std::string_view key, M T::*member, Table&& table,
               std::optional<Empty> empty = {}) {
    return Add(key, member, detail::MakeLink(std::forward<Table>(table)), empty);
  }
  /// A map with text keys, written in key order.
  template <class M>
    requires detail::IsStringMap<M>::value
  Fields& Map(std::string_view key, M T::*member, std::optional<Empty> empty = {}) {
    return Add(key, member, detail::NoLink{}, empty);
  }
  /// A map whose values are records of `table` (see List).
  template <class M, detail::TableArg Table>
    requires detail::IsStringMap<M>::value
  Fields& Map(std::string_view key, M T::*member, Table&& table,
              std::optional<Empty> empty = {}) {
    return Add(key, member, detail::MakeLink(std::forward<Table>(table)), empty);
  }
  /// A record of `table`, or an optional or shared one (a Go pointer: absent is null, or left
  /// out with kOmitEmpty).
  template <class M, detail::TableArg Table>
  Fields& Object(std::string_view key, M T::*member, Table&& table,
                 std::optional<Empty> empty = {}) {
    return Add(key, member, detail::MakeLink(std::forward<Table>(table)), empty);
  }
  /// A member written from what `getter` (a callable taking const T&) gives; never read and not
  /// seen by templates. For forms that show a member differently from how it is held.
  template <class G>
    requires std::is_invocable_v<const G&, const T&>
  Fields& Computed(std::string_view key, G getter, std::optional<Empty> empty = {}) {
    return AddComputed(key, std::move(getter), detail::NoLink{}, empty);
  }
  /// As Computed, for a getter whose result holds records of `table` (see List).
  template <class G, detail::TableArg Table>
    requires std::is_invocable_v<const G&, const T&>
  Fields& Computed(std::string_view key, G getter, Table&& table,
                   std::optional<Empty> empty = {}) {
    return AddComputed(key, std::move(getter), detail::MakeLink(std::forward<Table>(table)),
                       empty);
  }

  /// Members declared from here on are written by `empty` unless they say otherwise.
  Fields& DefaultEmpty(Empty empty) {
    this->table_.set_default_empty(empty);
    return *this;
  }

  /// The Go field name templates see for the member declared last ("ID" for key "id"); by
  /// default the key with its first letter upper-cased.
  Fields& Go(std::string_view go_name) {
    this->table_.members().back().go_name = go_name;
    return *this;
  }

  /// Strict mode (see Record::Strict).
  Fields& Strict() {
    this->table_.set_unknown(UnknownMembers::kRefuse);
    return *this;
  }

 private:
  template <class M, class L>
  Fields& Add(std::string_view key, M T::*member, const L& link, std::optional<Empty> empty) {
    constexpr bool kRead = kUses == Uses::kAll;
    using C = detail::StoredMember<T, M, L, kRead>;
    const C codec(member, link);
    this->table_.members().push_back(
        detail::MemberSpec{.key = key,
                           .empty = empty.value_or(this->table_.default_empty()),
                           .readable = kRead,
                           .fallible = codec.Fallible(),
                           .go_visible = kRead && detail::GoVisible<M>::value,
                           .codec = detail::MakeCodec<C>(codec)});
    return *this;
  }

  template <class G, class L>
  Fields& AddComputed(std::string_view key, G getter, const L& link, std::optional<Empty> empty) {
    using C = detail::ComputedMember<T, G, L>;
    const C codec(std::move(getter), link);
    this->table_.members().push_back(
        detail::MemberSpec{.key = key,
                           .empty = empty.value_or(this->table_.default_empty()),
                           .readable = false,
                           .fallible = codec.Fallible(),
                           .codec = detail::MakeCodec<C>(codec)});
    return *this;
  }
};

}  // namespace vorn::json
