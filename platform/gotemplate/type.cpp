/*
 * Backs the type descriptors with their static tables and turns them into names, zero values and
 * lookups. A composite descriptor leads to its parts through function pointers, so naming a type
 * recurses through element and key descriptors until it meets one with a fixed name, a record or a
 * function. Zero values keep the kind asked for, and nil slices, maps, pointers and functions also
 * carry their descriptor. Field and method lookups are linear scans that return pointers into the
 * record's own vectors.
 */
#include "platform/gotemplate/type.h"

#include "platform/gotemplate/value.h"

namespace vorn::gotemplate {
namespace detail {

// Indexed by Kind; the composite kinds have their own descriptors and only hold a place here.
constexpr Type kBasicTypes[] = {
    {Kind::kInvalid, "invalid", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kBool, "bool", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kInt, "int", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kInt8, "int8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kInt16, "int16", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kInt32, "int32", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kInt64, "int64", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kUint, "uint", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kUint8, "uint8", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kUint16, "uint16", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kUint32, "uint32", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kUint64, "uint64", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kUintptr, "uintptr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kFloat32, "float32", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kFloat64, "float64", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kString, "string", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kSlice, "slice", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kMap, "map", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kStruct, "struct", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kPointer, "ptr", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kFunc, "func", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {Kind::kInterface, "interface {}", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The null name sends Name() to its kFunc case, which gives "func()"; the table's kFunc entry
// would give plain "func".
constexpr Type kFuncType = {Kind::kFunc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace detail

std::string_view KindName(Kind kind) {
  // The table holds the type name "interface {}" for this kind, while the kind's own name has no
  // braces.
  if (kind == Kind::kInterface) return "interface";
  // The cast is an unchecked index, so the table must keep one entry per enumerator, in the order
  // of Kind.
  return detail::kBasicTypes[static_cast<int>(kind)].name;
}

std::string Type::Name() const {
  // A fixed name wins over the kind, so composite descriptors must leave it null to be spelled
  // from their parts. A map from string to slices of int becomes "map[" + "string" + "]" +
  // "[]int".
  if (name != nullptr) return name;
  switch (kind) {
    case Kind::kSlice:
      return "[]" + elem()->Name();
    case Kind::kMap:
      return "map[" + key()->Name() + "]" + elem()->Name();
    case Kind::kPointer:
      return "*" + elem()->Name();
    case Kind::kStruct:
      return record()->name;
    case Kind::kFunc:
      return "func()";
    default:
      return "invalid";
  }
}

Value Type::Zero() const {
  switch (kind) {
    case Kind::kBool:
      return Value::Bool(false);
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
      return Value::SizedInt(kind, 0);
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kUintptr:
      return Value::Uint(0, kind);
    case Kind::kFloat32:
      return Value::Float32(0);
    case Kind::kFloat64:
      return Value::Float(0);
    case Kind::kString:
      return Value::StringView("");
    case Kind::kInterface:
      return Value::NilInterface();
    case Kind::kStruct:
      // Only the binding can build an empty record; without a zero function the result is a
      // default-constructed Value.
      return zero != nullptr ? zero() : Value();
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kPointer:
    case Kind::kFunc:
      // Passing this descriptor with a null object keeps the nil typed, unlike the nil interface
      // above.
      return Value::Object(this, nullptr, Owner());
    case Kind::kInvalid:
      break;
  }
  return Value();
}

bool Type::CanBeNil() const {
  switch (kind) {
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kPointer:
    case Kind::kFunc:
    case Kind::kInterface:
      return true;
    default:
      return false;
  }
}

std::string Signature::Name() const {
  std::string out = "func(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ", ";
    // For a variadic function the last entry is already the element type, so only the dots are
    // added.
    if (variadic && i + 1 == params.size()) out += "...";
    out += params[i]->Name();
  }
  out += ')';
  // A null result stands for interface{}, so a signature with no parameters, result or error flag
  // reads "func() interface {}".
  const std::string result_name = result == nullptr ? "interface {}" : result->Name();
  if (returns_error) {
    out += " (" + result_name + ", error)";
  } else {
    out += " " + result_name;
  }
  return out;
}

const FieldInfo* RecordInfo::FindField(std::string_view field_name) const {
  for (const FieldInfo& f : fields) {
    if (f.name == field_name) return &f;
  }
  // Searched second, so a record's own field hides a promoted one of the same name; among promoted
  // duplicates the first listed wins.
  for (const FieldInfo& f : promoted) {
    if (f.name == field_name) return &f;
  }
  return nullptr;
}

// Names match exactly, case included; null means the record has no such method.
const MethodInfo* RecordInfo::FindMethod(std::string_view method_name) const {
  for (const MethodInfo& m : methods) {
    if (m.name == method_name) return &m;
  }
  return nullptr;
}

}  // namespace vorn::gotemplate
