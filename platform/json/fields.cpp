#include "platform/json/fields.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"

namespace vorn::json {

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
      VORN_ASSIGN_OR_RETURN(*current, Value::FromDouble(*number), "");
    } else if (Array* elements = current->IfArray()) {
      for (Value& element : *elements) pending.push_back(&element);
    } else if (json::Object* members = current->IfObject()) {
      for (Member& member : *members) pending.push_back(&member.value);
    }
  }
  return value;
}

Value CanonicalAny(const Value& value) {
  Expected<Value> decoded = DecodedAny(value);
  if (decoded) return std::move(*decoded);
  Value sorted = value;
  sorted.SortKeysDeep();
  return sorted;
}

namespace detail {
namespace {

std::string JoinKeys(const DecodeContext& at) {
  std::string keys;
  for (const std::string_view key : at.keys) {
    if (!keys.empty()) keys.push_back('.');
    keys.append(key);
  }
  return keys;
}

}  // namespace

Error WrongKindAt(const Value& got, const DecodeContext& at, std::string_view go_type) {
  return CannotUnmarshal(KindName(got.kind()), go_type, at.record, JoinKeys(at));
}

Error NumberAt(const Value& number, const DecodeContext& at, std::string_view go_type) {
  return CannotUnmarshal("number " + std::string(number.IfNumber().value_or("")), go_type,
                         at.record, JoinKeys(at));
}

Expected<Value> ReadAny(const Value& value, const DecodeContext& at) {
  std::vector<const Value*> pending{&value};
  while (!pending.empty()) {
    const Value* current = pending.back();
    pending.pop_back();
    if (current->is_number()) {
      if (!current->AsDouble()) return Fail(NumberAt(*current, at, "float64"));
    } else if (const Array* elements = current->IfArray()) {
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
      return *value.IfNumber() == "0";
    case Kind::kString:
      return value.IfString()->empty();
    case Kind::kArray:
      return value.IfArray()->empty();
    case Kind::kObject:
      return value.IfObject()->empty();
  }
  return false;
}

std::string DefaultGoName(std::string_view key) {
  std::string name(key);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

}  // namespace detail
}  // namespace vorn::json
