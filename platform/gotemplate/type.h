#pragma once
// The Go types of template values: the kinds templates see, the type descriptors that name a
// type as %T prints it ("int64", "[]string", "*model.Entity") and give access to the parts of
// composite values, the descriptions of record types (fields and methods) and the signatures of
// callable functions.
//
// Descriptors are immutable and compared by address; those of C++ types are made by TypeOf<T>()
// (binding.h), those of records built once, on first use, from their binding (like RTTI), and
// may be shared by every thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gotemplate {

/// Go's reflect kinds, as far as templates see them.
enum class Kind : std::uint8_t {
  kInvalid,
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kString,
  kSlice,
  kMap,
  kStruct,
  kPointer,
  kFunc,
  kInterface,
};

/// Go's name of the kind (reflect.Kind.String()): "invalid", "int", "slice", "ptr", ...
std::string_view KindName(Kind kind);

constexpr bool IsSignedKind(Kind k) { return k >= Kind::kInt && k <= Kind::kInt64; }
constexpr bool IsUnsignedKind(Kind k) { return k >= Kind::kUint && k <= Kind::kUintptr; }
constexpr bool IsIntegerKind(Kind k) { return IsSignedKind(k) || IsUnsignedKind(k); }
constexpr bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

class Value;
struct MapEntry;
struct RecordInfo;

/// Keeps the storage behind a borrowed view alive; empty for data the caller keeps alive.
using Owner = std::shared_ptr<const void>;

/// Element access of a slice type over its C++ container.
struct SliceOps {
  std::size_t (*len)(const void* object);
  Value (*index)(const void* object, std::size_t i, const Owner& owner);
  /// A new slice of the same type holding elements [begin, end).
  Value (*slice)(const void* object, std::size_t begin, std::size_t end);
};

/// Entry access of a map type over its C++ container.
struct MapOps {
  std::size_t (*len)(const void* object);
  /// The element stored under `key`, which has the map's key type; nullopt when absent.
  std::optional<Value> (*find)(const void* object, const Value& key, const Owner& owner);
  /// Every entry, ordered by key as Go orders map keys (numbers by value, strings by bytes).
  void (*entries)(const void* object, const Owner& owner, std::vector<MapEntry>& out);
};

/// A Go type: its kind, its name and, for composite kinds, its parts and operations.
/// Descriptors are made by TypeOf<T>() and compared by address.
struct Type {
  Kind kind;
  const char* name;                    // basic types; nullptr for composite ones
  const Type* (*elem)();               // slice, map and pointer element type
  const Type* (*key)();                // map key type
  const SliceOps* slice_ops;
  const MapOps* map_ops;
  const RecordInfo* (*record)();       // struct types
  Value (*zero)();                     // struct types: a zero-valued object

  /// The type as Go's reflect.Type.String() writes it ("[]interface {}", "*main.Item").
  std::string Name() const;
  /// Go's zero value of the type (a nil interface for interface{}).
  Value Zero() const;
  /// Whether an untyped nil can stand for a value of this type.
  bool CanBeNil() const;
};

namespace detail {
extern const Type kBasicTypes[];
extern const Type kFuncType;
}  // namespace detail

/// The descriptor of a basic kind (bool, integers, floats, string) or of interface{}.
inline const Type* BasicType(Kind kind) { return &detail::kBasicTypes[static_cast<int>(kind)]; }
/// The descriptor of interface{}, the type of Value slots.
inline const Type* InterfaceType() { return BasicType(Kind::kInterface); }
/// The descriptor shared by every function value.
inline const Type* FuncType() { return &detail::kFuncType; }

/// How a function or method is called: its parameter types and whether the last one takes any
/// number of arguments. A parameter of InterfaceType() accepts every value.
struct Signature {
  std::vector<const Type*> params;  // for a variadic function the last entry is the element type
  bool variadic = false;
  const Type* result = nullptr;     // nullptr: interface{}
  bool returns_error = false;

  /// The function type as %T writes it: "func(string, ...int) (bool, error)".
  std::string Name() const;
};

/// One field of a bound record.
struct FieldInfo {
  std::string name;
  std::function<Value(const void* object, const Owner& owner)> get;
  /// Go's embedded field: a record named by its type's own name, whose fields the outer
  /// record promotes (RecordInfo::promoted).
  bool embedded = false;
};

/// One method of a bound record.
struct MethodInfo {
  std::string name;
  Signature signature;
  std::function<Expected<Value>(const void* object, const Owner& owner, std::span<const Value> args)>
      call;
};

/// The fields (in declaration order) and methods of a bound record type.
struct RecordInfo {
  std::string name;  // Go's qualified type name, such as "model.Entity"
  /// The Go package that defines the type: an import path, or for the tool's own records
  /// their directory in its source tree ("scripts/viewdocument", "app/typecontract"), which
  /// a writer of Go source places below the module it belongs to; empty when the binding
  /// names none.
  std::string package;
  std::vector<FieldInfo> fields;
  /// The fields of embedded records, read through them (Go's promoted fields): templates
  /// find them by name as fields of this record, but they are not among its `fields`.
  std::vector<FieldInfo> promoted;
  std::vector<MethodInfo> methods;
  /// The record's own JSON text, when its binding names one (Binding::Json): what a writer of
  /// JSON from template values writes for the record instead of its fields.
  std::function<Expected<std::string>(const void* object)> json;

  /// A field of the record, or else a promoted one, by name.
  const FieldInfo* FindField(std::string_view field_name) const;
  const MethodInfo* FindMethod(std::string_view method_name) const;
};

}  // namespace vorn::gotemplate
