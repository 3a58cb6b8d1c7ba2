// FromJson: the reader of the contract JSON, following Go's encoding/json decoding into the
// contract records (see contract_json.h).

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/typecontract/contract_json.h"

namespace vorn::typecontract {
namespace {

// Where the reader is, for Go's error text: the record whose member is being read (its Go
// name; empty for the document itself) and the keys from the type down to that member.
struct ReadPath {
  // Both the record name and the keys are views of literals in the member tables below, which live
  // as long as the program, so nothing is copied while reading.
  std::string_view record;
  // Keys are spelled as in the member tables, not as in the document: {"KIND":true} is reported as
  // Type.kind. List indexes and map keys are not added.
  std::vector<std::string_view> keys;
};

// The record is the innermost one and the keys run down from the outermost, so a bad "sql" in a
// column gives "Column.storage.columns.sql". With both parts empty the fault is in the document
// itself and the text names no field.
vorn::Error Unmarshal(std::string_view what, const ReadPath& at, std::string_view go_type) {
  if (at.record.empty() && at.keys.empty()) {
    return InvalidArgument("json: cannot unmarshal {} into Go value of type {}", what, go_type);
  }
  std::string keys;
  for (const std::string_view key : at.keys) {
    if (!keys.empty()) keys.push_back('.');
    keys.append(key);
  }
  return InvalidArgument("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what,
                         at.record, keys, go_type);
}

// Gives the JSON kind of the value, not its text. Out-of-range numbers go through ReadNumber
// instead, which shows the literal.
std::unexpected<vorn::Error> WrongKind(const json::Value& got, const ReadPath& at,
                                 std::string_view go_type) {
  return Fail(Unmarshal(json::KindName(got.kind()), at, go_type));
}

// ---- Go's names of the record types ----------------------------------------------------------

template <class T>
struct GoType;
template <>
struct GoType<std::string> {
  static std::string Name() { return "string"; }
};
template <>
struct GoType<bool> {
  static std::string Name() { return "bool"; }
};
template <>
struct GoType<double> {
  static std::string Name() { return "float64"; }
};
// The blank before the braces is part of Go's spelling, and it also appears inside composed names
// such as "map[string]interface {}".
template <>
struct GoType<json::Value> {
  static std::string Name() { return "interface {}"; }
};
// Names are composed from the item type inwards, so a list of Field becomes
// "[]typecontract.Field".
template <class E>
struct GoType<std::vector<E>> {
  static std::string Name() { return "[]" + GoType<E>::Name(); }
};
template <class E>
struct GoType<std::map<std::string, E>> {
  static std::string Name() { return "map[string]" + GoType<E>::Name(); }
};

// One member of a record: its key and how its value is read into the record.
template <class T>
struct RecordMember {
  std::string_view key;
  // A plain function pointer rather than a std::function, which lets the member tables be
  // constexpr.
  Status (*read)(const json::Value& value, T& record, ReadPath& at);
};

// RecordSpec<T>: kName, the record's Go name, and Members(), its members in record order.
template <class T>
struct RecordSpec;

// The fallback for types without a specialization above. It needs a RecordSpec, so naming any
// other type fails to compile.
template <class T>
struct GoType {
  static std::string Name() { return "typecontract." + std::string(RecordSpec<T>::kName); }
};

// ---- readers, one per member type ------------------------------------------------------------
// Declared first so that every reader sees every other one.

Status Read(const json::Value& value, std::string& out, ReadPath& at);
Status Read(const json::Value& value, bool& out, ReadPath& at);
Status Read(const json::Value& value, double& out, ReadPath& at);
Status Read(const json::Value& value, json::Value& out, ReadPath& at);
// Overload resolution picks the reader from the member's type: the plain functions win for texts,
// flags, numbers and untyped values, and the list, map and optional templates are more specialized
// than this one. What remains here are the records.
template <class T>
Status Read(const json::Value& value, T& out, ReadPath& at);
template <class E>
Status Read(const json::Value& value, std::vector<E>& out, ReadPath& at);
template <class E>
Status Read(const json::Value& value, std::map<std::string, E>& out, ReadPath& at);
template <class T>
Status Read(const json::Value& value, std::optional<T>& out, ReadPath& at);

// Null is no error and changes nothing, so {"id":"a","id":null} keeps "a". Other kinds are
// refused, never converted.
Status Read(const json::Value& value, std::string& out, ReadPath& at) {
  if (value.is_null()) return Ok();
  const std::optional<std::string_view> text = value.IfString();
  if (!text) return WrongKind(value, at, GoType<std::string>::Name());
  out = std::string(*text);
  return Ok();
}

Status Read(const json::Value& value, bool& out, ReadPath& at) {
  if (value.is_null()) return Ok();
  const std::optional<bool> flag = value.IfBool();
  if (!flag) return WrongKind(value, at, GoType<bool>::Name());
  out = *flag;
  return Ok();
}

// A number that Go cannot hold in a float64 is refused with its literal.
Expected<double> ReadNumber(const json::Value& value, const ReadPath& at) {
  // Too large a magnitude, such as 1e400, fails here. Too small a one does not: 1e-400 becomes 0.
  const Expected<double> number = value.AsDouble();
  if (!number) {
    // Both callers have checked that the value is a number, so the literal is there to quote. The
    // type is "float64" even inside an untyped value, as that is what Go decodes such numbers
    // into.
    return Fail(Unmarshal("number " + std::string(value.IfNumber().value_or("")), at, "float64"));
  }
  return *number;
}

Status Read(const json::Value& value, double& out, ReadPath& at) {
  if (value.is_null()) return Ok();
  // Checked before ReadNumber so that a text is reported by its kind, "string", and not as a
  // number out of range.
  if (!value.is_number()) return WrongKind(value, at, GoType<double>::Name());
  VORN_ASSIGN_OR_RETURN(out, ReadNumber(value, at), "");
  return Ok();
}

// An untyped value: every number must fit a float64 (the first that does not, in document
// order, is the error), then the value takes Go's view.
Status Read(const json::Value& value, json::Value& out, ReadPath& at) {
  // An explicit stack instead of recursion, so the nesting depth of the document costs heap and
  // not call stack. The pointers stay valid because the value is not changed during the walk.
  std::vector<const json::Value*> pending{&value};
  while (!pending.empty()) {
    const json::Value* current = pending.back();
    pending.pop_back();
    if (current->is_number()) {
      // The number itself is dropped, as this pass looks for errors alone. The path is still that
      // of the enclosing record member, whatever the depth of the number.
      VORN_TRY(ReadNumber(*current, at), "");
    } else if (const json::Array* elements = current->IfArray()) {
      // Pushed last to first, so that the first element is popped next: [1,2] pushes 2, then 1,
      // and visits 1 before 2. Pushing forwards would report the last bad number instead of the
      // first.
      for (auto it = elements->rbegin(); it != elements->rend(); ++it) pending.push_back(&*it);
    } else if (const json::Object* members = current->IfObject()) {
      for (auto it = members->rbegin(); it != members->rend(); ++it) {
        pending.push_back(&it->value);
      }
    }
  }
  // Runs after the walk because NormalizeAny knows no path and could not give Go's error text.
  // Null has no early return here: it is a value like others and replaces what was there.
  VORN_ASSIGN_OR_RETURN(out, NormalizeAny(value), "");
  return Ok();
}

// The member of exactly `key`, else the first whose key matches without regard to case.
template <class T>
const RecordMember<T>* MatchMember(std::span<const RecordMember<T>> members,
                                   std::string_view key) {
  // Two passes, so an exact key wins even over a folded match that stands earlier in the table.
  for (const RecordMember<T>& member : members) {
    if (member.key == key) return &member;
  }
  for (const RecordMember<T>& member : members) {
    if (json::KeyMatchesFold(key, member.key)) return &member;
  }
  return nullptr;
}

template <class T>
Status Read(const json::Value& value, T& out, ReadPath& at) {
  // Null leaves the record as it is, so a document of null yields an empty Type.
  if (value.is_null()) return Ok();
  const json::Object* members = value.IfObject();
  if (members == nullptr) return WrongKind(value, at, GoType<T>::Name());
  // Members are taken in document order and read over what is already in the record. This makes
  // the last of repeated texts win and the first fault the one reported.
  for (const json::Member& member : *members) {
    const RecordMember<T>* target = MatchMember<T>(RecordSpec<T>::Members(), member.key);
    // The value under an unknown key is not looked at, so its kind or number range cannot cause an
    // error.
    if (target == nullptr) continue;
    // A nested record overwrites the name, so it is kept here and put back. Without that, a fault
    // in a later member of this record would carry the inner record's name.
    const std::string_view outer = at.record;
    at.record = RecordSpec<T>::kName;
    at.keys.push_back(target->key);
    // A failure returns from here with the path not unwound. That does no harm, since the error
    // text is already built and FromJson gives up at once.
    VORN_TRY(target->read(member.value, out, at), "");
    at.keys.pop_back();
    at.record = outer;
  }
  return Ok();
}

// Items are read over the items already there, as Go reads a slice.
template <class E>
Status Read(const json::Value& value, std::vector<E>& out, ReadPath& at) {
  // Unlike a text or a flag, a list is emptied by null.
  if (value.is_null()) {
    out.clear();
    return Ok();
  }
  const json::Array* elements = value.IfArray();
  if (elements == nullptr) return WrongKind(value, at, GoType<std::vector<E>>::Name());
  std::size_t i = 0;
  for (const json::Value& element : *elements) {
    // An item is made when the existing ones run out. After
    // [{"name":"a","type":"x"},{"name":"c"}], reading [{"name":"b"}] changes the name of item 0
    // and keeps its type "x".
    if (i == out.size()) out.emplace_back();
    VORN_TRY(Read(element, out[i], at), "");
    ++i;
  }
  // Cuts off items left from a longer earlier list; in the example above "c" goes. An empty array
  // therefore empties the list.
  out.resize(i);
  return Ok();
}

// Each entry is read into a fresh value and added to the entries already there.
template <class E>
Status Read(const json::Value& value, std::map<std::string, E>& out, ReadPath& at) {
  if (value.is_null()) {
    out.clear();
    return Ok();
  }
  const json::Object* members = value.IfObject();
  if (members == nullptr) return WrongKind(value, at, GoType<std::map<std::string, E>>::Name());
  for (const json::Member& member : *members) {
    // Fresh for each member, so entries do not merge as list items do: a second "edit" replaces
    // the first whole. A null entry stays at its empty value but is still added.
    E entry{};
    VORN_TRY(Read(member.value, entry, at), "");
    // Replaces an entry under the same key, where a plain insert would keep the older one:
    // {"a":"x"} followed by {"b":"y","a":"z"} ends as a=z, b=y.
    out.insert_or_assign(member.key, std::move(entry));
  }
  return Ok();
}

// An optional record is made on first use and read into afterwards.
template <class T>
Status Read(const json::Value& value, std::optional<T>& out, ReadPath& at) {
  if (value.is_null()) {
    out.reset();
    return Ok();
  }
  // An existing record is kept, so two "storage" members add up: the strategy from the first and
  // the columns from the second. Null in between would start afresh.
  if (!out) out.emplace();
  return Read(value, *out, at);
}

// ---- the records -----------------------------------------------------------------------------

template <class>
struct MemberPointer;
// Takes the record type out of a pointer to member, so that a table entry needs no more than
// On<&Field::Name>.
template <class T, class V>
struct MemberPointer<V T::*> {
  using Record = T;
};

// The record member `P` (a pointer to member) under `key`.
template <auto P>
constexpr RecordMember<typename MemberPointer<decltype(P)>::Record> On(std::string_view key) {
  using Record = typename MemberPointer<decltype(P)>::Record;
  // The lambda captures nothing, as P is a template argument, and so converts to the function
  // pointer in RecordMember. The type of r.*P selects the Read overload at compile time.
  return {key, [](const json::Value& v, Record& r, ReadPath& at) { return Read(v, r.*P, at); }};
}

template <>
struct RecordSpec<Field> {
  static constexpr std::string_view kName = "Field";
  static std::span<const RecordMember<Field>> Members() {
    // Static, so the returned span stays valid after the call. The same holds for the tables of
    // the other records.
    static constexpr RecordMember<Field> kMembers[] = {
        On<&Field::Name>("name"),         On<&Field::Type>("type"),
        On<&Field::LabelKey>("labelKey"), On<&Field::HelpKey>("helpKey"),
        On<&Field::Required>("required"), On<&Field::Nullable>("nullable")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Option> {
  static constexpr std::string_view kName = "Option";
  static std::span<const RecordMember<Option>> Members() {
    static constexpr RecordMember<Option> kMembers[] = {
        On<&Option::Value>("value"), On<&Option::LabelKey>("labelKey")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Constraint> {
  static constexpr std::string_view kName = "Constraint";
  static std::span<const RecordMember<Constraint>> Members() {
    static constexpr RecordMember<Constraint> kMembers[] = {
        On<&Constraint::Kind>("kind"), On<&Constraint::Value>("value"),
        On<&Constraint::Left>("left"), On<&Constraint::Right>("right"),
        On<&Constraint::MessageKey>("messageKey")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Presentation> {
  static constexpr std::string_view kName = "Presentation";
  static std::span<const RecordMember<Presentation>> Members() {
    // Properties is a map of untyped values, so its entries go through the json::Value reader with
    // its range check and Go's view.
    static constexpr RecordMember<Presentation> kMembers[] = {
        On<&Presentation::Component>("component"),
        On<&Presentation::ValueProperty>("valueProperty"),
        On<&Presentation::Properties>("properties")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Column> {
  static constexpr std::string_view kName = "Column";
  static std::span<const RecordMember<Column>> Members() {
    static constexpr RecordMember<Column> kMembers[] = {
        On<&Column::Suffix>("suffix"), On<&Column::Path>("path"),
        On<&Column::SQL>("sql"), On<&Column::Nullable>("nullable")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Storage> {
  static constexpr std::string_view kName = "Storage";
  static std::span<const RecordMember<Storage>> Members() {
    static constexpr RecordMember<Storage> kMembers[] = {
        On<&Storage::Strategy>("strategy"), On<&Storage::Columns>("columns"),
        On<&Storage::SearchPaths>("searchPaths")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Implementation> {
  static constexpr std::string_view kName = "Implementation";
  static std::span<const RecordMember<Implementation>> Members() {
    static constexpr RecordMember<Implementation> kMembers[] = {
        On<&Implementation::GoPackage>("goPackage"),
        On<&Implementation::GoName>("goName"),
        On<&Implementation::TSModule>("tsModule"),
        On<&Implementation::TSName>("tsName"),
        On<&Implementation::TSSchema>("tsSchema"),
        On<&Implementation::FieldModule>("fieldModule"),
        On<&Implementation::FieldName>("fieldName")};
    return kMembers;
  }
};

template <>
struct RecordSpec<Type> {
  static constexpr std::string_view kName = "Type";
  static std::span<const RecordMember<Type>> Members() {
    // A member of Type that has no entry here would be skipped as an unknown key without an error,
    // so a new member needs a line in this table.
    static constexpr RecordMember<Type> kMembers[] = {
        On<&Type::ID>("id"),
        On<&Type::ModelName>("modelName"),
        On<&Type::Kind>("kind"),
        On<&Type::Base>("base"),
        On<&Type::Fields>("fields"),
        On<&Type::ElementType>("elementType"),
        On<&Type::Options>("options"),
        On<&Type::Constraints>("constraints"),
        On<&Type::Presentations>("presentations"),
        On<&Type::Errors>("errors"),
        On<&Type::Storage>("storage"),
        On<&Type::Implementation>("implementation"),
        On<&Type::NativeValidation>("nativeValidation"),
        On<&Type::Normalization>("normalization")};
    return kMembers;
  }
};

}  // namespace

// Checks kinds and number ranges, not meaning: {} gives a Type with empty id and kind. After a
// fault the caller gets the error and no half-read Type.
Expected<Type> FromJson(const json::Value& value) {
  Type type;
  // Starts empty, which is what makes a fault of the document itself read "Go value of type
  // typecontract.Type".
  ReadPath at;
  VORN_TRY(Read(value, type, at), "");
  return type;
}

}  // namespace vorn::typecontract
