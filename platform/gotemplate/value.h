#pragma once
// The values templates execute on. A Value has one of Go's kinds (bool, the sized integers,
// floats, string, slice, map, struct, pointer, func) and a Type that names it as Go would
// (type.h). Scalars and strings are held directly; slices, maps and structs are views of plain
// C++ objects (std::vector, std::map, bound structs), borrowed or shared, never copied. A
// Function is a callable template function with its Go signature.
//
// The member templates that take C++ objects and callables (Value::Borrow, Ref, Own, Pointer
// and As; Function::Of and Nil) map C++ types onto Go's, so they are defined with that mapping
// in binding.h: a file that calls them includes binding.h (template.h does).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/gotemplate/type.h"

namespace vorn::gotemplate {

class Function;

/// Go's []interface{}: what JSON arrays and template-made lists become.
using ValueList = std::vector<Value>;
/// Go's map[string]interface{}: what JSON objects and template-made dictionaries become.
using ValueMap = std::map<std::string, Value, std::less<>>;

/// A template value. Copying is cheap: scalars and string views are held inline, containers
/// and records by pointer plus an optional shared owner.
class Value {
 public:
  /// The invalid value: Go's untyped nil.
  Value() = default;

  static Value Bool(bool v);
  /// A Go int.
  static Value Int(std::int64_t v);
  /// A signed integer of kind kInt..kInt64, truncated to that kind's width as Go converts.
  static Value SizedInt(Kind kind, std::int64_t v);
  /// An unsigned integer of kind kUint..kUintptr, truncated to that kind's width.
  static Value Uint(std::uint64_t v, Kind kind = Kind::kUint);
  static Value Float(double v);
  static Value Float32(float v);
  /// A string that owns its bytes.
  static Value String(std::string v);
  /// A string viewing bytes kept alive by `owner` (or by the caller, for an empty owner).
  static Value StringView(std::string_view v, Owner owner = {});
  /// A string of a named string type (kind kString, its own name, such as Go's json.Number):
  /// printed and compared as a string, but passed only where that type is expected.
  static Value NamedString(const Type* type, std::string v);
  /// A []interface{} owning its elements.
  static Value List(ValueList items);
  /// A map[string]interface{} owning its entries; functions may change it (MutableMap).
  static Value Map(ValueMap entries);
  static Value Func(Function f);
  /// An interface slot holding nil (Go's nil interface{}, as found in a []interface{}).
  static Value NilInterface();

  /// A view of `object`, which must outlive every use of the value and of values read from it.
  template <class T>
  static Value Borrow(const T& object);
  template <class T>
  static Value Borrow(const T&& object) = delete;  // a temporary dies before the view is used
  /// A view of `object` that keeps it alive.
  template <class T>
  static Value Ref(std::shared_ptr<const T> object);
  /// A value that owns `object`.
  template <class T>
  static Value Own(T object);
  /// A Go pointer (*T) to a bound record; nil when `object` is null.
  template <class T>
  static Value Pointer(std::shared_ptr<const T> object);
  /// A value of `type` viewing the C++ object `object` (of the type the descriptor was made for).
  static Value Object(const Type* type, const void* object, Owner owner);

  /// False only for Go's untyped nil; a nil interface, pointer or slice is valid.
  bool IsValid() const { return type_ != nullptr || (flags_ & kInterfaceFlag) != 0; }
  /// The dynamic kind; kInvalid for untyped nil and for a nil interface.
  Kind kind() const { return type_ == nullptr ? Kind::kInvalid : type_->kind; }
  /// The dynamic type; nullptr for untyped nil and for a nil interface.
  const Type* type() const { return type_; }
  /// Whether the value was read from an interface{} slot (Go's reflect kind Interface).
  bool is_interface() const { return (flags_ & kInterfaceFlag) != 0; }
  /// The value without its interface wrapper: a nil interface becomes untyped nil.
  Value Concrete() const;
  /// The value as read through an interface{} slot.
  Value AsInterface() const;
  /// Nil pointer, slice, map or function; a nil interface; untyped nil.
  bool IsNil() const;
  /// The Go name of the dynamic type ("<nil>" for nil), with functions written by signature.
  std::string TypeName() const;

  bool AsBool() const { return payload_.b; }
  std::int64_t AsInt() const { return payload_.i; }
  std::uint64_t AsUint() const { return payload_.u; }
  double AsFloat() const { return payload_.f; }
  std::string_view AsString() const { return {payload_.s.data, payload_.s.size}; }
  /// The C++ object behind a slice, map, struct, pointer or function value.
  const void* object() const { return payload_.p; }
  const Owner& owner() const { return owner_; }

  /// Bytes of a string, elements of a slice, entries of a map.
  std::size_t Len() const;
  /// Element `i` (< Len()) of a slice.
  Value Index(std::size_t i) const;
  /// The element of a map stored under `key` (of the map's key type); nullopt when absent.
  std::optional<Value> MapFind(const Value& key) const;
  /// The entries of a map in Go's key order.
  std::vector<MapEntry> MapEntries() const;
  /// The record a non-nil pointer points to.
  Value Elem() const;
  /// The record description of a struct value.
  const RecordInfo* record() const { return type_->record(); }
  /// The function of a func value (an empty Function for a nil one).
  Function AsFunction() const;
  /// The C++ object when the value's type is TypeOf<T>(), else nullptr.
  template <class T>
  const T* As() const;
  /// The map of a value made by Value::Map, for functions that change maps in place; nullptr
  /// for any other value.
  ValueMap* MutableMap() const;

 private:
  static constexpr std::uint8_t kInterfaceFlag = 1;
  static constexpr std::uint8_t kMutableFlag = 2;
  struct Bytes {
    const char* data;
    std::size_t size;
  };
  union Payload {
    std::uint64_t u;
    std::int64_t i;
    double f;
    bool b;
    Bytes s;
    const void* p;
  };

  const Type* type_ = nullptr;
  Payload payload_ = {.s = {nullptr, 0}};
  Owner owner_;
  std::uint8_t flags_ = 0;
};

struct MapEntry {
  Value key;
  Value value;
};

/// A callable template function: its signature and its body. The template engine checks and
/// converts arguments against the signature as Go does before the body runs, so a body sees
/// exactly one value per parameter (for a variadic function, any number for the last one).
/// A body fails by returning an error, which stops the execution ("error calling NAME: ...");
/// a vorn::Panic it throws is reported the same way.
class Function {
 public:
  using Body = std::function<Expected<Value>(std::span<const Value> args)>;

  /// The nil function, of no particular signature.
  Function() = default;
  Function(Signature signature, Body body);
  /// A function over a C++ callable; its signature is deduced from the parameter types (see
  /// detail::Arg<T> in binding.h) and its result converted to a Value (an Expected<T> result
  /// may fail).
  template <class F>
  static Function Of(F f);
  /// The nil function of the signature a callable of type F would have (`Nil<int(int)>()`),
  /// as Go's nil `func(int) int`: %T names the signature and `call` checks its arguments
  /// against it before failing on the nil function.
  template <class F>
  static Function Nil();

  /// False for a nil function, with or without a signature.
  explicit operator bool() const { return impl_ != nullptr && impl_->body != nullptr; }
  /// Whether signature() may be called: true for every function but the untyped nil one.
  bool has_signature() const { return impl_ != nullptr; }
  const Signature& signature() const { return impl_->signature; }
  /// Runs the body on `args` without checking them.
  [[nodiscard]] Expected<Value> Call(std::span<const Value> args) const { return impl_->body(args); }

 private:
  friend class Value;
  struct Impl {
    Signature signature;
    Body body;
  };
  explicit Function(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

/// Functions by name, as given to Template::Funcs.
using FuncMap = std::map<std::string, Function, std::less<>>;

}  // namespace vorn::gotemplate
