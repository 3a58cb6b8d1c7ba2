/*
 * Orders and equates template values in two stages: interfaces are unwrapped and operands sorted
 * into a few basic kinds, then compared by the accessor for that kind. Mixed signed and unsigned
 * integers get their own branch, and other mixtures are errors unless equality meets a nil. Values
 * outside the basic kinds support equality only, through a recursive walk over struct fields.
 * Less-or-equal is built from the other two operations, so a change to either shows there as well.
 * Failures come back as error results, which each caller must test before reading the bool.
 */
#include "platform/gotemplate/comparison.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gotemplate/exec_internal.h"

namespace vorn::gotemplate::internal {
namespace {

enum class BasicKind { kInvalid, kBool, kInt, kFloat, kString, kUint };

// kInvalid here means "not a basic kind", which covers structs, pointers, slices and maps as well
// as nil. Callers that care about nil must test Kind::kInvalid separately.
BasicKind BasicKindOf(const Value& v) {
  const Kind k = v.kind();
  if (k == Kind::kBool) return BasicKind::kBool;
  if (IsSignedKind(k)) return BasicKind::kInt;
  if (IsUnsignedKind(k)) return BasicKind::kUint;
  if (IsFloatKind(k)) return BasicKind::kFloat;
  if (k == Kind::kString) return BasicKind::kString;
  return BasicKind::kInvalid;
}

constexpr std::string_view kBadComparisonType = "invalid type for comparison";
constexpr std::string_view kBadComparison = "incompatible types for comparison";

bool IsNilValue(const Value& v) { return v.kind() == Kind::kInvalid || v.IsNil(); }

// Whether values of this dynamic type can be compared with ==; fields of structs included.
bool Comparable(const Value& v) {
  switch (v.kind()) {
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kFunc:
      return false;
    case Kind::kStruct: {
      for (const FieldInfo& f : v.record()->fields) {
        const Value field = f.get(v.object(), v.owner());
        // An interface field is passed over because its dynamic type can differ from value to
        // value; EqualValues checks what it holds when it reaches that field.
        if (!field.is_interface() && !Comparable(field)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// Go's == on two values of one dynamic type.
Expected<bool> EqualValues(const Value& a, const Value& b) {
  // Differing types make the values unequal rather than an error. Past this line both sides share
  // a type, so testing or switching on `a` alone is enough.
  if (a.type() != b.type()) return false;
  switch (BasicKindOf(a)) {
    case BasicKind::kBool: return a.AsBool() == b.AsBool();
    case BasicKind::kInt: return a.AsInt() == b.AsInt();
    case BasicKind::kUint: return a.AsUint() == b.AsUint();
    case BasicKind::kFloat: return a.AsFloat() == b.AsFloat();
    case BasicKind::kString: return a.AsString() == b.AsString();
    case BasicKind::kInvalid: break;
  }
  switch (a.kind()) {
    case Kind::kInvalid: return true;
    case Kind::kPointer: return a.object() == b.object();
    case Kind::kStruct: {
      for (const FieldInfo& f : a.record()->fields) {
        // Unwrapping lets interface fields compare by what they hold; two empty ones both become
        // kInvalid and count as equal.
        const Value fa = f.get(a.object(), a.owner()).Concrete();
        const Value fb = f.get(b.object(), b.owner()).Concrete();
        if (fa.kind() != Kind::kInvalid && !Comparable(fa)) {
          return CallError("runtime error: comparing uncomparable type " + fa.TypeName());
        }
        Expected<bool> eq = EqualValues(fa, fb);
        // The first unequal field or error ends the walk, so an uncomparable value held in a later
        // interface field goes unreported once an earlier field differs.
        if (!eq || !*eq) return eq;
      }
      return true;
    }
    default:
      return CallError("runtime error: comparing uncomparable type " + a.TypeName());
  }
}

}  // namespace

// Arguments are tried from left to right and the first match returns. With 1 as `raw1`, the list
// (1, "a") gives true without looking at "a", while ("a", 1) fails on "a".
Expected<bool> Eq(const Value& raw1, std::span<const Value> rest) {
  const Value arg1 = IndirectInterface(raw1);
  if (rest.empty()) return CallError("missing argument for comparison");
  const BasicKind k1 = BasicKindOf(arg1);
  for (const Value& raw : rest) {
    const Value arg = IndirectInterface(raw);
    const BasicKind k2 = BasicKindOf(arg);
    bool truth = false;
    if (k1 != k2) {
      // Integers compare by value whatever their signedness.
      if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
        // The sign test must come first: -1 cast to uint64 is 18446744073709551615 and would equal
        // that unsigned value.
        truth = arg1.AsInt() >= 0 && static_cast<std::uint64_t>(arg1.AsInt()) == arg.AsUint();
      } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
        truth = arg.AsInt() >= 0 && arg1.AsUint() == static_cast<std::uint64_t>(arg.AsInt());
      } else if (arg1.kind() != Kind::kInvalid && arg.kind() != Kind::kInvalid) {
        // Reached only when neither side is nil. A nil against a basic value such as 3 is simply
        // unequal, and the loop goes on.
        return CallError(std::string(kBadComparison));
      }
    } else {
      switch (k1) {
        case BasicKind::kBool: truth = arg1.AsBool() == arg.AsBool(); break;
        case BasicKind::kFloat: truth = arg1.AsFloat() == arg.AsFloat(); break;
        case BasicKind::kInt: truth = arg1.AsInt() == arg.AsInt(); break;
        case BasicKind::kString: truth = arg1.AsString() == arg.AsString(); break;
        case BasicKind::kUint: truth = arg1.AsUint() == arg.AsUint(); break;
        case BasicKind::kInvalid: {
          const bool same_kind = arg1.kind() == arg.kind() || arg1.kind() == Kind::kInvalid ||
                                 arg.kind() == Kind::kInvalid;
          if (!same_kind) {
            return CallError("non-comparable types " + SprintfOne("%s", arg1) + ": " +
                             arg1.TypeName() + ", " + arg.TypeName() + ": " + SprintfOne("%v", arg));
          }
          // Nil is settled before Comparable runs, so a nil slice or map can be tested against nil
          // although two non-nil slices are an error.
          if (IsNilValue(arg1) || IsNilValue(arg)) {
            truth = IsNilValue(arg) == IsNilValue(arg1);
          } else {
            if (!Comparable(arg)) {
              return CallError("non-comparable type " + SprintfOne("%s", arg) + ": " + arg.TypeName());
            }
            Expected<bool> eq = EqualValues(arg1, arg);
            if (!eq) return eq;
            truth = *eq;
          }
          break;
        }
      }
    }
    if (truth) return true;
  }
  return false;
}

Expected<bool> Lt(const Value& raw1, const Value& raw2) {
  const Value arg1 = IndirectInterface(raw1);
  const BasicKind k1 = BasicKindOf(arg1);
  if (k1 == BasicKind::kInvalid) return CallError(std::string(kBadComparisonType));
  const Value arg2 = IndirectInterface(raw2);
  const BasicKind k2 = BasicKindOf(arg2);
  if (k2 == BasicKind::kInvalid) return CallError(std::string(kBadComparisonType));
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint) {
      // A negative left side is below every unsigned value, so -1 < 0u is true here without the
      // cast, which would make -1 huge.
      return arg1.AsInt() < 0 || static_cast<std::uint64_t>(arg1.AsInt()) < arg2.AsUint();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      return arg2.AsInt() >= 0 && arg1.AsUint() < static_cast<std::uint64_t>(arg2.AsInt());
    }
    return CallError(std::string(kBadComparison));
  }
  switch (k1) {
    // Two bools fail here, whereas a bool against an int has already failed above with the
    // incompatible types message.
    case BasicKind::kBool: return CallError(std::string(kBadComparisonType));
    case BasicKind::kFloat: return arg1.AsFloat() < arg2.AsFloat();
    case BasicKind::kInt: return arg1.AsInt() < arg2.AsInt();
    case BasicKind::kString: return arg1.AsString() < arg2.AsString();
    // Only kUint gets here, since kInvalid was rejected before the switch.
    default: return arg1.AsUint() < arg2.AsUint();
  }
}

Expected<bool> Le(const Value& a, const Value& b) {
  Expected<bool> less = Lt(a, b);
  // Returns early on an error as well as on true, so Eq sees only operands that Lt accepted. A NaN
  // operand makes both tests false, so this is not the same as negating a greater-than.
  if (!less || *less) return less;
  const Value rest[] = {b};
  return Eq(a, rest);
}

}  // namespace vorn::gotemplate::internal
