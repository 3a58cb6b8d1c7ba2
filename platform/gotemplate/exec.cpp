#include "platform/gotemplate/exec.h"

#include <array>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "platform/gotemplate/gofmt_printf.h"

// The executor follows the structure of Go's text/template exec.go closely, on purpose: which
// node an error is reported at, and in which order arguments are evaluated and checked, are
// part of the behaviour templates and their error messages rely on. Failures unwind to
// ExecuteTree as an internal exception and become the returned Error there.

namespace vorn::gotemplate::internal {
namespace {

// Nested execution steps: template calls, if/with/range bodies and pipelines (parenthesized
// ones included). Go counts only template calls and allows 100000, on stacks that grow to 1 GB;
// here every step that recurses on the native stack counts. The costliest step, a function call
// in a parenthesized argument, takes about 1.9 KB of stack in a release build and 5.6 KB under
// the address sanitizer, so the deepest execution stays within an 8 MiB thread stack in both.
constexpr int kMaxExecDepth = 1000;
// Output is handed to a Writer in pieces of about this size.
constexpr std::size_t kFlushSize = 32 * 1024;

struct ExecFailure {
  Error error;
};

enum class Flow { kNormal, kBreak, kContinue };

// ---- value helpers -----------------------------------------------------------------------------

struct Indirected {
  Value value;
  bool is_nil;
};

// Follows interfaces and pointers; stops at a nil one (Go's indirect).
Indirected Indirect(Value v) {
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

// The value held by an interface, or the value itself (Go's indirectInterface).
Value IndirectInterface(const Value& v) { return v.is_interface() ? v.Concrete() : v; }

bool IsTrue(const Value& v) {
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

bool Truth(const Value& v) { return IsTrue(IndirectInterface(v)); }

// The Go type of a value as reflect.Value.Type() names it: interfaces by their static type.
std::string StaticTypeName(const Value& v) {
  return v.is_interface() ? std::string("interface {}") : v.TypeName();
}

bool Assignable(const Value& v, const Type* t) {
  if (t == nullptr || t->kind == Kind::kInterface) return true;
  return !v.is_interface() && v.type() == t;
}

Value ConvertInteger(const Value& v, Kind to) {
  const std::int64_t bits = IsSignedKind(v.kind()) ? v.AsInt() : static_cast<std::int64_t>(v.AsUint());
  if (IsSignedKind(to)) return Value::SizedInt(to, bits);
  return Value::Uint(static_cast<std::uint64_t>(bits), to);
}

std::string SprintfOne(std::string_view format, const Value& v) {
  const Value args[] = {v};
  return Sprintf(format, args);
}

// ---- built-in functions ------------------------------------------------------------------------

enum class Builtin {
  kAnd, kCall, kHtml, kIndex, kSlice, kJs, kLen, kNot, kOr, kPrint, kPrintf, kPrintln, kUrlquery,
  kEq, kGe, kGt, kLe, kLt, kNe,
};

// nullptr stands for Go's reflect.Value parameters, which take any value as it is.
const Type* const kOneValue[] = {nullptr};
const Type* const kTwoValues[] = {nullptr, nullptr};
const Type* const kAnyValues[] = {&detail::kBasicTypes[static_cast<int>(Kind::kInterface)]};
const Type* const kFormatAndValues[] = {&detail::kBasicTypes[static_cast<int>(Kind::kString)],
                                        &detail::kBasicTypes[static_cast<int>(Kind::kInterface)]};

struct BuiltinSpec {
  std::string_view name;
  Builtin id;
  std::span<const Type* const> params;
  bool variadic;
};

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

const BuiltinSpec* FindBuiltin(std::string_view name) {
  for (const BuiltinSpec& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

std::unexpected<Error> CallError(std::string message) { return Fail(std::move(message)); }

// What Go's reflect reports when the function `call` is given is nil.
constexpr std::string_view kCallOfNilFunction = "reflect.Value.Call: call of nil function";

// Go's indexArg: an integer index within [0, cap]. An index still held in an interface{} is
// refused: index unwraps its indexes first, slice does not.
Expected<std::size_t> IndexArg(const Value& index, std::size_t cap) {
  std::int64_t x = 0;
  if (index.is_interface()) {
    return CallError("cannot index slice/array with type interface {}");
  }
  if (IsSignedKind(index.kind())) {
    x = index.AsInt();
  } else if (IsUnsignedKind(index.kind())) {
    x = static_cast<std::int64_t>(index.AsUint());
  } else if (index.kind() == Kind::kInvalid) {
    return CallError("cannot index slice/array with nil");
  } else {
    return CallError("cannot index slice/array with type " + index.TypeName());
  }
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) {
    return CallError("index out of range: " + std::to_string(x));
  }
  return static_cast<std::size_t>(x);
}

// Go's prepareArg: the value as an argument of type `type` (nil becomes a zero value, integer
// kinds convert into each other).
Expected<Value> PrepareArg(const Value& value, const Type* type) {
  if (value.kind() == Kind::kInvalid) {
    if (type != nullptr && !type->CanBeNil()) {
      return CallError("value is nil; should be of type " + type->Name());
    }
    return type == nullptr ? Value() : type->Zero();
  }
  if (Assignable(value, type)) return value;
  if (IsIntegerKind(value.kind()) && IsIntegerKind(type->kind)) return ConvertInteger(value, type->kind);
  return CallError("value has type " + value.TypeName() + "; should be " + type->Name());
}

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
        if (*x == item.Len()) {
          return CallError(item.kind() == Kind::kString ? "reflect: string index out of range"
                                                        : "reflect: slice index out of range");
        }
        if (item.kind() == Kind::kString) {
          item = Value::Uint(static_cast<unsigned char>(item.AsString()[*x]), Kind::kUint8);
        } else {
          item = item.Index(*x);
        }
        break;
      }
      case Kind::kMap: {
        Expected<Value> key = PrepareArg(index, item.type()->key());
        if (!key) return std::unexpected(key.error());
        std::optional<Value> found = item.MapFind(*key);
        item = found ? std::move(*found) : item.type()->elem()->Zero();
        break;
      }
      default:
        return CallError("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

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
  std::size_t idx[3] = {0, item.Len(), 0};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    Expected<std::size_t> x = IndexArg(indexes[i], cap);
    if (!x) return std::unexpected(x.error());
    idx[i] = *x;
  }
  if (idx[0] > idx[1]) {
    return CallError("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  if (indexes.size() == 3 && idx[1] > idx[2]) {
    return CallError("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  if (item.kind() == Kind::kString) {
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

// ---- comparison --------------------------------------------------------------------------------

enum class BasicKind { kInvalid, kBool, kInt, kFloat, kString, kUint };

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
        const Value fa = f.get(a.object(), a.owner()).Concrete();
        const Value fb = f.get(b.object(), b.owner()).Concrete();
        if (fa.kind() != Kind::kInvalid && !Comparable(fa)) {
          return CallError("runtime error: comparing uncomparable type " + fa.TypeName());
        }
        Expected<bool> eq = EqualValues(fa, fb);
        if (!eq || !*eq) return eq;
      }
      return true;
    }
    default:
      return CallError("runtime error: comparing uncomparable type " + a.TypeName());
  }
}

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
        truth = arg1.AsInt() >= 0 && static_cast<std::uint64_t>(arg1.AsInt()) == arg.AsUint();
      } else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
        truth = arg.AsInt() >= 0 && arg1.AsUint() == static_cast<std::uint64_t>(arg.AsInt());
      } else if (arg1.kind() != Kind::kInvalid && arg.kind() != Kind::kInvalid) {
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
      return arg1.AsInt() < 0 || static_cast<std::uint64_t>(arg1.AsInt()) < arg2.AsUint();
    }
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt) {
      return arg2.AsInt() >= 0 && arg1.AsUint() < static_cast<std::uint64_t>(arg2.AsInt());
    }
    return CallError(std::string(kBadComparison));
  }
  switch (k1) {
    case BasicKind::kBool: return CallError(std::string(kBadComparisonType));
    case BasicKind::kFloat: return arg1.AsFloat() < arg2.AsFloat();
    case BasicKind::kInt: return arg1.AsInt() < arg2.AsInt();
    case BasicKind::kString: return arg1.AsString() < arg2.AsString();
    default: return arg1.AsUint() < arg2.AsUint();
  }
}

Expected<bool> Le(const Value& a, const Value& b) {
  Expected<bool> less = Lt(a, b);
  if (!less || *less) return less;
  const Value rest[] = {b};
  return Eq(a, rest);
}

Expected<Value> BoolResult(const Expected<bool>& r) {
  if (!r) return std::unexpected(r.error());
  return Value::Bool(*r);
}

// ---- escapers ----------------------------------------------------------------------------------

// The text of the arguments as the escaping functions see it: fmt.Sprint of the values, with
// pointers followed and nil printed as "<no value>".
std::string EvalArgs(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::kString) return std::string(args[0].AsString());
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const Value& arg : args) {
    Value v = arg.Concrete();
    if (v.kind() == Kind::kPointer && !v.IsNil()) v = v.Elem();
    if (v.kind() == Kind::kInvalid) v = Value::StringView("<no value>");
    printable.push_back(std::move(v));
  }
  return Sprint(printable);
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '\0': out += "\uFFFD"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

std::string JsEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
          break;
      }
      ++i;
      continue;
    }
    const gosem::DecodedRune r = gosem::DecodeRune(s.substr(i));
    if (gosem::IsPrint(r.rune)) {
      out.append(s.substr(i, static_cast<std::size_t>(r.size)));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r.rune));
      out += buf;
    }
    i += static_cast<std::size_t>(r.size);
  }
  return out;
}

// Go's url.QueryEscape.
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// ---- the executor ------------------------------------------------------------------------------

struct Variable {
  std::string_view name;
  Value value;
};

// Who a command calls: a template function, a method bound to its receiver, or a built-in.
struct Callee {
  std::span<const Type* const> params;
  bool variadic = false;
  const Function* function = nullptr;
  const MethodInfo* method = nullptr;
  Value receiver;
  const BuiltinSpec* builtin = nullptr;
  bool interface_result = false;
};

// The nesting of execution steps on this thread. It is per thread, not per execution, so that
// an execution started by a template function continues the count of the one that called it:
// the native stack they share is what the count protects.
thread_local int t_exec_depth = 0;

class State {
 public:
  State(const TemplateSet& set, std::string_view name, std::shared_ptr<const Tree> tree,
        std::string& out, Writer* sink)
      : set_(set), name_(name), tree_(std::move(tree)), out_(out), sink_(sink) {}

  void Run(const Value& data) {
    vars_.push_back(Variable{"$", data});
    if (tree_ == nullptr || tree_->root() == nullptr) {
      Errorf(gosem::Quote(name_) + " is an incomplete or empty template");
    }
    Walk(data, tree_->root());
  }

 private:
  [[noreturn]] void Errorf(std::string message, const Error* cause = nullptr) const;
  void At(const Node* node) { node_ = node; }

  // Counts one nested execution step for its lifetime; entering a step beyond kMaxExecDepth
  // fails at `node`.
  class Nested {
   public:
    Nested(State& state, const Node* node) {
      if (t_exec_depth >= kMaxExecDepth) {
        state.At(node);
        state.Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
      }
      ++t_exec_depth;
    }
    ~Nested() { --t_exec_depth; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
  };
  void Write(std::string_view s);

  // Variables.
  std::size_t Mark() const { return vars_.size(); }
  void Pop(std::size_t mark) { vars_.resize(mark); }
  void SetVar(std::string_view name, const Value& value);
  void SetTopVar(std::size_t n, const Value& value) { vars_[vars_.size() - n].value = value; }
  const Value& VarValue(std::string_view name) const;

  // Walking.
  Flow Walk(const Value& dot, const Node* node);
  Flow WalkIfOrWith(const BranchNode* node, const Value& dot);
  Flow WalkRange(const BranchNode* node, const Value& dot);
  void WalkTemplate(const TemplateNode* node, const Value& dot);
  void PrintValue(const Node* node, const Value& v);

  // Evaluation.
  Value EvalPipeline(const Value& dot, const PipeNode* pipe);
  // A parenthesized pipeline: one nested step.
  Value EvalNestedPipeline(const Value& dot, const PipeNode* pipe);
  Value EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final);
  void NotAFunction(std::span<const std::unique_ptr<Node>> args, const Value* final);
  Value IdealConstant(const NumberNode* constant);
  Value EvalFieldNode(const Value& dot, const FieldNode* field, std::span<const std::unique_ptr<Node>> args,
                      const Value* final);
  Value EvalChainNode(const Value& dot, const ChainNode* chain, std::span<const std::unique_ptr<Node>> args,
                      const Value* final);
  Value EvalVariableNode(const Value& dot, const VariableNode* variable,
                         std::span<const std::unique_ptr<Node>> args, const Value* final);
  Value EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                       std::span<const std::string> ident, std::span<const std::unique_ptr<Node>> args,
                       const Value* final);
  Value EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd,
                     std::span<const std::unique_ptr<Node>> args, const Value* final);
  Value EvalField(const Value& dot, const std::string& field_name, const Node* node,
                  std::span<const std::unique_ptr<Node>> args, const Value* final, const Value& receiver);
  Value EvalCall(const Value& dot, const Callee& callee, const Node* node, std::string_view name,
                 std::span<const std::unique_ptr<Node>> args, const Value* final);
  Expected<Value> Invoke(const Callee& callee, std::span<Value> argv);
  Value ValidateType(const Value& value, const Type* type);
  Value EvalArg(const Value& dot, const Type* type, const Node* n);
  Value EvalEmptyInterface(const Value& dot, const Node* n);
  Value ConstantString(const StringNode* n) const { return Value::StringView(n->text, tree_); }

  const TemplateSet& set_;
  std::string_view name_;
  std::shared_ptr<const Tree> tree_;
  std::string& out_;
  Writer* sink_;
  const Node* node_ = nullptr;
  std::vector<Variable> vars_;
};

void State::Errorf(std::string message, const Error* cause) const {
  std::string full = "template: ";
  if (node_ == nullptr) {
    full += name_;
    full += ": ";
  } else {
    full += node_->tree->ErrorLocation(*node_);
    full += ": executing ";
    gosem::AppendQuote(full, name_);
    full += " at <";
    node_->WriteTo(full);
    full += ">: ";
  }
  full += message;
  if (cause != nullptr) throw ExecFailure{Error::WithCause(std::move(full), *cause)};
  throw ExecFailure{Error(std::move(full))};
}

struct WriteFailure {
  Error error;
};

void State::Write(std::string_view s) {
  out_ += s;
  if (sink_ != nullptr && out_.size() >= kFlushSize) {
    Status st = sink_->Write(out_);
    out_.clear();
    if (!st) throw WriteFailure{st.error()};
  }
}

void State::SetVar(std::string_view name, const Value& value) {
  for (std::size_t i = vars_.size(); i-- > 0;) {
    if (vars_[i].name == name) {
      vars_[i].value = value;
      return;
    }
  }
  Errorf("undefined variable: " + std::string(name));
}

const Value& State::VarValue(std::string_view name) const {
  for (std::size_t i = vars_.size(); i-- > 0;) {
    if (vars_[i].name == name) return vars_[i].value;
  }
  Errorf("undefined variable: " + std::string(name));
}

Flow State::Walk(const Value& dot, const Node* node) {
  At(node);
  switch (node->type) {
    case NodeType::kAction: {
      // Variables declared here stay until the enclosing {{end}}; a declaration prints nothing.
      const auto* action = static_cast<const ActionNode*>(node);
      const Value val = EvalPipeline(dot, action->pipe.get());
      if (action->pipe->decl.empty()) PrintValue(node, val);
      return Flow::kNormal;
    }
    case NodeType::kBreak:
      return Flow::kBreak;
    case NodeType::kContinue:
      return Flow::kContinue;
    case NodeType::kComment:
      return Flow::kNormal;
    case NodeType::kIf:
    case NodeType::kWith: {
      const Nested nested(*this, static_cast<const BranchNode*>(node)->pipe.get());
      return WalkIfOrWith(static_cast<const BranchNode*>(node), dot);
    }
    case NodeType::kList:
      for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
        const Flow flow = Walk(dot, n.get());
        if (flow != Flow::kNormal) return flow;
      }
      return Flow::kNormal;
    case NodeType::kRange: {
      const Nested nested(*this, static_cast<const BranchNode*>(node)->pipe.get());
      return WalkRange(static_cast<const BranchNode*>(node), dot);
    }
    case NodeType::kTemplate: {
      const Nested nested(*this, node);
      WalkTemplate(static_cast<const TemplateNode*>(node), dot);
      return Flow::kNormal;
    }
    case NodeType::kText:
      Write(static_cast<const TextNode*>(node)->text);
      return Flow::kNormal;
    default:
      Errorf("unknown node: " + node->String());
  }
}

Flow State::WalkIfOrWith(const BranchNode* node, const Value& dot) {
  const std::size_t mark = Mark();
  const Value val = EvalPipeline(dot, node->pipe.get());
  Flow flow = Flow::kNormal;
  if (Truth(val)) {
    flow = Walk(node->type == NodeType::kWith ? val : dot, node->list.get());
  } else if (node->else_list) {
    flow = Walk(dot, node->else_list.get());
  }
  Pop(mark);
  return flow;
}

Flow State::WalkRange(const BranchNode* node, const Value& dot) {
  At(node);
  const std::size_t outer_mark = Mark();
  const Value val = Indirect(EvalPipeline(dot, node->pipe.get())).value;
  // The top of the stack before any variable of the body is pushed.
  const std::size_t mark = Mark();
  const std::size_t decls = node->pipe->decl.size();
  // Runs the body once; false when {{break}} ends the loop.
  auto one_iteration = [&](const Value& index, const Value& elem) {
    if (decls > 0) SetTopVar(1, elem);
    if (decls > 1) SetTopVar(2, index);
    const Flow flow = Walk(elem, node->list.get());
    Pop(mark);
    return flow != Flow::kBreak;
  };
  bool ran = false;
  switch (val.kind()) {
    case Kind::kSlice: {
      const std::size_t n = val.Len();
      ran = n > 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (!one_iteration(Value::Int(static_cast<std::int64_t>(i)), val.Index(i))) break;
      }
      break;
    }
    case Kind::kMap: {
      ran = val.Len() > 0;
      if (ran) {
        for (const MapEntry& entry : val.MapEntries()) {
          if (!one_iteration(entry.key, entry.value)) break;
        }
      }
      break;
    }
    case Kind::kInvalid:
      break;  // a nil map or the like: no iterations
    default:
      Errorf("range can't iterate over " + SprintfOne("%v", val));
  }
  Flow flow = Flow::kNormal;
  if (!ran && node->else_list) {
    // {{break}} in the else branch ends this range; {{continue}} belongs to an outer one.
    if (Walk(dot, node->else_list.get()) == Flow::kContinue) flow = Flow::kContinue;
  }
  Pop(outer_mark);
  return flow;
}

void State::WalkTemplate(const TemplateNode* node, const Value& dot) {
  At(node);
  const auto it = set_.templates.find(node->name);
  if (it == set_.templates.end()) Errorf("template " + gosem::Quote(node->name) + " not defined");
  // Variables declared by the pipeline persist; the called template sees none of them.
  const Value new_dot = EvalPipeline(dot, node->pipe.get());
  State nested(set_, it->first, it->second, out_, sink_);
  nested.node_ = node_;
  nested.vars_.push_back(Variable{"$", new_dot});
  nested.Walk(new_dot, it->second->root());
}

void State::PrintValue(const Node* node, const Value& v) {
  At(node);
  Value printable = v;
  if (printable.kind() == Kind::kPointer && !printable.IsNil()) printable = printable.Elem();
  if (!printable.IsValid()) {
    Write("<no value>");
    return;
  }
  if (printable.kind() == Kind::kFunc) {
    Errorf("can't print " + node->String() + " of type " + printable.TypeName());
  }
  switch (printable.kind()) {
    case Kind::kString:
      Write(printable.AsString());
      return;
    default: {
      AppendValue(out_, printable);
      Write({});
      return;
    }
  }
}

Value State::EvalNestedPipeline(const Value& dot, const PipeNode* pipe) {
  const Nested nested(*this, pipe);
  return EvalPipeline(dot, pipe);
}

Value State::EvalPipeline(const Value& dot, const PipeNode* pipe) {
  if (pipe == nullptr) return Value();
  At(pipe);
  Value value;
  const Value* final = nullptr;  // Go's missingVal: no value from a previous command
  for (const auto& cmd : pipe->cmds) {
    value = EvalCommand(dot, cmd.get(), final);
    // An interface{} result is the value it holds.
    if (value.is_interface()) value = value.Concrete();
    final = &value;
  }
  for (const auto& variable : pipe->decl) {
    if (pipe->is_assign) {
      SetVar(variable->ident[0], value);
    } else {
      vars_.push_back(Variable{variable->ident[0], value});
    }
  }
  return value;
}

void State::NotAFunction(std::span<const std::unique_ptr<Node>> args, const Value* final) {
  if (args.size() > 1 || final != nullptr) {
    Errorf("can't give argument to non-function " + args[0]->String());
  }
}

Value State::EvalCommand(const Value& dot, const CommandNode* cmd, const Value* final) {
  const Node* first = cmd->args[0].get();
  const std::span<const std::unique_ptr<Node>> args(cmd->args);
  switch (first->type) {
    case NodeType::kField:
      return EvalFieldNode(dot, static_cast<const FieldNode*>(first), args, final);
    case NodeType::kChain:
      return EvalChainNode(dot, static_cast<const ChainNode*>(first), args, final);
    case NodeType::kIdentifier:
      return EvalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, args, final);
    case NodeType::kPipe:
      // A parenthesized pipeline takes no arguments.
      NotAFunction(args, final);
      return EvalNestedPipeline(dot, static_cast<const PipeNode*>(first));
    case NodeType::kVariable:
      return EvalVariableNode(dot, static_cast<const VariableNode*>(first), args, final);
    default:
      break;
  }
  At(first);
  NotAFunction(args, final);
  switch (first->type) {
    case NodeType::kBool:
      return Value::Bool(static_cast<const BoolNode*>(first)->value);
    case NodeType::kDot:
      return dot;
    case NodeType::kNil:
      Errorf("nil is not a command");
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(first));
    case NodeType::kString:
      return ConstantString(static_cast<const StringNode*>(first));
    default:
      Errorf("can't evaluate command " + gosem::Quote(first->String()));
  }
}

// A number constant where no type is asked for: its syntax decides, as for Go's untyped
// constants (a float when written with a point or exponent, else an int).
Value State::IdealConstant(const NumberNode* constant) {
  At(constant);
  const std::string_view text = constant->text;
  const bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                       text.find_first_of("pP") == std::string_view::npos;
  const bool rune_int = !text.empty() && text[0] == '\'';
  if (constant->is_float && !hex_int && !rune_int &&
      text.find_first_of(".eEpP") != std::string_view::npos) {
    return Value::Float(constant->float64);
  }
  if (constant->is_int) return Value::Int(constant->int64);
  if (constant->is_uint) Errorf(std::string(text) + " overflows int");
  return Value();
}

Value State::EvalFieldNode(const Value& dot, const FieldNode* field,
                           std::span<const std::unique_ptr<Node>> args, const Value* final) {
  At(field);
  return EvalFieldChain(dot, dot, field, field->ident, args, final);
}

Value State::EvalChainNode(const Value& dot, const ChainNode* chain,
                           std::span<const std::unique_ptr<Node>> args, const Value* final) {
  At(chain);
  if (chain->field.empty()) Errorf("internal error: no fields in evalChainNode");
  if (chain->node->type == NodeType::kNil) Errorf("indirection through explicit nil in " + chain->String());
  // (pipe).Field1.Field2: evaluate the pipeline (or function), then walk the fields.
  At(chain->node.get());
  Value receiver;
  if (chain->node->type == NodeType::kPipe) {
    receiver = EvalNestedPipeline(dot, static_cast<const PipeNode*>(chain->node.get()));
  } else if (chain->node->type == NodeType::kIdentifier) {
    const auto* ident = static_cast<const IdentifierNode*>(chain->node.get());
    receiver = EvalFunction(dot, ident, ident, {}, nullptr);
  } else {
    receiver = EvalArg(dot, InterfaceType(), chain->node.get());
  }
  return EvalFieldChain(dot, receiver, chain, chain->field, args, final);
}

Value State::EvalVariableNode(const Value& dot, const VariableNode* variable,
                              std::span<const std::unique_ptr<Node>> args, const Value* final) {
  At(variable);
  const Value value = VarValue(variable->ident[0]);
  if (variable->ident.size() == 1) {
    NotAFunction(args, final);
    return value;
  }
  return EvalFieldChain(dot, value, variable, std::span<const std::string>(variable->ident).subspan(1),
                        args, final);
}

Value State::EvalFieldChain(const Value& dot, Value receiver, const Node* node,
                            std::span<const std::string> ident,
                            std::span<const std::unique_ptr<Node>> args, const Value* final) {
  const std::size_t n = ident.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    receiver = EvalField(dot, ident[i], node, {}, nullptr, receiver);
  }
  // Only the last name may be a method that takes the arguments.
  return EvalField(dot, ident[n - 1], node, args, final, receiver);
}

Value State::EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd,
                          std::span<const std::unique_ptr<Node>> args, const Value* final) {
  At(node);
  const std::string& name = node->ident;
  Callee callee;
  if (const auto it = set_.funcs.find(name); it != set_.funcs.end()) {
    callee.function = &it->second;
    callee.params = it->second.signature().params;
    callee.variadic = it->second.signature().variadic;
    const Type* result = it->second.signature().result;
    callee.interface_result = result == nullptr || result->kind == Kind::kInterface;
  } else if (const BuiltinSpec* builtin = node->builtin >= 0 ? &kBuiltins[node->builtin] : nullptr) {
    callee.builtin = builtin;
    callee.params = builtin->params;
    callee.variadic = builtin->variadic;
  } else {
    Errorf(gosem::Quote(name) + " is not a defined function");
  }
  return EvalCall(dot, callee, cmd, name, args, final);
}

Value State::EvalField(const Value& dot, const std::string& field_name, const Node* node,
                       std::span<const std::unique_ptr<Node>> args, const Value* final,
                       const Value& receiver_in) {
  if (!receiver_in.IsValid()) {
    if (set_.missing_key == MissingKey::kError) {
      Errorf("nil data; no entry for key " + gosem::Quote(field_name));
    }
    return Value();
  }
  // Error messages name the receiver's static type; only needed when failing.
  auto type_name = [&receiver_in] { return StaticTypeName(receiver_in); };
  const Indirected ind = Indirect(receiver_in);
  const Value& receiver = ind.value;
  if (receiver.is_interface() && ind.is_nil) {
    Errorf("nil pointer evaluating " + type_name() + "." + field_name);
  }

  // Methods of the record (through a pointer to it, too), then its fields.
  const Type* record_type = receiver.kind() == Kind::kStruct ? receiver.type()
                            : receiver.kind() == Kind::kPointer ? receiver.type()->elem()
                                                                : nullptr;
  const RecordInfo* record =
      record_type != nullptr && record_type->kind == Kind::kStruct ? record_type->record() : nullptr;
  if (record != nullptr && !record->methods.empty()) {
    if (const MethodInfo* method = record->FindMethod(field_name)) {
      Callee callee;
      callee.method = method;
      callee.receiver = receiver;
      callee.params = method->signature.params;
      callee.variadic = method->signature.variadic;
      const Type* result = method->signature.result;
      callee.interface_result = result == nullptr || result->kind == Kind::kInterface;
      return EvalCall(dot, callee, node, field_name, args, final);
    }
  }
  const bool has_args = args.size() > 1 || final != nullptr;
  switch (receiver.kind()) {
    case Kind::kStruct:
      if (const FieldInfo* field = record->FindField(field_name)) {
        if (has_args) Errorf(field_name + " has arguments but cannot be invoked as function");
        return field->get(receiver.object(), receiver.owner());
      }
      break;
    case Kind::kMap: {
      const Type* key_type = receiver.type()->key();
      if (key_type->kind == Kind::kString || key_type->kind == Kind::kInterface) {
        if (has_args) Errorf(field_name + " is not a method but has arguments");
        std::optional<Value> result = receiver.MapFind(Value::StringView(field_name));
        if (result) return std::move(*result);
        switch (set_.missing_key) {
          case MissingKey::kInvalid:
            return Value();
          case MissingKey::kZero:
            return receiver.type()->elem()->Zero();
          case MissingKey::kError:
            Errorf("map has no entry for key " + gosem::Quote(field_name));
        }
      }
      break;
    }
    case Kind::kPointer:
      if (record != nullptr && record->FindField(field_name) == nullptr) {
        break;  // no such field: "can't evaluate" rather than "nil pointer"
      }
      if (ind.is_nil) Errorf("nil pointer evaluating " + type_name() + "." + field_name);
      break;
    default:
      break;
  }
  Errorf("can't evaluate field " + field_name + " in type " + type_name());
}

Value State::EvalCall(const Value& dot, const Callee& callee, const Node* node, std::string_view name,
                      std::span<const std::unique_ptr<Node>> all_args, const Value* final) {
  // The first argument node is the function or method itself.
  const std::span<const std::unique_ptr<Node>> args =
      all_args.empty() ? all_args : all_args.subspan(1);
  const std::size_t num_params = callee.params.size();
  const std::size_t num_in = args.size() + (final != nullptr ? 1 : 0);
  std::size_t num_fixed = args.size();
  if (callee.variadic) {
    num_fixed = num_params - 1;
    if (num_in < num_fixed) {
      Errorf("wrong number of args for " + std::string(name) + ": want at least " +
             std::to_string(num_params - 1) + " got " + std::to_string(args.size()));
    }
  } else if (num_in != num_params) {
    Errorf("wrong number of args for " + std::string(name) + ": want " + std::to_string(num_params) +
           " got " + std::to_string(num_in));
  }

  // and/or evaluate their arguments only until the result is known.
  if (callee.builtin != nullptr &&
      (callee.builtin->id == Builtin::kAnd || callee.builtin->id == Builtin::kOr)) {
    const bool is_or = callee.builtin->id == Builtin::kOr;
    Value v;
    for (const auto& arg : args) {
      v = EvalArg(dot, nullptr, arg.get());
      if (Truth(v) == is_or) return v;
    }
    if (final != nullptr) v = ValidateType(*final, nullptr);
    return v;
  }

  std::array<Value, 6> small;
  std::vector<Value> large;
  Value* argv = small.data();
  if (num_in > small.size()) {
    large.resize(num_in);
    argv = large.data();
  }
  std::size_t i = 0;
  for (; i < num_fixed && i < args.size(); ++i) argv[i] = EvalArg(dot, callee.params[i], args[i].get());
  if (callee.variadic) {
    const Type* elem = callee.params[num_params - 1];
    for (; i < args.size(); ++i) argv[i] = EvalArg(dot, elem, args[i].get());
  }
  if (final != nullptr) {
    // The piped value is the last argument.
    const Type* t = callee.params[num_params - 1];
    if (callee.variadic && num_in - 1 < num_fixed) t = callee.params[num_in - 1];
    argv[i] = ValidateType(*final, t);
  }
  Expected<Value> result = Invoke(callee, std::span<Value>(argv, num_in));
  if (!result) {
    At(node);
    Errorf("error calling " + std::string(name) + ": " + result.error().message(), &result.error());
  }
  if (callee.interface_result) return result->AsInterface();
  return std::move(*result);
}

Expected<Value> State::Invoke(const Callee& callee, std::span<Value> argv) {
  if (callee.builtin != nullptr) {
    const std::span<const Value> a(argv);
    switch (callee.builtin->id) {
      case Builtin::kIndex: return BuiltinIndex(a);
      case Builtin::kSlice: return BuiltinSlice(a);
      case Builtin::kLen: return BuiltinLen(a[0]);
      case Builtin::kNot: return Value::Bool(!Truth(a[0]));
      case Builtin::kPrint: return Value::String(Sprint(a));
      case Builtin::kPrintln: return Value::String(Sprintln(a));
      case Builtin::kPrintf: return Value::String(Sprintf(a[0].AsString(), a.subspan(1)));
      case Builtin::kHtml: return Value::String(HtmlEscape(EvalArgs(a)));
      case Builtin::kJs: return Value::String(JsEscape(EvalArgs(a)));
      case Builtin::kUrlquery: return Value::String(QueryEscape(EvalArgs(a)));
      case Builtin::kEq: return BoolResult(Eq(a[0], a.subspan(1)));
      case Builtin::kNe: {
        Expected<bool> eq = Eq(a[0], a.subspan(1));
        if (!eq) return std::unexpected(eq.error());
        return Value::Bool(!*eq);
      }
      case Builtin::kLt: return BoolResult(Lt(a[0], a[1]));
      case Builtin::kLe: return BoolResult(Le(a[0], a[1]));
      case Builtin::kGt: {
        Expected<bool> le = Le(a[0], a[1]);
        if (!le) return std::unexpected(le.error());
        return Value::Bool(!*le);
      }
      case Builtin::kGe: {
        Expected<bool> lt = Lt(a[0], a[1]);
        if (!lt) return std::unexpected(lt.error());
        return Value::Bool(!*lt);
      }
      case Builtin::kCall: {
        const Value fn = IndirectInterface(a[0]);
        if (fn.kind() == Kind::kInvalid) return CallError("call of nil");
        if (fn.kind() != Kind::kFunc) return CallError("non-function of type " + fn.TypeName());
        const Function f = fn.AsFunction();
        if (!f.has_signature()) return CallError(std::string(kCallOfNilFunction));
        const Signature& sig = f.signature();
        const std::span<const Value> call_args = a.subspan(1);
        const std::size_t num_in = sig.params.size();
        if (sig.variadic) {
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
          const Type* arg_type = (!sig.variadic || k < num_in - 1) ? sig.params[k] : sig.params[num_in - 1];
          Expected<Value> arg = PrepareArg(IndirectInterface(call_args[k]), arg_type);
          if (!arg) {
            return std::unexpected(Error::WithCause(
                "arg " + std::to_string(k) + ": " + arg.error().message(), arg.error()));
          }
          prepared.push_back(std::move(*arg));
        }
        // A nil function of a known signature fails only once its arguments are checked.
        if (!f) return CallError(std::string(kCallOfNilFunction));
        Callee inner;
        inner.function = &f;
        Expected<Value> r = Invoke(inner, prepared);
        if (!r) return r;
        const Type* result = sig.result;
        if (result == nullptr || result->kind == Kind::kInterface) return r->AsInterface();
        return r;
      }
      case Builtin::kAnd:
      case Builtin::kOr:
        break;
    }
    return Value();
  }
  // Template functions and methods see the values interface arguments hold.
  for (Value& v : argv) {
    if (v.is_interface()) v = v.Concrete();
  }
  try {
    if (callee.function != nullptr) return callee.function->Call(argv);
    if (callee.receiver.kind() == Kind::kPointer && callee.receiver.IsNil()) {
      // What Go's runtime reports for a value method called through a nil pointer.
      const std::string& type_name = callee.receiver.type()->elem()->record()->name;
      const std::size_t dot = type_name.rfind('.');
      const std::string short_name = dot == std::string::npos ? type_name : type_name.substr(dot + 1);
      return CallError("value method " + type_name + "." + callee.method->name +
                       " called using nil *" + short_name + " pointer");
    }
    const Value self = callee.receiver.kind() == Kind::kPointer ? callee.receiver.Elem() : callee.receiver;
    return callee.method->call(self.object(), self.owner(), argv);
  } catch (const Panic& panic) {
    // A panicking function fails the call, as Go's template engine recovers panics.
    if (panic.error() != nullptr) return std::unexpected(*panic.error());
    return CallError(panic.message());
  } catch (const std::exception& e) {
    return CallError(e.what());
  }
}

// Go's validateType: the value as an argument of `type` (nullptr: reflect.Value, any value).
Value State::ValidateType(const Value& value, const Type* type) {
  if (!value.IsValid()) {
    if (type == nullptr) return Value();
    if (type->CanBeNil()) return type->Zero();
    Errorf("invalid value; expected " + type->Name());
  }
  if (Assignable(value, type)) return value;
  Value v = value;
  if (v.is_interface() && v.kind() != Kind::kInvalid) {
    v = v.Concrete();
    if (Assignable(v, type)) return v;
  }
  // One dereference or address-of.
  if (v.kind() == Kind::kPointer && !v.is_interface() && v.type()->elem() == type) {
    if (v.IsNil()) Errorf("dereference of nil pointer of type " + type->Name());
    return v.Elem();
  }
  if (type->kind == Kind::kPointer && !v.is_interface() && v.kind() == Kind::kStruct &&
      type->elem() == v.type()) {
    return Value::Object(type, v.object(), v.owner());
  }
  Errorf("wrong type for value; expected " + type->Name() + "; got " + StaticTypeName(v));
}

Value State::EvalArg(const Value& dot, const Type* type, const Node* n) {
  At(n);
  switch (n->type) {
    case NodeType::kDot:
      return ValidateType(dot, type);
    case NodeType::kNil:
      if (type == nullptr) return Value();
      if (type->CanBeNil()) return type->Zero();
      Errorf("cannot assign nil to " + type->Name());
    case NodeType::kField:
      // An argument field takes no arguments of its own.
      return ValidateType(EvalFieldNode(dot, static_cast<const FieldNode*>(n), {}, nullptr), type);
    case NodeType::kVariable:
      return ValidateType(EvalVariableNode(dot, static_cast<const VariableNode*>(n), {}, nullptr), type);
    case NodeType::kPipe:
      return ValidateType(EvalNestedPipeline(dot, static_cast<const PipeNode*>(n)), type);
    case NodeType::kIdentifier: {
      const auto* ident = static_cast<const IdentifierNode*>(n);
      return ValidateType(EvalFunction(dot, ident, ident, {}, nullptr), type);
    }
    case NodeType::kChain:
      return ValidateType(EvalChainNode(dot, static_cast<const ChainNode*>(n), {}, nullptr), type);
    default:
      break;
  }
  const Kind k = type == nullptr ? Kind::kInterface : type->kind;
  if (k == Kind::kInterface) return EvalEmptyInterface(dot, n);
  if (k == Kind::kBool) {
    if (n->type == NodeType::kBool) return Value::Bool(static_cast<const BoolNode*>(n)->value);
    Errorf("expected bool; found " + n->String());
  }
  if (k == Kind::kString) {
    if (n->type == NodeType::kString) return ConstantString(static_cast<const StringNode*>(n));
    Errorf("expected string; found " + n->String());
  }
  if (IsSignedKind(k)) {
    const auto* num = n->type == NodeType::kNumber ? static_cast<const NumberNode*>(n) : nullptr;
    if (num != nullptr && num->is_int) return Value::SizedInt(k, num->int64);
    Errorf("expected integer; found " + n->String());
  }
  if (IsUnsignedKind(k)) {
    const auto* num = n->type == NodeType::kNumber ? static_cast<const NumberNode*>(n) : nullptr;
    if (num != nullptr && num->is_uint) return Value::Uint(num->uint64, k);
    Errorf("expected unsigned integer; found " + n->String());
  }
  if (IsFloatKind(k)) {
    const auto* num = n->type == NodeType::kNumber ? static_cast<const NumberNode*>(n) : nullptr;
    if (num != nullptr && num->is_float) {
      return k == Kind::kFloat32 ? Value::Float32(static_cast<float>(num->float64)) : Value::Float(num->float64);
    }
    Errorf("expected float; found " + n->String());
  }
  Errorf("can't handle " + n->String() + " for arg of type " + type->Name());
}

Value State::EvalEmptyInterface(const Value& dot, const Node* n) {
  At(n);
  switch (n->type) {
    case NodeType::kBool:
      return Value::Bool(static_cast<const BoolNode*>(n)->value);
    case NodeType::kDot:
      return dot;
    case NodeType::kNumber:
      return IdealConstant(static_cast<const NumberNode*>(n));
    case NodeType::kString:
      return ConstantString(static_cast<const StringNode*>(n));
    default:
      Errorf("can't handle assignment of " + n->String() + " to empty interface argument");
  }
}

}  // namespace

int BuiltinIndex(std::string_view name) {
  const BuiltinSpec* b = FindBuiltin(name);
  return b == nullptr ? -1 : static_cast<int>(b - kBuiltins);
}

Status ExecuteTree(const TemplateSet& set, std::string_view name,
                   const std::shared_ptr<const Tree>& tree, const Value& data, std::string& out,
                   Writer* sink) {
  try {
    State state(set, name, tree, out, sink);
    state.Run(data);
  } catch (const ExecFailure& failure) {
    if (sink != nullptr && !out.empty()) {
      IgnoreError(sink->Write(out), "the execution error is the one reported");
      out.clear();
    }
    return std::unexpected(failure.error);
  } catch (const WriteFailure& failure) {
    return std::unexpected(failure.error);
  }
  if (sink != nullptr && !out.empty()) {
    Status st = sink->Write(out);
    out.clear();
    if (!st) return st;
  }
  return Ok();
}

}  // namespace vorn::gotemplate::internal
