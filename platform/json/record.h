#pragma once
// json::Record<T>: the JSON form of a record as a table of its members, reached without the
// types of the members. A record's header declares its table, `const json::Record<T>&
// TJson();`, and the record's .cpp defines it with the builder of platform/json/fields.h, so
// the members' codecs are compiled in that one file however many files write or read T.
//
// The one table writes the record (Go's encoder conventions: members in table order, the ones
// marked omit-empty left out when empty, map keys in byte order), reads it the way Go's
// encoding/json decodes a document into a struct (exact-then-case-insensitive member match,
// Go's null rules, Go's error texts, unknown members ignored or, in strict mode, refused), and
// gives templates the members it stores (GoFields, for gotemplate::Binding<T>::Fields).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/type.h"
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

namespace detail {

// Where the reader is, for Go's error text: the short Go name of the record whose member is
// being read (empty at the top) and the member keys from the top down to it.
struct DecodeContext {
  std::string_view record;
  std::vector<std::string_view> keys;
  // Refuse members no field takes in every record below, whatever its table says.
  bool refuse_unknown = false;
};

// How one member is written and read, given the address of the whole record.
class MemberCodec {
 public:
  virtual ~MemberCodec();
  virtual bool IsEmpty(const void* record) const = 0;
  [[nodiscard]] virtual Expected<Value> Write(const void* record) const = 0;
  // Only called for members that are read (not computed ones, not those of write-only tables).
  [[nodiscard]] virtual Status Read(const Value& value, void* record,
                                    DecodeContext& at) const = 0;
  // The member as templates see it; only called for members templates see.
  virtual gotemplate::Value GoValue(const void* record, const gotemplate::Owner& owner) const = 0;
  // A raw member (json::RawMessage) takes the exact text of its value (Record::ReadText).
  virtual bool IsRaw() const { return false; }
  virtual void SetRawText(void* /*record*/, std::string_view /*text*/) const {}
};

// One member of a table.
struct MemberSpec {
  std::string_view key;
  std::string_view go_name;  // empty: the key with its first letter upper-cased
  Empty empty = Empty::kWrite;
  bool readable = true;
  bool fallible = false;   // writing can fail (a float64 somewhere below)
  bool go_visible = false;  // templates see it (GoValue)
  std::shared_ptr<const MemberCodec> codec;
};

// The members of one record and the rules that use them, without the record's type: every
// table shares this code (fields.cpp).
class RecordTable {
 public:
  explicit RecordTable(std::string_view go_type) : go_type_(go_type) {}

  std::string_view go_type() const { return go_type_; }
  bool fallible() const;
  [[nodiscard]] Expected<Value> Write(const void* record) const;
  [[nodiscard]] Status Read(const Value& value, void* record, DecodeContext& at) const;
  // Read of a document given as text, the raw members of the record itself set to the exact
  // text of their values.
  [[nodiscard]] Status ReadText(std::string_view text, void* record) const;
  std::vector<gotemplate::FieldInfo> GoFields() const;

  std::vector<MemberSpec>& members() { return members_; }
  void set_unknown(UnknownMembers unknown) { unknown_ = unknown; }
  Empty default_empty() const { return default_empty_; }
  void set_default_empty(Empty empty) { default_empty_ = empty; }

 private:
  std::size_t Match(std::string_view key) const;

  std::string_view go_type_;
  UnknownMembers unknown_ = UnknownMembers::kIgnore;
  Empty default_empty_ = Empty::kWrite;
  std::vector<MemberSpec> members_;
};

// "Name" for "name": the Go field name a key stands for when the table names none.
std::string DefaultGoName(std::string_view key);

// Panics: Write was called on a table whose members can fail to write.
[[noreturn]] void FallibleWrite(std::string_view go_type);

}  // namespace detail

/// The table of record T's JSON members (see the file comment); made by json::Fields<T>.
template <class T>
class Record {
 public:
  using RecordType = T;

  /// Go's name of the record ("typecontract.Field").
  std::string_view go_type() const { return table_.go_type(); }
  /// True when writing can fail: a float64 member somewhere below (NaN and infinities fail,
  /// "json: unsupported value: NaN"), or a record that holds itself.
  bool fallible() const { return table_.fallible(); }

  /// The record's JSON value, for a table that cannot fail to write (a defect that panics
  /// otherwise: use TryWrite).
  Value Write(const T& record) const {
    if (table_.fallible()) detail::FallibleWrite(table_.go_type());
    Expected<Value> out = table_.Write(&record);
    return std::move(*out);
  }
  /// The record's JSON value, or the error of the first member that cannot be written.
  [[nodiscard]] Expected<Value> TryWrite(const T& record) const { return table_.Write(&record); }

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
    return table_.Read(value, &record, at);
  }

  /// As Read, with a member that no field takes refused with UnknownField in this record and
  /// every record it holds, whatever their tables say: what Go's json.Decoder with
  /// DisallowUnknownFields reads (values read as interface{} are not records and keep every
  /// member).
  [[nodiscard]] Expected<T> ReadStrict(const Value& value) const {
    T record{};
    VORN_TRY(ReadIntoStrict(value, record), "");
    return record;
  }
  /// As ReadStrict, into an existing record.
  [[nodiscard]] Status ReadIntoStrict(const Value& value, T& record) const {
    detail::DecodeContext at{.refuse_unknown = true};
    return table_.Read(value, &record, at);
  }

  /// json.Unmarshal of the document `text` (exactly one JSON value; syntax errors in Go's
  /// words, as json::Unmarshal gives them) into a fresh record, as Read reads it, except that
  /// each raw member of the record itself (json::RawMessage, Fields::Raw) holds the exact text
  /// of its value, white space and escapes inside it as they were: what a signature was made
  /// over. Raw members of records it holds get the compact text Read gives them.
  [[nodiscard]] Expected<T> ReadText(std::string_view text) const {
    T record{};
    VORN_TRY(table_.ReadText(text, &record), "");
    return record;
  }

  /// The same table in strict mode: a member no field takes fails the read with
  /// UnknownField, in this record only (the records it holds follow their own tables; see
  /// ReadStrict for Go's decoder-wide rule).
  Record Strict() const {
    Record out = *this;
    out.table_.set_unknown(UnknownMembers::kRefuse);
    return out;
  }

  /// The members templates see (stored ones that are not Any), under their Go names in table
  /// order: what gotemplate::Binding<T>::Fields takes.
  std::vector<gotemplate::FieldInfo> GoFields() const { return table_.GoFields(); }

  /// The table without the record's type, for the codecs of records that hold this one.
  const detail::RecordTable& table() const { return table_; }

 protected:
  explicit Record(std::string_view go_type) : table_(go_type) {}
  detail::RecordTable table_;
};

}  // namespace vorn::json
