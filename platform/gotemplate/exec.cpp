#include "platform/gotemplate/exec.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gotemplate/builtins.h"
#include "platform/gotemplate/exec_internal.h"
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
// A cancellation is seen at the next step (a flag the context's cancel hook sets); deadlines,
// which run no hook, are looked for on the first step and then every this many steps, rarely
// enough that the look costs nothing next to the steps.
constexpr std::uint64_t kStepsPerDeadlineLook = 64;

struct ExecFailure {
  Error error;
};

enum class Flow { kNormal, kBreak, kContinue };

// What one execution has done against its limits, and the context it looks at; the states of
// the templates it calls share it.
// What a name finds in a record: its method, else its field (nullptr for none).
struct Member {
  const MethodInfo* method = nullptr;
  const FieldInfo* field = nullptr;
};

// The members found by name during one execution, so that a field or method of a record is
// looked up by name once rather than at every step that names it. Keyed by the record and by
// the address of the name in the parse tree, which outlives the execution: a direct-mapped
// table, a colliding entry simply replacing the one before it.
class MemberCache {
 public:
  Member Find(const RecordInfo* record, const std::string& name) {
    const auto key = reinterpret_cast<std::uintptr_t>(&name);
    Slot& slot = slots_[((key >> 4) ^ (reinterpret_cast<std::uintptr_t>(record) >> 6)) % kSlots];
    if (slot.record != record || slot.name != &name) {
      slot.record = record;
      slot.name = &name;
      slot.member.method = record->methods.empty() ? nullptr : record->FindMethod(name);
      slot.member.field = record->FindField(name);
    }
    return slot.member;
  }

 private:
  static constexpr std::size_t kSlots = 32;
  struct Slot {
    const RecordInfo* record = nullptr;
    const std::string* name = nullptr;
    Member member;
  };
  std::array<Slot, kSlots> slots_{};
};

struct Budget {
  const Context& ctx;
  // Set once the context is cancelled; shared with the hook, which may run on another thread
  // as the execution ends.
  std::shared_ptr<std::atomic<bool>> cancelled;
  ExecLimits limits;
  std::uint64_t steps = 0;
  std::size_t output_bytes = 0;
  MemberCache members;
};

// Variable names are a few bytes: compared in place rather than through a library call.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The arguments of one call, constructed in place as they are evaluated (no value made only
// to be assigned over), and destroyed with the call, also when an argument fails.
class ArgValues {
 public:
  explicit ArgValues(std::size_t n) {
    if (n > kInline) {
      large_.reserve(n);
      data_ = large_.data();
    } else {
      data_ = reinterpret_cast<Value*>(inline_);
    }
  }
  ~ArgValues() {
    if (data_ != reinterpret_cast<Value*>(inline_)) return;  // large_ destroys its own
    for (std::size_t i = 0; i < size_; ++i) data_[i].~Value();
  }
  ArgValues(const ArgValues&) = delete;
  ArgValues& operator=(const ArgValues&) = delete;

  void Push(Value v) {
    if (data_ == reinterpret_cast<Value*>(inline_)) {
      new (data_ + size_) Value(std::move(v));
    } else {
      large_.push_back(std::move(v));
    }
    ++size_;
  }
  std::span<Value> values() { return std::span<Value>(data_, size_); }

 private:
  static constexpr std::size_t kInline = 6;
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  std::vector<Value> large_;
  Value* data_;
  std::size_t size_ = 0;
};

// The Go type of a value as reflect.Value.Type() names it: interfaces by their static type.
std::string StaticTypeName(const Value& v) {
  return v.is_interface() ? std::string("interface {}") : v.TypeName();
}

// Template functions and methods see the values interface arguments hold.
void UnwrapInterfaces(std::span<Value> argv) {
  for (Value& v : argv) {
    if (v.is_interface()) v = v.Concrete();
  }
}

// Runs a template function or method; a panicking one fails the call, as Go's template engine
// recovers panics.
template <class F>
Expected<Value> Recovering(const F& call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    // Running out of memory is no error of the template: it ends the program's run.
    throw;
  } catch (const Panic& panic) {
    if (panic.error() != nullptr) return std::unexpected(*panic.error());
    return CallError(panic.message());
  } catch (const std::exception& e) {
    return CallError(e.what());
  }
}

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
        std::string& out, Writer* sink, Budget& budget)
      : set_(set), name_(name), tree_(std::move(tree)), out_(out), sink_(sink), budget_(budget) {}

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
  // Counts one step of the walk at `node` against the step limit and looks at the context.
  void Step(const Node* node);
  void Write(std::string_view s);
  // Fails at `node` when a text of `size` bytes that `name` returned could not be printed
  // within the output limit.
  void CheckTextSize(const Node* node, std::size_t size, std::string_view name);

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
  Value EvalFieldChain(const Value& dot, const Value& receiver, const Node* node,
                       std::span<const std::string> ident, std::span<const std::unique_ptr<Node>> args,
                       const Value* final);
  Value EvalFunction(const Value& dot, const IdentifierNode* node, const Node* cmd,
                     std::span<const std::unique_ptr<Node>> args, const Value* final);
  Value EvalField(const Value& dot, const std::string& field_name, const Node* node,
                  std::span<const std::unique_ptr<Node>> args, const Value* final, const Value& receiver);
  Value EvalCall(const Value& dot, const Callee& callee, const Node* node, std::string_view name,
                 std::span<const std::unique_ptr<Node>> args, const Value* final);
  // Out of line: calls run after their arguments are evaluated, so keeping Invoke out of
  // EvalCall keeps the frame that every nested argument repeats small.
  [[gnu::noinline]] Expected<Value> Invoke(const Callee& callee, std::span<Value> argv);
  Value ValidateType(const Value& value, const Type* type);
  Value EvalArg(const Value& dot, const Type* type, const Node* n);
  Value EvalEmptyInterface(const Value& dot, const Node* n);
  Value ConstantString(const StringNode* n) const { return Value::StringView(n->text, tree_); }

  const TemplateSet& set_;
  std::string_view name_;
  std::shared_ptr<const Tree> tree_;
  std::string& out_;
  Writer* sink_;
  Budget& budget_;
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

void State::Step(const Node* node) {
  const std::uint64_t steps = ++budget_.steps;
  if (budget_.limits.max_steps != 0 && steps > budget_.limits.max_steps) {
    At(node);
    Errorf("exceeded maximum template steps (" + std::to_string(budget_.limits.max_steps) + ")");
  }
  if (budget_.cancelled->load(std::memory_order_relaxed) || steps % kStepsPerDeadlineLook == 1) {
    if (std::optional<Error> err = budget_.ctx.Err()) throw ExecFailure{std::move(*err)};
  }
}

void State::Write(std::string_view s) {
  const std::size_t limit = budget_.limits.max_output_bytes;
  if (limit != 0 && s.size() > limit - budget_.output_bytes) {
    Errorf("exceeded maximum template output (" + std::to_string(limit) + " bytes)");
  }
  budget_.output_bytes += s.size();
  out_ += s;
  if (sink_ != nullptr && out_.size() >= kFlushSize) {
    Status st = sink_->Write(out_);
    out_.clear();
    if (!st) throw WriteFailure{st.error()};
  }
}

void State::SetVar(std::string_view name, const Value& value) {
  for (std::size_t i = vars_.size(); i-- > 0;) {
    if (SameName(vars_[i].name, name)) {
      vars_[i].value = value;
      return;
    }
  }
  Errorf("undefined variable: " + std::string(name));
}

const Value& State::VarValue(std::string_view name) const {
  for (std::size_t i = vars_.size(); i-- > 0;) {
    if (SameName(vars_[i].name, name)) return vars_[i].value;
  }
  Errorf("undefined variable: " + std::string(name));
}

void State::CheckTextSize(const Node* node, std::size_t size, std::string_view name) {
  const std::size_t limit = budget_.limits.max_output_bytes;
  if (limit != 0 && size > limit) {
    At(node);
    Errorf("error calling " + std::string(name) + ": exceeded maximum template output (" +
           std::to_string(limit) + " bytes)");
  }
}

Flow State::Walk(const Value& dot, const Node* node) {
  At(node);
  Step(node);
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
  State nested(set_, it->first, it->second, out_, sink_, budget_);
  nested.node_ = node_;
  nested.vars_.push_back(Variable{"$", new_dot});
  nested.Walk(new_dot, it->second->root());
}

void State::PrintValue(const Node* node, const Value& v) {
  At(node);
  // Most actions print a string: written as it is, the value not copied.
  if (v.kind() == Kind::kString) {
    Write(v.AsString());
    return;
  }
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
      std::string text;
      AppendValue(text, printable);
      Write(text);
      return;
    }
  }
}

// Inline, like Invoke out of line, for the stack a nested argument takes (see kMaxExecDepth).
inline Value State::EvalNestedPipeline(const Value& dot, const PipeNode* pipe) {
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
  // A copy: a declaration in an argument of a method it calls may grow the variables.
  const Value value = VarValue(variable->ident[0]);
  if (variable->ident.size() == 1) {
    NotAFunction(args, final);
    return value;
  }
  return EvalFieldChain(dot, value, variable, std::span<const std::string>(variable->ident).subspan(1),
                        args, final);
}

Value State::EvalFieldChain(const Value& dot, const Value& receiver, const Node* node,
                            std::span<const std::string> ident,
                            std::span<const std::unique_ptr<Node>> args, const Value* final) {
  const std::size_t n = ident.size();
  if (n == 1) return EvalField(dot, ident[0], node, args, final, receiver);
  // Each value read holds what it needs of the one it was read from (its owner), so the
  // receiver of the next name can take its place.
  Value current = EvalField(dot, ident[0], node, {}, nullptr, receiver);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    current = EvalField(dot, ident[i], node, {}, nullptr, current);
  }
  // Only the last name may be a method that takes the arguments.
  return EvalField(dot, ident[n - 1], node, args, final, current);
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
  // A value that is neither an interface nor a pointer is its own indirection: not copied.
  const bool direct = !receiver_in.is_interface() && receiver_in.kind() != Kind::kPointer;
  const Indirected ind = direct ? Indirected{Value(), false} : Indirect(receiver_in);
  const Value& receiver = direct ? receiver_in : ind.value;
  if (receiver.is_interface() && ind.is_nil) {
    Errorf("nil pointer evaluating " + type_name() + "." + field_name);
  }

  // Methods of the record (through a pointer to it, too), then its fields.
  const Type* record_type = receiver.kind() == Kind::kStruct ? receiver.type()
                            : receiver.kind() == Kind::kPointer ? receiver.type()->elem()
                                                                : nullptr;
  const RecordInfo* record =
      record_type != nullptr && record_type->kind == Kind::kStruct ? record_type->record() : nullptr;
  const Member member = record != nullptr ? budget_.members.Find(record, field_name) : Member{};
  if (record != nullptr && !record->methods.empty()) {
    if (const MethodInfo* method = member.method) {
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
      if (const FieldInfo* field = member.field) {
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
      if (record != nullptr && member.field == nullptr) {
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

  ArgValues argv(num_in);
  std::size_t i = 0;
  for (; i < num_fixed && i < args.size(); ++i) argv.Push(EvalArg(dot, callee.params[i], args[i].get()));
  if (callee.variadic) {
    const Type* elem = callee.params[num_params - 1];
    for (; i < args.size(); ++i) argv.Push(EvalArg(dot, elem, args[i].get()));
  }
  if (final != nullptr) {
    // The piped value is the last argument.
    const Type* t = callee.params[num_params - 1];
    if (callee.variadic && num_in - 1 < num_fixed) t = callee.params[num_in - 1];
    argv.Push(ValidateType(*final, t));
  }
  Expected<Value> result = Invoke(callee, argv.values());
  if (!result) {
    At(node);
    Errorf("error calling " + std::string(name) + ": " + result.error().message(), &result.error());
  }
  // A text that could not be printed within the output limit ends the execution before the
  // next call doubles it again.
  if (const Value text = IndirectInterface(*result); text.kind() == Kind::kString) {
    CheckTextSize(node, text.AsString().size(), name);
  }
  if (callee.interface_result) return result->AsInterface();
  return std::move(*result);
}

Expected<Value> State::Invoke(const Callee& callee, std::span<Value> argv) {
  if (callee.builtin != nullptr) return CallBuiltin(callee.builtin->id, argv);
  if (callee.function != nullptr) return CallFunction(*callee.function, argv);
  UnwrapInterfaces(argv);
  return Recovering([&]() -> Expected<Value> {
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
  });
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

std::string SprintfOne(std::string_view format, const Value& v) {
  const Value args[] = {v};
  return Sprintf(format, args);
}

Expected<Value> CallFunction(const Function& f, std::span<Value> argv) {
  UnwrapInterfaces(argv);
  return Recovering([&] { return f.Call(argv); });
}

Status ExecuteTree(const Context& ctx, const TemplateSet& set, std::string_view name,
                   const std::shared_ptr<const Tree>& tree, const Value& data, std::string& out,
                   Writer* sink) {
  Budget budget{.ctx = ctx,
                .cancelled = std::make_shared<std::atomic<bool>>(false),
                .limits = set.limits};
  const Context::Registration on_cancel =
      ctx.OnCancel([cancelled = budget.cancelled] { cancelled->store(true, std::memory_order_relaxed); });
  try {
    State state(set, name, tree, out, sink, budget);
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
