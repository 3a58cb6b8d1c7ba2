/*
 * Runs the functions built into templates, such as index, slice, len, call, the comparisons,
 * printing and escaping, with Go's results and error texts. BuiltinIndex maps a name to its row in
 * kBuiltins, and CallBuiltin switches on a Builtin id and hands the arguments to a helper here or
 * to the comparison, printing and escaping code. The helpers unwrap interface values before they
 * look at a kind, and report bad arguments as Expected errors. CallBuiltin does not check how many
 * arguments it gets, so they must already fit the row's parameter list.
 */
#include "platform/gotemplate/builtins.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/gotemplate/comparison.h"
#include "platform/gotemplate/escapers.h"
#include "platform/gotemplate/exec_internal.h"
#include "platform/gotemplate/gofmt_printf.h"

namespace vorn::gotemplate::internal {
namespace {

// nullptr stands for Go's reflect.Value parameters, which take any value as it is.
const Type* const kOneValue[] = {nullptr};
// In a variadic row the last entry stands for the repeated parameter, so these two also describe
// index with one item and several indexes.
const Type* const kTwoValues[] = {nullptr, nullptr};
const Type* const kAnyValues[] = {&detail::kBasicTypes[static_cast<int>(Kind::kInterface)]};
// The string entry matters: CallBuiltin reads the format with AsString and does not check its
// kind.
const Type* const kFormatAndValues[] = {&detail::kBasicTypes[static_cast<int>(Kind::kString)],
                                        &detail::kBasicTypes[static_cast<int>(Kind::kInterface)]};

}  // namespace

// BuiltinIndex returns positions in this table, so moving a row changes the number for its name.
// Dispatch goes by the id in the row, not by its position.
constexpr BuiltinSpec kBuiltins[] = {
    {"and", Builtin::kAnd, kTwoValues, true},
    {"call", Builtin::kCall, kTwoValues, true},
    {"eq", Builtin::kEq, kTwoValues, true},
    {"ge", Builtin::kGe, kTwoValues, false},
    {"gt", Builtin::kGt, kTwoValues, false},
    {"html", Builtin::kHtml, kAnyValues, true},
    {"index", Builtin::kIndex, kTwoValues, true},
    {"js", Builtin::kJs, kAnyValues, true},
    {"le", Builtin::kLe, kTwoValues, false},
    {"len", Builtin::kLen, kOneValue, false},
    {"lt", Builtin::kLt, kTwoValues, false},
    {"ne", Builtin::kNe, kTwoValues, false},
    {"not", Builtin::kNot, kOneValue, false},
    {"or", Builtin::kOr, kTwoValues, true},
    {"print", Builtin::kPrint, kAnyValues, true},
    {"printf", Builtin::kPrintf, kFormatAndValues, true},
    {"println", Builtin::kPrintln, kAnyValues, true},
    {"slice", Builtin::kSlice, kTwoValues, true},
    {"urlquery", Builtin::kUrlquery, kAnyValues, true},
};

namespace {

// What Go's reflect reports when the function `call` is given is nil.
constexpr std::string_view kCallOfNilFunction = "reflect.Value.Call: call of nil function";

// Go's indexArg: an integer index within [0, cap]. An index still held in an interface{} is
// refused: index unwraps its indexes first, slice does not.
Expected<std::size_t> IndexArg(const Value& index, std::size_t cap) {
  std::int64_t x = 0;
  // Has to come before the kind checks: a nil interface also has kind kInvalid and would otherwise
  // get the message for a plain nil.
  if (index.is_interface()) {
    return CallError("cannot index slice/array with type interface {}");
  }
  if (IsSignedKind(index.kind())) {
    x = index.AsInt();
  } else if (IsUnsignedKind(index.kind())) {
    // An unsigned value above the int64 range turns negative here and is refused below; 2^64-1 is
    // reported as -1.
    x = static_cast<std::int64_t>(index.AsUint());
  } else if (index.kind() == Kind::kInvalid) {
    return CallError("cannot index slice/array with nil");
  } else {
    return CallError("cannot index slice/array with type " + index.TypeName());
  }
  // An index equal to cap passes, because it is a valid slice bound. BuiltinIndex rejects that
  // case itself.
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) {
    return CallError("index out of range: " + std::to_string(x));
  }
  return static_cast<std::size_t>(x);
}

// Both kinds must be integer kinds, which PrepareArg checks first. The value travels as 64 raw
// bits, so an int of -1 converted to uint64 becomes 2^64-1.
Value ConvertInteger(const Value& v, Kind to) {
  const std::int64_t bits = IsSignedKind(v.kind()) ? v.AsInt() : static_cast<std::int64_t>(v.AsUint());
  if (IsSignedKind(to)) return Value::SizedInt(to, bits);
  return Value::Uint(static_cast<std::uint64_t>(bits), to);
}

// Go's prepareArg: the value as an argument of type `type` (nil becomes a zero value, integer
// kinds convert into each other).
Expected<Value> PrepareArg(const Value& value, const Type* type) {
  if (value.kind() == Kind::kInvalid) {
    // With no type given, nil stays an empty Value. A type that can be nil yields its own zero,
    // and for others, such as an int map key, nil is an error.
    if (type != nullptr && !type->CanBeNil()) {
      return CallError("value is nil; should be of type " + type->Name());
    }
    return type == nullptr ? Value() : type->Zero();
  }
  // The lines after this dereference type, so they rely on Assignable accepting any value when
  // type is null.
  if (Assignable(value, type)) return value;
  if (IsIntegerKind(value.kind()) && IsIntegerKind(type->kind)) return ConvertInteger(value, type->kind);
  return CallError("value has type " + value.TypeName() + "; should be " + type->Name());
}

// Each index is applied to the result of the one before: indexes 1 and 0 on [[1 2] [3]] give [3]
// and then 3. Pointers are followed at every step, and with no index the unwrapped item itself is
// returned.
Expected<Value> BuiltinIndex(std::span<const Value> args) {
  Value item = IndirectInterface(args[0]);
  if (item.kind() == Kind::kInvalid) return CallError("index of untyped nil");
  for (const Value& raw_index : args.subspan(1)) {
    const Value index = IndirectInterface(raw_index);
    Indirected ind = Indirect(item);
    if (ind.is_nil) return CallError("index of nil pointer");
    item = ind.value;
    switch (item.kind()) {
      case Kind::kSlice:
      case Kind::kString: {
        Expected<std::size_t> x = IndexArg(index, item.Len());
        if (!x) return std::unexpected(x.error());
        // Catches the one value IndexArg lets through. On a slice of length 3, index 3 fails here
        // and index 4 fails in IndexArg, with different messages.
        if (*x == item.Len()) {
          return CallError(item.kind() == Kind::kString ? "reflect: string index out of range"
                                                        : "reflect: slice index out of range");
        }
        if (item.kind() == Kind::kString) {
          // Yields a byte, not a character. The unsigned char cast keeps bytes from 0x80 up in the
          // range 128 to 255 where plain char is signed.
          item = Value::Uint(static_cast<unsigned char>(item.AsString()[*x]), Kind::kUint8);
        } else {
          item = item.Index(*x);
        }
        break;
      }
      case Kind::kMap: {
        // The lookup needs a key of the map's own key type, so an int index is converted before it
        // is used on, say, an int32 key.
        Expected<Value> key = PrepareArg(index, item.type()->key());
        if (!key) return std::unexpected(key.error());
        std::optional<Value> found = item.MapFind(*key);
        // A missing key is not an error; it gives the zero of the element type, such as 0 for
        // int32.
        item = found ? std::move(*found) : item.type()->elem()->Zero();
        break;
      }
      default:
        return CallError("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

// Unlike index, this does not follow pointers, so a pointer to a slice ends in the default error.
Expected<Value> BuiltinSlice(std::span<const Value> args) {
  const Value item = IndirectInterface(args[0]);
  if (item.kind() == Kind::kInvalid) return CallError("slice of untyped nil");
  const std::span<const Value> indexes = args.subspan(1);
  if (indexes.size() > 3) return CallError("too many slice indexes: " + std::to_string(indexes.size()));
  std::size_t cap = 0;
  switch (item.kind()) {
    case Kind::kString:
      if (indexes.size() == 3) return CallError("cannot 3-index slice a string");
      cap = item.Len();
      break;
    case Kind::kSlice:
      cap = item.Len();  // slices here have no spare capacity
      break;
    default:
      return CallError("can't slice item of type " + item.TypeName());
  }
  // Defaults for indexes left out: start at 0, end at the length. One index of 1 on five elements
  // gives the range 1 to 5, end excluded. The third slot is read only when three indexes are
  // given.
  std::size_t idx[3] = {0, item.Len(), 0};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    Expected<std::size_t> x = IndexArg(indexes[i], cap);
    if (!x) return std::unexpected(x.error());
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return CallError("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third index is only checked for order; it is not passed on, and the result is the same as
  // with two.
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return CallError("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  if (item.kind() == Kind::kString) {
    // The result points into the item's characters, so it is given the same owner.
    return Value::StringView(item.AsString().substr(idx[0], idx[1] - idx[0]), item.owner());
  }
  if (item.object() == nullptr) return item;
  return item.type()->slice_ops->slice(item.object(), idx[0], idx[1]);
}

Expected<Value> BuiltinLen(const Value& arg) {
  const Indirected ind = Indirect(arg);
  if (ind.is_nil) return CallError("len of nil pointer");
  switch (ind.value.kind()) {
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kString:
      return Value::Int(static_cast<std::int64_t>(ind.value.Len()));
    case Kind::kInvalid:
      return CallError("reflect: call of reflect.Value.Type on zero Value");
    default:
      return CallError("len of type " + ind.value.TypeName());
  }
}

// Go's call: the function `args[0]` on the other arguments, checked against its signature
// as Go's reflect checks them.
Expected<Value> BuiltinCall(std::span<const Value> args) {
  const Value fn = IndirectInterface(args[0]);
  if (fn.kind() == Kind::kInvalid) return CallError("call of nil");
  if (fn.kind() != Kind::kFunc) return CallError("non-function of type " + fn.TypeName());
  const Function f = fn.AsFunction();
  // Must precede the call to signature(), as a function value may carry none.
  if (!f.has_signature()) return CallError(std::string(kCallOfNilFunction));
  const Signature& sig = f.signature();
  const std::span<const Value> call_args = args.subspan(1);
  const std::size_t num_in = sig.params.size();
  if (sig.variadic) {
    // The repeated parameter counts as one of params, so a variadic signature has at least one and
    // num_in - 1 does not wrap. A function of a separator and repeated parts needs at least 1
    // argument.
    if (call_args.size() < num_in - 1) {
      return CallError("wrong number of args: got " + std::to_string(call_args.size()) +
                       " want at least " + std::to_string(num_in - 1));
    }
  } else if (call_args.size() != num_in) {
    return CallError("wrong number of args: got " + std::to_string(call_args.size()) +
                     " want " + std::to_string(num_in));
  }
  std::vector<Value> prepared;
  prepared.reserve(call_args.size());
  for (std::size_t k = 0; k < call_args.size(); ++k) {
    // From the last parameter on, each argument is checked against that same entry. With two
    // parameters and three arguments, k = 0 uses the first entry, k = 1 and k = 2 the second.
    const Type* arg_type = (!sig.variadic || k < num_in - 1) ? sig.params[k] : sig.params[num_in - 1];
    Expected<Value> arg = PrepareArg(IndirectInterface(call_args[k]), arg_type);
    if (!arg) {
      // Puts the position, counted from 0 after the function itself, in front of the message and
      // keeps the first error as the cause.
      return std::unexpected(Error::WithCause(
          "arg " + std::to_string(k) + ": " + arg.error().message(), arg.error()));
    }
    prepared.push_back(std::move(*arg));
  }
  // A nil function of a known signature fails only once its arguments are checked.
  if (!f) return CallError(std::string(kCallOfNilFunction));
  Expected<Value> r = CallFunction(f, prepared);
  if (!r) return r;
  const Type* result = sig.result;
  // A result declared as an interface, or with no declared type, is marked as one again, because
  // code such as IndexArg treats an interface differently from the value in it.
  if (result == nullptr || result->kind == Kind::kInterface) return r->AsInterface();
  return r;
}

Expected<Value> BoolResult(const Expected<bool>& r) {
  if (!r) return std::unexpected(r.error());
  return Value::Bool(*r);
}

}  // namespace

// Shares its name with the helper that runs index; the parameter type picks between them. The
// match is exact, and an unknown name gives -1, so test for that before using the result as a
// position.
int BuiltinIndex(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kBuiltins); ++i) {
    if (kBuiltins[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

Expected<Value> CallBuiltin(Builtin id, std::span<const Value> args) {
  switch (id) {
    case Builtin::kIndex: return BuiltinIndex(args);
    case Builtin::kSlice: return BuiltinSlice(args);
    case Builtin::kLen: return BuiltinLen(args[0]);
    case Builtin::kNot: return Value::Bool(!Truth(args[0]));
    case Builtin::kPrint: return Value::String(Sprint(args));
    case Builtin::kPrintln: return Value::String(Sprintln(args));
    case Builtin::kPrintf: return Value::String(Sprintf(args[0].AsString(), args.subspan(1)));
    case Builtin::kHtml: return Value::String(HtmlEscape(EvalArgs(args)));
    case Builtin::kJs: return Value::String(JsEscape(EvalArgs(args)));
    case Builtin::kUrlquery: return Value::String(QueryEscape(EvalArgs(args)));
    case Builtin::kEq: return BoolResult(Eq(args[0], args.subspan(1)));
    case Builtin::kNe: {
      Expected<bool> eq = Eq(args[0], args.subspan(1));
      // The error must be passed on before negating, since there is no bool to read after a failed
      // comparison.
      if (!eq) return std::unexpected(eq.error());
      return Value::Bool(!*eq);
    }
    case Builtin::kLt: return BoolResult(Lt(args[0], args[1]));
    case Builtin::kLe: return BoolResult(Le(args[0], args[1]));
    // Computed as the opposite of Le, as kGe is of Lt: for 3 and 2, Le is false, so the result is
    // true.
    case Builtin::kGt: {
      Expected<bool> le = Le(args[0], args[1]);
      if (!le) return std::unexpected(le.error());
      return Value::Bool(!*le);
    }
    case Builtin::kGe: {
      Expected<bool> lt = Lt(args[0], args[1]);
      if (!lt) return std::unexpected(lt.error());
      return Value::Bool(!*lt);
    }
    case Builtin::kCall: return BuiltinCall(args);
    // These two produce an empty Value whatever the arguments. Naming them instead of using a
    // default lets the compiler warn when a new Builtin has no case.
    case Builtin::kAnd:
    case Builtin::kOr:
      break;
  }
  return Value();
}

}  // namespace vorn::gotemplate::internal
