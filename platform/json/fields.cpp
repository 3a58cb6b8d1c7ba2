/*
 * Reads and writes C++ records as JSON through tables of members, with error texts worded as Go's.
 * RecordTable::Write asks the codec of each member it keeps for a Value; Read goes the other way,
 * finding the member for each document key and passing its value to the codec with a DecodeContext
 * that carries the record name and key path for errors. ReadText parses a text, runs Read, and
 * then goes over the text again for raw members. The free functions handle raw messages, bytes,
 * times and untyped values, and those that walk a whole document keep their own stack of pending
 * values.
 */
#include "platform/json/fields.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/gosem/rfc3339.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"

namespace vorn::json {

// With record and path both empty the value is the document itself. Otherwise record "T" and path
// "a.b" give "Go struct field T.a.b".
Error CannotUnmarshal(std::string_view what, std::string_view go_type, std::string_view record,
                      std::string_view path) {
  if (record.empty() && path.empty()) {
    return InvalidArgument("json: cannot unmarshal {} into Go value of type {}", what, go_type);
  }
  return InvalidArgument("json: cannot unmarshal {} into Go struct field {}.{} of type {}", what,
                         record, path, go_type);
}

Error UnknownField(std::string_view key) {
  return InvalidArgument("json: unknown field {}", gosem::Quote(key));
}

// Works on its own copy: keys are sorted and each number is rewritten from its double, so 1.0 and
// 1 come out alike. A number without a double fails the whole call, and the half-converted copy is
// dropped.
Expected<Value> DecodedAny(Value value) {
  value.SortKeysDeep();
  // An explicit work list: decoded documents may nest deeper than the stack allows.
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* current = pending.back();
    pending.pop_back();
    if (current->is_number()) {
      Expected<double> number = current->AsDouble();
      if (!number) return Fail(vorn::Error(number.error().message(), ErrorCode::kOutOfRange));
      // Replaces a number in place. No array or object grows during the walk, so the pointers
      // still pending stay valid.
      VORN_ASSIGN_OR_RETURN(*current, Value::FromDouble(*number), "");
    } else if (Array* elements = current->IfArray()) {
      for (Value& element : *elements) pending.push_back(&element);
    } else if (json::Object* members = current->IfObject()) {
      for (Member& member : *members) pending.push_back(&member.value);
    }
  }
  return value;
}

// When one number has no double, all numbers keep their original text and only the keys are
// sorted, since DecodedAny changed just its own copy.
Value CanonicalAny(const Value& value) {
  Expected<Value> decoded = DecodedAny(value);
  if (decoded) return std::move(*decoded);
  Value sorted = value;
  sorted.SortKeysDeep();
  return sorted;
}

namespace detail {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::string JoinKeys(const DecodeContext& at) {
  std::string keys;
  for (const std::string_view key : at.keys) {
    if (!keys.empty()) keys.push_back('.');
    keys.append(key);
  }
  return keys;
}

// "api.Pod" gives "Pod", and a name without a dot is returned whole. The result is a view into the
// argument.
std::string_view ShortName(std::string_view go_type) {
  const std::size_t dot = go_type.rfind('.');
  return dot == std::string_view::npos ? go_type : go_type.substr(dot + 1);
}

}  // namespace

MemberCodec::~MemberCodec() = default;

bool RecordTable::fallible() const {
  for (const MemberSpec& member : members_) {
    if (member.fallible) return true;
  }
  return false;
}

// Members come out in table order, and the first one that fails ends the write.
Expected<Value> RecordTable::Write(const void* record) const {
  json::Object out;
  out.reserve(members_.size());
  for (const MemberSpec& member : members_) {
    // Emptiness is asked of the record before the codec writes, so a member omitted here, or
    // written as null below, cannot fail.
    if (member.empty == Empty::kOmit && member.codec->IsEmpty(record)) continue;
    if (member.empty == Empty::kNull && member.codec->IsEmpty(record)) {
      out.push_back(Member{std::string(member.key), Value()});
      continue;
    }
    VORN_ASSIGN_OR_RETURN(Value written, member.codec->Write(record), "");
    // This rule looks at the written value, so it can only be applied after the write.
    if (member.empty == Empty::kOmitBlank && IsBlank(written)) continue;
    out.push_back(Member{std::string(member.key), std::move(written)});
  }
  return Value(std::move(out));
}

// Null leaves the record untouched. Members are read in document order, so a repeated key is read
// again over the earlier result, and a failure leaves the members before it already set.
Status RecordTable::Read(const Value& value, void* record, DecodeContext& at) const {
  if (value.is_null()) return Ok();
  const json::Object* members = value.IfObject();
  // The context still describes the enclosing member here, so the error names the place where this
  // record was expected.
  if (members == nullptr) return Fail(WrongKindAt(value, at, go_type_));
  const std::string_view outer = at.record;
  for (const Member& member : *members) {
    const std::size_t index = Match(member.key);
    if (index == kNone) {
      if (unknown_ == UnknownMembers::kRefuse || at.refuse_unknown) {
        return Fail(UnknownField(member.key));
      }
      continue;
    }
    const MemberSpec& spec = members_[index];
    // The record name is replaced at each level while the keys add up. If member "a" of Outer is
    // read through the table of Inner, an error at its "b" is reported as "Inner.a.b". Both are
    // put back before the next member.
    at.record = ShortName(go_type_);
    at.keys.push_back(spec.key);
    VORN_TRY(spec.codec->Read(member.value, record, at), "");
    at.keys.pop_back();
    at.record = outer;
  }
  return Ok();
}

// A parsed Value does not give back the exact source text, so raw members are filled a second time
// from the text itself. That pass is skipped when the document is not an object or the table has
// no raw member.
Status RecordTable::ReadText(std::string_view text, void* record) const {
  VORN_ASSIGN_OR_RETURN(const Value value, Unmarshal(text), "");
  DecodeContext at;
  VORN_TRY(Read(value, record, at), "");
  if (!value.is_object()) return Ok();
  bool has_raw = false;
  for (const MemberSpec& member : members_) has_raw = has_raw || member.codec->IsRaw();
  if (!has_raw) return Ok();
  // The members again, in document order as Read took them, now with their exact texts: the
  // last one a raw member takes is the one it keeps.
  VORN_ASSIGN_OR_RETURN(const std::vector<RawMember> members, SplitObject(text), "");
  for (const RawMember& member : members) {
    // The same lookup as in Read, so a text goes to the member that took the value.
    const std::size_t index = Match(member.key);
    if (index == kNone || !members_[index].codec->IsRaw()) continue;
    members_[index].codec->SetRawText(record, member.value);
  }
  return Ok();
}

// Empty text is written as null; other text must parse, and a syntax error is reported with its
// reason only.
Expected<Value> WriteRaw(const RawMessage& raw) {
  if (raw.text.empty()) return Value();
  Expected<Value> value = Value::FromRawText(raw.text);
  if (!value) {
    const SyntaxError* syntax = value.error().As<SyntaxError>();
    return Fail(Error("json: error calling MarshalJSON for type json.RawMessage: " +
                          (syntax != nullptr ? syntax->reason() : value.error().message()),
                      ErrorCode::kInvalidArgument));
  }
  return value;
}

// Stores a compact rewriting, without the source's spacing; ReadText later puts the exact text in
// its place.
void ReadRaw(const Value& value, RawMessage& out) {
  out.text = WriteCompact(value, HtmlEscaping::kRaw);
}

Value WriteBytes(const Bytes& bytes) {
  // Nil counts only when there are no bytes: nil gives null, while empty but not nil gives an
  // empty string.
  if (bytes.data.empty() && bytes.nil) return Value();
  return Value(crypto::Base64(bytes.data));
}

Status ReadBytes(const Value& value, Bytes& out, const DecodeContext& at) {
  if (value.is_null()) {
    out = Bytes{};
    return Ok();
  }
  if (const Array* numbers = value.IfArray(); numbers != nullptr) {
    // Go reads a list of numbers into a []byte too, each as a uint8.
    const Codec<std::uint8_t, NoLink> element{NoLink{}};
    // The element codec takes a context it may change, and `at` is const, so it gets a copy.
    DecodeContext here = at;
    std::string data;
    for (const Value& number : *numbers) {
      std::uint8_t byte = 0;
      VORN_TRY(element.Read(number, byte, here), "");
      data.push_back(static_cast<char>(byte));
    }
    // Assigned only once every number has been read, so a bad element leaves `out` as it was. The
    // list [72, 105] gives the bytes "Hi".
    out = Bytes{.data = std::move(data), .nil = false};
    return Ok();
  }
  const std::optional<std::string_view> text = value.IfString();
  if (!text) return Fail(WrongKindAt(value, at, "[]uint8"));
  VORN_ASSIGN_OR_RETURN(out.data, crypto::Base64Decode(*text, crypto::Base64Form::kStd), "");
  out.nil = false;
  return Ok();
}

// The readable member of exactly `key`, else the first whose key matches it without regard to
// case; kNone when there is none.
std::size_t RecordTable::Match(std::string_view key) const {
  // The exact pass covers the whole table before case is ignored. With members "ID" and "id" in
  // that order, the key "id" takes the second one.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].readable && members_[i].key == key) return i;
  }
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].readable && KeyMatchesFold(key, members_[i].key)) return i;
  }
  return kNone;
}

std::vector<gotemplate::FieldInfo> RecordTable::GoFields() const {
  std::vector<gotemplate::FieldInfo> fields;
  for (const MemberSpec& member : members_) {
    if (!member.go_visible) continue;
    fields.push_back(gotemplate::FieldInfo{
        member.go_name.empty() ? DefaultGoName(member.key) : std::string(member.go_name),
        [codec = member.codec](const void* record, const gotemplate::Owner& owner) {
          return codec->GoValue(record, owner);
        }});
  }
  return fields;
}

// Throws unconditionally; whether the type's members can fail is for the caller to find out.
void FallibleWrite(std::string_view go_type) {
  throw Panic("json: the members of " + std::string(go_type) +
              " can fail to be written: use TryWrite");
}

Expected<Value> WriteTime(const gosem::Time& t) {
  const int64_t year = gosem::CivilOf(t).year;
  // RFC 3339 has four digits for the year, so 9999 is written and 10000 refused.
  if (year < 0 || year >= 10000) {
    return Fail("Time.MarshalJSON: year outside of range [0,9999]", ErrorCode::kOutOfRange);
  }
  return Value(gosem::FormatRfc3339(t));
}

Status ReadTime(const Value& value, gosem::Time& out, const DecodeContext& at) {
  // Null keeps the time already in `out`, unlike ReadBytes, which resets its target.
  if (value.is_null()) return Ok();
  const std::optional<std::string_view> text = value.IfString();
  if (!text) return Fail(WrongKindAt(value, at, "time.Time"));
  VORN_ASSIGN_OR_RETURN(out, gosem::ParseRfc3339(*text), "");
  return Ok();
}

Error WrongKindAt(const Value& got, const DecodeContext& at, std::string_view go_type) {
  return CannotUnmarshal(KindName(got.kind()), go_type, at.record, JoinKeys(at));
}

// The message quotes the number as the document has it, as in "number 300" for a uint8.
Error NumberAt(const Value& number, const DecodeContext& at, std::string_view go_type) {
  return CannotUnmarshal("number " + std::string(number.IfNumber().value_or("")), go_type,
                         at.record, JoinKeys(at));
}

// Checks the numbers before converting, so that the error is about the first bad one in document
// order and carries the caller's record and key path. DecodedAny alone would sort the keys first
// and give neither.
Expected<Value> ReadAny(const Value& value, const DecodeContext& at) {
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* current = pending.back();
    pending.pop_back();
    if (current->is_number()) {
      if (!current->AsDouble()) return Fail(NumberAt(*current, at, "float64"));
    } else if (const Array* elements = current->IfArray()) {
      // Pushed in reverse because the stack hands back the last one first: [1,[2],3] is visited as
      // 1, 2, 3.
      for (auto it = elements->rbegin(); it != elements->rend(); ++it) pending.push_back(&*it);
    } else if (const json::Object* members = current->IfObject()) {
      for (auto it = members->rbegin(); it != members->rend(); ++it) {
        pending.push_back(&it->value);
      }
    }
  }
  return DecodedAny(value);
}

bool IsBlank(const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return !*value.IfBool();
    case Kind::kNumber:
      // Compares the text, not the amount: "0" is blank, "0.0" is not.
      return *value.IfNumber() == "0";
    case Kind::kString:
      return value.IfString()->empty();
    case Kind::kArray:
      return value.IfArray()->empty();
    case Kind::kObject:
      return value.IfObject()->empty();
    case Kind::kRaw:
      return false;  // a raw member with no text is null
  }
  return false;
}

// Only a leading ASCII letter is raised, so "podIP" gives "PodIP" and "_x" stays as it is.
std::string DefaultGoName(std::string_view key) {
  std::string name(key);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') {
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
  }
  return name;
}

}  // namespace detail
}  // namespace vorn::json
