#pragma once
// What the executor, the built-in functions and the comparisons share: following interfaces and
// pointers as Go's reflect does, truth, assignability, call errors and the calling of template
// functions. Internal to the template engine.

#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/gotemplate/type.h"
#include "platform/gotemplate/value.h"

namespace vorn::gotemplate::internal {

struct Indirected {
  Value value;
  bool is_nil;
};

/// Follows interfaces and pointers; stops at a nil one (Go's indirect).
inline Indirected Indirect(Value v) {
  for (;;) {
    if (v.is_interface()) {
      if (v.kind() == Kind::kInvalid) return {v, true};
      v = v.Concrete();
      continue;
    }
    if (v.kind() == Kind::kPointer) {
      if (v.IsNil()) return {v, true};
      v = v.Elem();
      continue;
    }
    return {v, false};
  }
}

/// The value held by an interface, or the value itself (Go's indirectInterface).
inline Value IndirectInterface(const Value& v) { return v.is_interface() ? v.Concrete() : v; }

/// Go's truth of a value: non-zero numbers, non-empty strings, slices and maps, non-nil
/// pointers and functions, every struct.
inline bool IsTrue(const Value& v) {
  const Kind k = v.kind();
  switch (k) {
    case Kind::kInvalid: return false;
    case Kind::kBool: return v.AsBool();
    case Kind::kString:
    case Kind::kSlice:
    case Kind::kMap: return v.Len() > 0;
    case Kind::kPointer:
    case Kind::kFunc: return !v.IsNil();
    case Kind::kStruct: return true;
    case Kind::kFloat32:
    case Kind::kFloat64: return v.AsFloat() != 0;
    default:
      return IsSignedKind(k) ? v.AsInt() != 0 : v.AsUint() != 0;
  }
}

/// The truth of the value an interface holds.
inline bool Truth(const Value& v) { return IsTrue(IndirectInterface(v)); }

/// Whether `v` may be passed as a `t` unchanged (nullptr and interface{} take every value).
inline bool Assignable(const Value& v, const Type* t) {
  if (t == nullptr || t->kind == Kind::kInterface) return true;
  return !v.is_interface() && v.type() == t;
}

/// The failure of a function call, reported as "error calling NAME: MESSAGE".
inline std::unexpected<Error> CallError(std::string message) { return Fail(std::move(message)); }

/// fmt.Sprintf(format, v).
std::string SprintfOne(std::string_view format, const Value& v);

/// Calls the template function `f` on `argv`, which it sees as Go passes them: interface
/// arguments are the values they hold. A vorn::Panic or other exception the function throws
/// fails the call, as Go's template engine recovers panics.
[[nodiscard]] Expected<Value> CallFunction(const Function& f, std::span<Value> argv);

}  // namespace vorn::gotemplate::internal
