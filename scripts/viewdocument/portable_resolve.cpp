/*
 * Checks a parsed view document against its catalogue: names must refer to something declared, and
 * values must have a type that fits the place they go. CheckPortableExecution drives the work on
 * one PortableExecution, whose tables (types, access names, request groups, node index, earlier
 * states) are filled by collecting passes before the checks that read them. PortableSourceType
 * turns a source path into a type id, CheckPortableBinding and CheckPortableValue compare it with
 * the expected type, and CommandCheck runs command lists on its own stack. An ExecutionScope goes
 * along and says which types event, input, result and item have at that point. The first failure
 * ends the check and comes back as the Status.
 */
#include "scripts/viewdocument/portable_resolve.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "app/typecontract/type.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/portable_action_description.h"
#include "scripts/viewdocument/portable_assignable.h"
#include "scripts/viewdocument/portable_dialog_focus.h"
#include "scripts/viewdocument/portable_lists.h"
#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/portable_state_paths.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// The most Base moves of base resolution and of the lenient base chain.
constexpr int kMaxBaseMoves = 40;

// False for nullptr, so loops that follow Base can use this as their condition and stop at an id
// the registry does not know.
bool StandsForBase(const typecontract::Type* type) {
  return type != nullptr &&
         (type->Kind == typecontract::kKindSimple || type->Kind == typecontract::kKindImplemented);
}

// `text` cut at its first "." (the second part empty when there is none).
std::pair<std::string_view, std::string_view> CutAtDot(std::string_view text) {
  // "resource.orders.data" gives "resource" and "orders.data". "a" and "a." both give an empty
  // second part, so callers cannot tell them apart. The parts are views into `text`, which has to
  // outlive them.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {text, std::string_view()};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// Messages join their parts as bytes, so an identifier holding a zero byte prints whole.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// The parts are copied into the message before this returns, so they may be views of short-lived
// strings.
std::unexpected<Error> Failure(std::initializer_list<std::string_view> parts) {
  return FailInvalid(Joined(parts));
}

// `value` as the contract values take it (numbers as doubles), or nothing when it does not
// convert.
std::optional<typecontract::Dynamic> ContractValue(const json::Value& value) {
  Expected<typecontract::Dynamic> dynamic =
      typecontract::Dynamic::FromJson(value, typecontract::Dynamic::JsonNumbers::kFloat64);
  if (!dynamic) return std::nullopt;
  return std::move(*dynamic);
}

// The kind is tested as well as the value, so a list, record or source node is not taken for null
// because of what its Value holds.
bool IsNullLiteral(const PortableValue& value) {
  return value.Kind == "literal" && value.Value.is_null();
}

// Tree is looked at first, then From, the order CheckPortableBinding uses. A binding with a source
// path is not a null binding, whatever the source may hold when it is read.
bool IsNullBinding(const PortableBinding& binding) {
  if (binding.Tree) return IsNullLiteral(*binding.Tree);
  return binding.From.empty() && binding.Value.is_null();
}

// Whether `source` is one of the types met while following the Base of `expected` through
// simple and implemented types, at most 40 moves.
bool IsBaseOf(const typecontract::Registry& types, std::string_view source,
              std::string_view expected) {
  // `expected` itself is not compared with `source`; the comparison starts at its Base. If A is
  // simple with Base B, and B is simple with Base C, then source C is found on the second move.
  // The move limit also ends a chain of Bases that loops.
  const typecontract::Type* type = types.Find(expected);
  for (int moves = 0; moves < kMaxBaseMoves && StandsForBase(type); ++moves) {
    if (type->Base == source) return true;
    type = types.Find(type->Base);
  }
  return false;
}

// Gives the first field of that name, as a pointer into the storage behind `fields`, or nullptr.
// The pointer is good only as long as that storage is.
const typecontract::Field* FieldNamed(std::span<const Field> fields, std::string_view name) {
  const auto found = std::ranges::find(fields, name, &Field::Name);
  return found == fields.end() ? nullptr : &*found;
}

bool HasResource(const PortableDocument& document, std::string_view name) {
  return document.Resources &&
         std::ranges::find(*document.Resources, name, &PortableResource::Name) !=
             document.Resources->end();
}

Expected<std::string> RequestPropertyType(const PortableExecution& execution,
                                          std::string_view rest) {
  // `rest` is what follows "request.": "save.pending" gives group "save" and property "pending", a
  // bool. `property` keeps later dots, so "save.input.id" matches none of the names below and
  // fails.
  const auto [group, property] = CutAtDot(rest);
  const auto operation = execution.RequestOperations.find(group);
  // Groups come from JoinRequestGroup, so the request pass has to run first. An invoke without an
  // operation option leaves an empty operation there, and such a group has no properties.
  if (operation != execution.RequestOperations.end() && !operation->second.empty()) {
    if (property == "pending" || property == "unsettled") return std::string("bool");
    if (property == "idempotencyKey") return std::string("short_text");
    if (property == "input") return std::string("json_value");
  }
  return Failure({"unknown request property ", rest});
}

Status CheckLiteral(const PortableExecution& execution, const json::Value& literal,
                    std::string_view expected, PortableTyping typing) {
  // A literal that cannot be turned into a contract value fails under both typings. After that,
  // lenient typing takes the answer of Representation, while strict typing needs ValidateWith to
  // come back empty.
  const std::optional<typecontract::Dynamic> value = ContractValue(literal);
  const bool valid =
      value && (typing == PortableTyping::kLenient
                    ? execution.Types.Representation(expected, *value)
                    : execution.Types.ValidateWith(expected, *value, "", {}).empty());
  if (!valid) return Failure({"invalid literal for ", expected});
  return Ok();
}

Status CheckList(const PortableExecution& execution, const PortableValue& value,
                 std::string_view expected, PortableTyping typing, const ExecutionScope& scope) {
  // The expected type is followed to its base first, so a simple type built on a list takes a list
  // value too. An empty list passes, since there is no item to check.
  const typecontract::Type* list = execution.Types.Find(PortableBaseType(execution, expected));
  if (list == nullptr || list->Kind != typecontract::kKindList) {
    return FailInvalid("list requires list type");
  }
  for (const PortableValue& item : value.Items) {
    // Items are checked with the typing of the whole list, so a lenient list is lenient at every
    // depth.
    VORN_TRY(CheckPortableValue(execution, &item, list->ElementType, typing, scope), "");
  }
  return Ok();
}

Status CheckRecord(const PortableExecution& execution, const PortableValue& value,
                   std::string_view expected, PortableTyping typing, const ExecutionScope& scope) {
  // Two passes follow: the first checks the entries that are given, the second looks for required
  // fields that are not. With a required `id` and an optional `note`, a record of just `note`
  // passes the first and fails the second with "missing value field id".
  const typecontract::Type* object = execution.Types.Find(PortableBaseType(execution, expected));
  if (object == nullptr || object->Kind != typecontract::kKindObject) {
    return Failure({"record requires object ", expected});
  }
  for (const auto& [name, entry] : value.Fields) {
    const typecontract::Field* field = FieldNamed(object->Fields, name);
    if (field == nullptr) return Failure({"unknown value field ", name});
    // A null literal is accepted for a nullable field without looking at the field's type. The
    // entry still counts as present in the pass for required fields below.
    if (field->Nullable && IsNullLiteral(entry)) continue;
    VORN_TRY(CheckPortableValue(execution, &entry, field->Type, typing, scope), "");
  }
  for (const typecontract::Field& field : object->Fields) {
    if (field.Required && !value.Fields.contains(field.Name)) {
      return Failure({"missing value field ", field.Name});
    }
  }
  return Ok();
}

bool InitializerMayRead(const PortableExecution& execution, std::string_view path) {
  const std::vector<std::string_view> parts = gosem::SplitString(path, ".");
  // A bare "context" or "state" names no value and is refused. The test also makes parts[1] below
  // valid to read.
  if (parts.size() < 2) return false;
  // Only the second part is compared for states: "state.order.id" may be read once `order` is in
  // EarlierStates, which CheckStateInitializers fills as it goes.
  return parts[0] == "context" ||
         (parts[0] == "state" && execution.EarlierStates.contains(parts[1]));
}

}  // namespace

std::string PortableSyntheticInputType(std::string_view operation) {
  // The zero byte is built by count because a C string starting with one would be read as empty.
  // For operation "save" the id is 1 + 6 + 4 = 11 bytes long, so code that handles it has to work
  // by length and not stop at a zero byte.
  std::string id(1, '\0');
  id.append("input:");
  id.append(operation);
  return id;
}

// The execution keeps a pointer to `document`, so the document must outlive it. Catalogue is
// dereferenced without a test and has to be set.
PortableExecution NewPortableExecution(const PortableDocument& document,
                                       PortablePathResolver resolve) {
  VORN_CHECK(static_cast<bool>(resolve), "a portable execution check needs a path resolver");
  PortableExecution execution{
      .Document = &document, .Resolve = std::move(resolve), .Types = document.Catalogue->Types};
  // After this loop each operation of the catalogue has an entry in InputTypes: its declared input
  // type, or a synthetic object type made of its Input fields. An operation without an Input list
  // gets an object with no fields.
  for (const auto& [name, operation] : document.Catalogue->Operations) {
    if (!operation.InputType.empty()) {
      execution.InputTypes.emplace(name, operation.InputType);
      continue;
    }
    std::string id = PortableSyntheticInputType(name);
    execution.Types.Put({.ID = id,
                         .Kind = std::string(typecontract::kKindObject),
                         .Fields = operation.Input.value_or(std::vector<Field>())});
    // `id` is copied into the registry entry above and moved only here; the other way round the
    // type would be stored under a moved-from id.
    execution.InputTypes.emplace(name, std::move(id));
  }
  return execution;
}

bool PortableSecretType(const PortableExecution& execution, std::string_view type) {
  return SecretContractType(execution.Types, type);
}

std::string PortableBaseType(const PortableExecution& execution, std::string_view type) {
  std::string_view id = type;
  for (int moves = 0;; ++moves) {
    const typecontract::Type* found = execution.Types.Find(id);
    // The walk ends at the first type that is neither simple nor implemented. An id the registry
    // does not know ends it as well and is returned as it stands, so callers have to look the
    // result up again and test for nullptr.
    if (!StandsForBase(found)) return std::string(id);
    // Exactly 40 moves are allowed. If the type reached by the 40th still stands for a base, as in
    // a loop of Bases, the result is an empty id.
    if (moves == kMaxBaseMoves) return std::string();
    id = found->Base;
  }
}

Expected<std::string> PortableSourceType(const PortableExecution& execution, std::string_view path,
                                         const ExecutionScope& scope) {
  // The first word picks where the type comes from, and the rest is the path inside it. With
  // scope.Event "$event.value", the path "event.value" becomes the field `value` of that type.
  const auto [word, rest] = CutAtDot(path);
  const auto along = [&](const std::string& root) -> Expected<std::string> {
    // An empty type id in the scope means the word has no meaning at this place. In the error
    // block of an invoke, for example, "result.id" fails with "result is unavailable in
    // result.id".
    if (root.empty()) return Failure({word, " is unavailable in ", path});
    return execution.Types.Path(root, rest);
  };
  if (word == "event") return along(scope.Event);
  if (word == "input") return along(scope.Input);
  if (word == "result") return along(scope.Result);
  if (word == "access") {
    // `rest` is looked up whole, so "access.edit.x" asks for an access named "edit.x". The names
    // come from CollectAccessNames, which must have run before.
    if (execution.AccessNames.contains(rest)) return std::string("bool");
    return Failure({"unknown access ", rest});
  }
  if (word == "request") return RequestPropertyType(execution, rest);
  // This branch only refuses unknown names and properties; the type itself comes from the resolver
  // at the end. For "resource.orders.data.total" the name is "orders" and the property
  // "data.total".
  if (word == "resource") {
    const auto [name, property] = CutAtDot(rest);
    if (!HasResource(*execution.Document, name)) return Failure({"unknown resource ", name});
    // The dot in the prefix matters: "data.total" passes, while "database" is refused as an
    // unknown property.
    if (property != "data" && !property.starts_with("data.") &&
        !OneOf(property, {"available", "pending", "stale", "failed"})) {
      return Failure({"unknown resource property ", property});
    }
  }
  // Words without a branch above, such as state and context, arrive here untested, and the
  // resolver decides whether they exist. It gets the whole path, not `rest`, and the item type of
  // the scope.
  return execution.Resolve(path, scope.Item);
}

Status CheckPortableBinding(const PortableExecution& execution, const PortableBinding& binding,
                            std::string_view expected, PortableTyping typing,
                            const ExecutionScope& scope) {
  // The form of a binding is settled in a fixed order: a value tree if there is one, then a
  // literal if From is empty, else a source path. Code that builds a binding from a path must
  // therefore refuse an empty path itself if a literal makes no sense there.
  if (binding.Tree) {
    return CheckPortableValue(execution, binding.Tree.get(), expected, typing, scope);
  }
  if (binding.From.empty()) return CheckLiteral(execution, binding.Value, expected, typing);
  VORN_ASSIGN_OR_RETURN(const std::string source,
                        PortableSourceType(execution, binding.From, scope), "");
  if (PortableAssignable(execution.Types, source, expected, 0)) return Ok();
  // Lenient typing also accepts a source that is wider than the target. If `email` is a simple
  // type with Base `short_text`, a `short_text` source may go into an `email` target here, which
  // the strict check does not allow on this ground.
  if (typing == PortableTyping::kLenient && IsBaseOf(execution.Types, source, expected)) {
    return Ok();
  }
  return Failure({"binding ", binding.From, " has type ", source, "; expected ", expected});
}

Status CheckPortableArguments(const PortableExecution& execution,
                              const NameMap<PortableBinding>& arguments,
                              std::span<const Field> fields, const NameMap<json::Value>* defaults,
                              const ExecutionScope& scope) {
  // Given arguments are checked first, so an unknown name or a wrong type is reported before a
  // missing argument. Types are compared strictly.
  for (const auto& [name, binding] : arguments) {
    const typecontract::Field* field = FieldNamed(fields, name);
    if (field == nullptr) return Failure({"unknown argument ", name});
    // A null literal for a nullable field skips the type check. A source path does not take this
    // way out and has to fit the field's type.
    if (field->Nullable && IsNullBinding(binding)) continue;
    VORN_TRY(CheckPortableBinding(execution, binding, field->Type, PortableTyping::kStrict, scope),
             "");
  }
  // `defaults` may be nullptr, which means there are none. A default excuses an absent required
  // argument by its name alone; its value is not looked at here.
  for (const typecontract::Field& field : fields) {
    if (!field.Required || arguments.contains(field.Name)) continue;
    if (defaults != nullptr && defaults->contains(field.Name)) continue;
    return Failure({"missing argument ", field.Name});
  }
  return Ok();
}

Status CheckPortableValue(const PortableExecution& execution, const PortableValue* value,
                          std::string_view expected, PortableTyping typing,
                          const ExecutionScope& scope) {
  // Commands pass their optional value pointer straight in, so a state:set without a value ends
  // here rather than being dereferenced.
  if (value == nullptr) return Failure({"missing value for ", expected});
  if (value->Kind == "from") {
    // The path is wrapped in a binding without a Tree. CheckPortableBinding therefore does not
    // call back into this function, and the two cannot loop on one value.
    return CheckPortableBinding(execution, PortableBinding{.From = value->From}, expected, typing,
                                scope);
  }
  if (value->Kind == "literal") return CheckLiteral(execution, value->Value, expected, typing);
  if (value->Kind == "list") return CheckList(execution, *value, expected, typing, scope);
  if (value->Kind == "record") return CheckRecord(execution, *value, expected, typing, scope);
  return FailInvalid("invalid initializer kind");
}

Status CheckPortableInitializerSource(const PortableExecution& execution,
                                      const PortableValue& value) {
  // Types play no part here; this is only about which sources may be read. Both Fields and Items
  // are followed whatever the kind, so a source deep inside a record of lists is found too.
  if (value.Kind == "from" && !InitializerMayRead(execution, value.From)) {
    return Failure({"initializer requires context or earlier state: ", value.From});
  }
  for (const auto& [name, entry] : value.Fields) {
    VORN_TRY(CheckPortableInitializerSource(execution, entry), "");
  }
  for (const PortableValue& item : value.Items) {
    VORN_TRY(CheckPortableInitializerSource(execution, item), "");
  }
  return Ok();
}

// ---- command and condition checks -------------------------------------------------------------

namespace {

// A missing option and an empty one look the same to callers. The view points into the command.
// Options live in Arguments, while the typed bindings of a command live in Inputs.
std::string_view OptionOf(const PortableCommand& command, std::string_view name) {
  const auto found = command.Arguments.find(name);
  return found == command.Arguments.end() ? std::string_view() : std::string_view(found->second);
}

// An absent list counts as an empty one. The span points into `fields`, so passing a temporary
// would leave it dangling.
std::span<const Field> FieldsOf(const OptionalList<Field>& fields) {
  if (!fields) return {};
  return *fields;
}

// The record of `map` under `name`, or nullptr.
template <class T>
const T* Named(const NameMap<T>& map, std::string_view name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

// The node of the node index named `id` when it has type `type`, else nullptr.
const PortableNode* NodeOfType(const PortableExecution& execution, std::string_view id,
                               std::string_view type) {
  // The index stores node pointers, so the lookup gives a pointer to a pointer, and both levels
  // are tested. The index is filled by RequestPass; before that this finds nothing.
  const PortableNode* const* node = Named(execution.Nodes, id);
  if (node == nullptr || *node == nullptr || (*node)->Type != type) return nullptr;
  return *node;
}

// Whether a command's blocks are walked in the current scope after its rule.
enum class Blocks { kWalk, kSkip };

// Lets a rule end on its last check: a failure is passed on as it is, and success asks for the
// command's blocks to be walked in the same scope.
Expected<Blocks> Walked(const Status& status) {
  if (!status) return std::unexpected(status.error());
  return Blocks::kWalk;
}

// The command check of one top-level list. Nested lists (blocks, outcomes and expanded
// actions) are frames of one explicit stack, taken in the order a recursive walk would take
// them, so a long chain of actions costs no native stack.
class CommandCheck {
 public:
  CommandCheck(const PortableExecution& execution, PortableVisitedActions& visited)
      : execution_(execution), document_(*execution.Document), visited_(visited) {}

  Status Run(std::span<const PortableCommand> commands, const ExecutionScope& scope) {
    Push(commands, scope);
    Status status = Drain();
    if (!status) {
      // The check ends here: the actions still being expanded leave the visited set.
      for (const Frame& frame : frames_) {
        // UseAction puts a name into Expanding and Command pushes its frame with no failing step
        // between, so the frames left here name every action this run still has open. Without the
        // erase, a caller that used `visited` again would get a false cycle.
        if (frame.action) visited_.Expanding.erase(*frame.action);
      }
      frames_.clear();
    }
    return status;
  }

 private:
  using Rule = Expected<Blocks> (CommandCheck::*)(const PortableCommand&, std::string_view);
  struct NamedRule {
    std::string_view name;
    Rule rule;
  };
  static const std::array<NamedRule, 25> kRules;

  // One command list being checked in one scope.
  struct Frame {
    // A view into the document's own lists; the commands are not copied, so the document must not
    // change during a run.
    std::span<const PortableCommand> commands;
    ExecutionScope scope;
    std::size_t next = 0;
    // The named action this list expands, which leaves the visited set when the list ends.
    std::optional<std::string> action;
  };

  void Push(std::span<const PortableCommand> commands, ExecutionScope scope,
            std::optional<std::string> action = std::nullopt) {
    frames_.push_back(
        {.commands = commands, .scope = std::move(scope), .action = std::move(action)});
  }

  Status Drain() {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.commands.size()) {
        Finish();
        continue;
      }
      const PortableCommand& command = frame.commands[frame.next++];
      // The scope is copied because Command may push frames, and growing the vector would leave
      // `frame` dangling. `frame` must not be used after the call below. `command` stays valid,
      // since it lies in the document and not in the stack.
      scope_ = frame.scope;
      VORN_TRY(Command(command), "");
    }
    return Ok();
  }

  // The list on top passed: an expanded action leaves the visited set and is remembered as
  // passing in its scope.
  void Finish() {
    // The frame is moved out before the pop, as its action and scope are still needed. The name is
    // erased from Expanding before it is moved into Passed.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (!frame.action) return;
    visited_.Expanding.erase(*frame.action);
    // The scope is part of the key because the same action may pass where `result` has a type and
    // fail where it has none.
    visited_.Passed.emplace(std::move(*frame.action), std::move(frame.scope));
  }

  // The rule of `command`, then its blocks pushed so that they are taken in byte order of
  // their names before the next command of the list, and an action it expands before them.
  Status Command(const PortableCommand& command) {
    std::string state_type;
    // These commands need the type of the state they change, and their rules get it as an
    // argument. With name "total" the resolver is asked for "state.total"; if that path does not
    // resolve, the command fails before its own rule runs.
    if (command.Name == "state:set" || command.Name.starts_with("state:list:")) {
      VORN_ASSIGN_OR_RETURN(
          state_type, execution_.Resolve(Joined({"state.", OptionOf(command, "name")}), ""), "");
    }
    Blocks blocks = Blocks::kWalk;
    // A command that is not in the table has no rule of its own and is not refused here; its
    // blocks are still walked.
    const auto rule = std::ranges::find(kRules, std::string_view(command.Name), &NamedRule::name);
    if (rule != kRules.end()) {
      VORN_ASSIGN_OR_RETURN(blocks, (this->*rule->rule)(command, state_type), "");
    }
    if (blocks == Blocks::kWalk) {
      // Pushed in reverse because the stack hands out the last one first. With blocks "else" and
      // "then", "then" is pushed first and "else" is checked first.
      for (auto block = command.Blocks.rbegin(); block != command.Blocks.rend(); ++block) {
        Push(block->second, scope_);
      }
    }
    // Pushed last, so it lies on top and the action is checked before the command's own blocks.
    // The expansion has to be cleared, or the next command would push it again.
    if (expansion_) {
      Push(expansion_->commands, scope_, std::move(expansion_->action));
      expansion_.reset();
    }
    return Ok();
  }

  // Pushes the block `name` of `command`, when it has one, to be checked in `scope`.
  void Block(const PortableCommand& command, std::string_view name, const ExecutionScope& scope) {
    const std::vector<PortableCommand>* block = Named(command.Blocks, name);
    if (block != nullptr) Push(*block, scope);
  }

  Status Arguments(const PortableCommand& command, std::span<const Field> fields,
                   const NameMap<json::Value>* defaults) {
    return CheckPortableArguments(execution_, command.Inputs, fields, defaults, scope_);
  }

  // A secret parameter may not be put into a location: bound, or (with `defaults`) defaulted.
  Status NoSecretParameters(const PortableCommand& command, std::span<const Field> parameters,
                            const NameMap<json::Value>* defaults) {
    // A parameter that is neither bound nor defaulted passes even if its type is secret, because
    // no value for it would reach the location. Once a value is given, the type alone decides, not
    // the value.
    for (const Field& parameter : parameters) {
      const bool given = command.Inputs.contains(parameter.Name) ||
                         (defaults != nullptr && defaults->contains(parameter.Name));
      if (given && PortableSecretType(execution_, parameter.Type)) {
        return Failure({"secret destination argument ", parameter.Name, " cannot be serialized"});
      }
    }
    return Ok();
  }

  Expected<Blocks> Invoke(const PortableCommand& command, std::string_view) {
    const std::string_view name = OptionOf(command, "operation");
    const PortableOperation* operation = Named(document_.Catalogue->Operations, name);
    if (operation == nullptr) return Failure({"unknown operation ", name});
    VORN_TRY(Arguments(command, FieldsOf(operation->Input), nullptr), "");
    // InputTypes also covers operations that declare no input type of their own, through the
    // synthetic ids, so `input` can be read by path in the outcome blocks.
    const std::string* input = Named(execution_.InputTypes, name);
    // The outcome scopes start as copies of the current one, so event and item keep their types
    // inside them.
    ExecutionScope success = scope_;
    success.Result = operation->Result;
    success.Input = input == nullptr ? std::string() : *input;
    ExecutionScope outcome = success;
    // The error and unknown blocks can read `input` but not `result`: an empty type id makes
    // PortableSourceType refuse the word.
    outcome.Result.clear();
    // Pushed last first: success, then error, then unknown.
    Block(command, "unknown", outcome);
    Block(command, "error", outcome);
    Block(command, "success", success);
    // The blocks are already pushed with their own scopes. Walking them as well would check them a
    // second time in the outer scope, where `result` may be missing or of another type.
    return Blocks::kSkip;
  }

  Expected<Blocks> Message(const PortableCommand& command, std::string_view) {
    const std::string_view key = OptionOf(command, "key");
    const PortableMessage* message = Named(document_.Catalogue->Messages, key);
    if (message == nullptr) return Failure({"missing message ", key});
    return Walked(Arguments(command, FieldsOf(message->Parameters), nullptr));
  }

  Expected<Blocks> Navigate(const PortableCommand& command, std::string_view) {
    const std::string_view name = OptionOf(command, "destination");
    // Without a destination name there are no parameters to compare with, so only the blocks are
    // left to check.
    if (name.empty()) return Blocks::kWalk;
    const PortableDestination* destination = Named(document_.Catalogue->Destinations, name);
    if (destination == nullptr) return Failure({"unknown destination ", name});
    const NameMap<json::Value>* defaults =
        destination->Defaults ? &*destination->Defaults : nullptr;
    // Runs before the types are compared, so a secret parameter is reported as such even if its
    // binding would also fail to fit. Defaults count here because they end up in the location too.
    VORN_TRY(NoSecretParameters(command, FieldsOf(destination->Parameters), defaults), "");
    return Walked(Arguments(command, FieldsOf(destination->Parameters), defaults));
  }

  Expected<Blocks> ReplaceParameters(const PortableCommand& command, std::string_view) {
    const std::string_view history = OptionOf(command, "history");
    // The empty string stands for an option that was not given.
    if (!OneOf(history, {"", "push", "replace"})) {
      return Failure({"invalid parameter history ", history});
    }
    // The parameters are those of the destination the document itself names as its context, not of
    // one the command names. No defaults are passed, so a required parameter has to be bound even
    // if the destination has a default for it.
    const PortableDestination* context = Named(document_.Catalogue->Destinations, document_.Context);
    if (context == nullptr) return Failure({"unknown destination ", document_.Context});
    VORN_TRY(NoSecretParameters(command, FieldsOf(context->Parameters), nullptr), "");
    return Walked(Arguments(command, FieldsOf(context->Parameters), nullptr));
  }

  Expected<Blocks> SetState(const PortableCommand& command, std::string_view state_type) {
    // A null literal is accepted without a type check if the state allows null. The pointer is
    // tested first because the value may be missing; a missing value goes on to
    // CheckPortableValue, which reports it.
    if (command.Value && IsNullLiteral(*command.Value) &&
        PortableStateAllowsNull(execution_.Types, States(), OptionOf(command, "name"))) {
      return Blocks::kSkip;
    }
    return Walked(CheckPortableValue(execution_, command.Value.get(), state_type,
                                     PortableTyping::kLenient, scope_));
  }

  std::span<const PortableState> States() const {
    if (!document_.States) return {};
    return *document_.States;
  }

  Expected<Blocks> ListEffect(const PortableCommand& command, std::string_view state_type) {
    const bool appends =
        command.Name == "state:list:append" || command.Name == "state:list:prepend";
    VORN_ASSIGN_OR_RETURN(
        const PortableListElement list,
        PortableListTypes(execution_.Types, state_type, OptionOf(command, "key"), !appends), "");
    // What the value has to be depends on the command. For a list of `order` keyed by `order_id`,
    // append, prepend and replace take an `order`, remove takes an `order_id`, and merge takes a
    // whole list of the state's own type.
    std::string_view target = list.Type;
    if (command.Name == "state:list:remove") target = list.KeyType;
    if (command.Name == "state:list:merge") target = state_type;
    return Walked(CheckPortableValue(execution_, command.Value.get(), target,
                                     PortableTyping::kLenient, scope_));
  }

  Expected<Blocks> MoveInList(const PortableCommand& command, std::string_view state_type) {
    // Called only for its failure when the state is not a list; the element type does not matter
    // for a move.
    VORN_TRY(PortableListTypes(execution_.Types, state_type, "", false), "");
    for (const std::string_view option : {"from-index", "to-index"}) {
      const std::string_view index = OptionOf(command, option);
      // Refused here because a binding with an empty From would be taken for a literal. Both
      // options are source paths, not numbers written in place.
      if (index.empty()) return Failure({"list move requires ", option});
      VORN_TRY(CheckPortableBinding(execution_, PortableBinding{.From = std::string(index)},
                                    "stock_quantity", PortableTyping::kLenient, scope_),
               "");
    }
    return Blocks::kWalk;
  }

  Expected<Blocks> UseAction(const PortableCommand& command, std::string_view) {
    const std::string_view name = OptionOf(command, "name");
    // Goes by name alone, whatever the scope. If `a` uses `b` and `b` uses `a`, both names are in
    // the set when `a` comes up again, and the check ends with "action cycle a" instead of
    // expanding for ever.
    if (visited_.Expanding.contains(name)) return Failure({"action cycle ", name});
    std::pair<std::string, ExecutionScope> use(name, scope_);
    // An action that passed in an equal scope is not expanded again. Without this, a chain where
    // each action uses the next one twice would double the work at every step: ten such steps
    // would mean 1024 expansions of the last action.
    if (visited_.Passed.contains(use)) return Blocks::kWalk;
    const std::vector<PortableCommand>* action = Named(document_.Actions, name);
    if (action == nullptr) return FailInvalid("unknown action");
    visited_.Expanding.insert(use.first);
    // The frame's scope stays empty here, since Command pushes the list with the scope of the
    // command. The name may be moved out because the set above already holds its own copy.
    expansion_ = Frame{.commands = *action, .action = std::move(use.first)};
    return Blocks::kWalk;
  }

  Expected<Blocks> Dialog(const PortableCommand& command, std::string_view) {
    const std::string_view id = OptionOf(command, "id");
    // The node index covers the nodes of all screens of the document, so the dialog need not be on
    // the same screen as the command.
    if (NodeOfType(execution_, id, "core.dialog") == nullptr) {
      return Failure({"expected dialog ", id});
    }
    return Blocks::kWalk;
  }

  Expected<Blocks> Form(const PortableCommand& command, std::string_view) {
    const std::string_view form = OptionOf(command, "form");
    if (NodeOfType(execution_, form, "core.form") == nullptr) {
      return Failure({"expected form ", form});
    }
    return Blocks::kWalk;
  }

  Expected<Blocks> Resource(const PortableCommand& command, std::string_view) {
    const std::string_view name = OptionOf(command, "name");
    if (!HasResource(document_, name)) return Failure({"unknown resource ", name});
    return Blocks::kWalk;
  }

  Expected<Blocks> ReplaceResource(const PortableCommand& command, std::string_view) {
    const std::string_view name = OptionOf(command, "name");
    // The type wanted is the result of the operation that loads the resource. A missing resource,
    // an operation the catalogue does not have and an operation without a result all leave nothing
    // to compare with and give the same message.
    const PortableOperation* operation = nullptr;
    if (document_.Resources) {
      const auto resource = std::ranges::find(*document_.Resources, name, &PortableResource::Name);
      if (resource != document_.Resources->end()) {
        operation = Named(document_.Catalogue->Operations, resource->Operation);
      }
    }
    if (operation == nullptr || operation->Result.empty()) {
      return Failure({"unknown resource ", name});
    }
    return Walked(CheckPortableBinding(
        execution_, PortableBinding{.From = std::string(OptionOf(command, "from"))},
        operation->Result, PortableTyping::kStrict, scope_));
  }

  Expected<Blocks> RequestLifecycle(const PortableCommand& command, std::string_view) {
    const std::string_view operation = OptionOf(command, "operation");
    // The map goes from request name to operation, so finding an operation means a scan of its
    // values. The request pass has gone through the whole document by then, so an invoke on
    // another screen or in a named action counts as well.
    for (const auto& [request, group_operation] : execution_.RequestOperations) {
      if (group_operation == operation) return Blocks::kWalk;
    }
    return FailInvalid("request lifecycle operation is not invoked by this view");
  }

  Expected<Blocks> If(const PortableCommand& command, std::string_view) {
    // CheckPortableCondition accepts a null condition, so the missing one has to be refused here.
    if (!command.Condition) return FailInvalid("if requires a typed condition");
    return Walked(CheckPortableCondition(execution_, command.Condition.get(), scope_));
  }

  const PortableExecution& execution_;
  const PortableDocument& document_;
  PortableVisitedActions& visited_;
  std::vector<Frame> frames_;
  // The scope of the command being checked.
  ExecutionScope scope_;
  // The named action the command being checked expands, pushed after its blocks.
  std::optional<Frame> expansion_;
};

// The size must match the number of entries. With fewer, the rest would be filled with an empty
// name and a null rule, which a command with an empty name would match and call. A new rule that
// needs the state's type also has to have a name that Command resolves a state for.
const std::array<CommandCheck::NamedRule, 25> CommandCheck::kRules = {{
    {"invoke", &CommandCheck::Invoke},
    {"message", &CommandCheck::Message},
    {"navigate", &CommandCheck::Navigate},
    {"navigation:replace-parameters", &CommandCheck::ReplaceParameters},
    {"state:set", &CommandCheck::SetState},
    {"state:list:append", &CommandCheck::ListEffect},
    {"state:list:prepend", &CommandCheck::ListEffect},
    {"state:list:replace", &CommandCheck::ListEffect},
    {"state:list:remove", &CommandCheck::ListEffect},
    {"state:list:merge", &CommandCheck::ListEffect},
    {"state:list:move", &CommandCheck::MoveInList},
    {"action:use", &CommandCheck::UseAction},
    {"dialog:open", &CommandCheck::Dialog},
    {"dialog:close", &CommandCheck::Dialog},
    {"dialog:dismiss", &CommandCheck::Dialog},
    {"form:accept", &CommandCheck::Form},
    {"form:errors", &CommandCheck::Form},
    {"form:prepare", &CommandCheck::Form},
    {"resource:load", &CommandCheck::Resource},
    {"resource:cancel", &CommandCheck::Resource},
    {"resource:replace", &CommandCheck::ReplaceResource},
    {"request:suspend", &CommandCheck::RequestLifecycle},
    {"request:resume", &CommandCheck::RequestLifecycle},
    {"request:cancel", &CommandCheck::RequestLifecycle},
    {"if", &CommandCheck::If},
}};

// equals, includes and present: the source types, then fits the other source or the literal.
Status CheckSourceCondition(const PortableExecution& execution, const PortableCondition& condition,
                            const ExecutionScope& scope) {
  VORN_ASSIGN_OR_RETURN(std::string type, PortableSourceType(execution, condition.From, scope), "");
  // From here on `type` is what the other side has to fit: for equals the source's own type, for
  // includes the element type of the source list. A list of `tag` is thus compared with a `tag`.
  if (condition.Kind == "includes") {
    Expected<PortableListElement> list = PortableListTypes(execution.Types, type, "", false);
    if (!list) return Fail(Error::Wrap("includes requires list", list.error()));
    type = std::move(list->Type);
  }
  // A presence test compares nothing; it is enough that the source path has a type.
  if (condition.Kind == "present") return Ok();
  // The other source wins over the literal, so Value is read only if OtherFrom is empty.
  if (!condition.OtherFrom.empty()) {
    return CheckPortableBinding(execution, PortableBinding{.From = condition.OtherFrom}, type,
                                PortableTyping::kLenient, scope);
  }
  const std::optional<typecontract::Dynamic> value = ContractValue(condition.Value);
  if (!value || !execution.Types.Representation(type, *value)) {
    return Failure({"condition value type mismatch for ", condition.From});
  }
  return Ok();
}

// The source path of the binding `name` of `node`, empty when it has none.
std::string_view BoundFrom(const PortableNode& node, std::string_view name) {
  const PortableBinding* binding = Named(node.Bindings, name);
  return binding == nullptr ? std::string_view() : std::string_view(binding->From);
}

// form-current-equals and form-baseline-equals: the source fits the type of the form's value.
Status CheckFormEquality(const PortableExecution& execution, const PortableNode& form,
                         const PortableCondition& condition, const ExecutionScope& scope) {
  VORN_ASSIGN_OR_RETURN(const std::string type,
                        PortableSourceType(execution, BoundFrom(form, "value"), scope), "");
  // An empty From would make the binding below count as a literal, so it is refused first.
  if (condition.From.empty())
    return Failure({condition.Kind, " condition requires a typed source"});
  return CheckPortableBinding(execution, PortableBinding{.From = condition.From}, type,
                              PortableTyping::kLenient, scope);
}

}  // namespace

Status CheckPortableCommands(const PortableExecution& execution,
                             std::span<const PortableCommand> commands,
                             PortableVisitedActions& visited, const ExecutionScope& scope) {
  // `visited` belongs to the caller, so actions that passed stay known if the same sets are handed
  // in again. That holds only while the type ids in the scopes keep their meaning.
  return CommandCheck(execution, visited).Run(commands, scope);
}

Status CheckPortableCondition(const PortableExecution& execution,
                              const PortableCondition* condition, const ExecutionScope& scope) {
  // A missing condition passes. Callers that need one have to test for it themselves, as the rule
  // for `if` does.
  if (condition == nullptr) return Ok();
  const std::string_view kind = condition->Kind;
  if (OneOf(kind, {"equals", "includes", "present"})) {
    return CheckSourceCondition(execution, *condition, scope);
  }
  if (OneOf(kind, {"form-dirty", "form-current-equals", "form-baseline-equals"})) {
    const PortableNode* form = NodeOfType(execution, condition->Form, "core.form");
    if (form == nullptr) return Failure({"condition requires a known form ", condition->Form});
    // Asks about the form as a whole, so there is no source to compare; the form only has to
    // exist.
    if (kind == "form-dirty") return Ok();
    return CheckFormEquality(execution, *form, *condition, scope);
  }
  if (OneOf(kind, {"all", "any", "not"})) {
    // `not` takes exactly one operand; `all` and `any` take one or more. An empty list is refused
    // for the three of them.
    if (condition->Conditions.empty() || (kind == "not" && condition->Conditions.size() != 1)) {
      return FailInvalid("invalid condition operands");
    }
    for (const PortableCondition& operand : condition->Conditions) {
      VORN_TRY(CheckPortableCondition(execution, &operand, scope), "");
    }
    return Ok();
  }
  return FailInvalid("unknown condition");
}

// ---- node, event and screen checks ----------------------------------------------------------

namespace {

// `cause` behind the context `parts`, as "context: cause".
std::unexpected<Error> Wrapped(std::initializer_list<std::string_view> parts, const Error& cause) {
  return Fail(Error::Wrap(Joined(parts), cause));
}

// Puts the synthetic event type `id`, an object of the one required field `field` of type
// `type`, into the working registry, replacing the one of an earlier event.
void PutEventType(PortableExecution& execution, std::string_view id, std::string_view field,
                  std::string_view type) {
  // For a field of value type `email`, the type "$event.value" becomes an object with a required
  // `value` of type `email`, so "event.value" reads as an `email`. Scopes hold only the id, so it
  // has this meaning just until the next event puts its own type under the same id.
  execution.Types.Put(
      {.ID = std::string(id),
       .Kind = std::string(typecontract::kKindObject),
       .Fields = {{.Name = std::string(field), .Type = std::string(type), .Required = true}}});
}

// The payload type of `event` as the catalogue component `component` declares it, or nullptr.
const std::string* DeclaredEvent(const PortableCatalogue& catalogue, std::string_view component,
                                 std::string_view event) {
  const PortableComponent* found = Named(catalogue.Components, component);
  if (found == nullptr || !found->Events) return nullptr;
  // An empty string here is not the same as nullptr: the event is declared, but it has no payload
  // type, so reading `event` in its commands fails.
  return Named(*found->Events, event);
}

Status CheckReorderEvent(const PortableNode& node) {
  const json::Value* property = Named(node.Properties, "reorderable");
  // A bound flag counts as reorderable because its value is not known here. A fixed property
  // counts only if it is exactly true.
  const bool reorderable = node.Bindings.contains("reorderable") ||
                           (property != nullptr && *property == json::Value(true));
  if (!reorderable) return Ok();
  const std::vector<PortableCommand>* reorder = Named(node.Events, "reorder");
  // An event with an empty command list is treated like a missing one.
  if (reorder == nullptr || reorder->empty()) {
    return Failure({"reorderable collection ", node.ID, " requires a reorder event"});
  }
  return Ok();
}

Status CheckFieldInputs(const PortableExecution& execution, const PortableNode& node,
                        const ExecutionScope& scope) {
  // A field without a presentation, or with a component the catalogue does not have, has no
  // declared inputs to compare with and passes this step.
  if (!node.Presentation) return Ok();
  const PortableComponent* component =
      Named(execution.Document->Catalogue->Components, node.Presentation->Component);
  if (component == nullptr) return Ok();
  for (const auto& [name, binding] : node.Bindings) {
    const std::string* input = Named(component->Inputs, name);
    // Bindings that are not inputs of the component, or whose input has no type, are passed over.
    if (input == nullptr || input->empty()) continue;
    const Status typed =
        CheckPortableBinding(execution, binding, *input, PortableTyping::kStrict, scope);
    if (!typed) return Wrapped({"component input ", node.ID, ".", name}, typed.error());
    // HasFallback tells a fallback of null from none at all. A fallback is validated as strictly
    // as the input itself, because it can take the place of the bound value.
    if (!binding.HasFallback) continue;
    const std::optional<typecontract::Dynamic> fallback = ContractValue(binding.Fallback);
    if (!fallback || !execution.Types.ValidateWith(*input, *fallback, "", {}).empty()) {
      return Failure({"invalid fallback for component input ", node.ID, ".", name});
    }
  }
  return Ok();
}

Status CheckFormBinding(const PortableNode& node) {
  const PortableBinding* value = Named(node.Bindings, "value");
  // The dot belongs to the prefix, so a bare "state" is refused. A form bound to a literal has an
  // empty From and fails as well.
  if (value == nullptr || value->Mode != "two-way" || !value->From.starts_with("state.")) {
    return FailInvalid("form requires a two-way state binding");
  }
  return Ok();
}

// The element type of a core.collection's items.
Expected<std::string> CollectionItemType(const PortableExecution& execution,
                                         const PortableNode& node, const ExecutionScope& scope) {
  VORN_ASSIGN_OR_RETURN(const std::string type,
                        PortableSourceType(execution, BoundFrom(node, "items"), scope), "");
  // Follows the type to its base, so `items` may have a simple type built on a list. The element
  // type is what `item` stands for below the collection.
  const typecontract::Type* list = execution.Types.Find(PortableBaseType(execution, type));
  if (list == nullptr || list->ElementType.empty()) {
    return FailInvalid("collection requires a list");
  }
  return list->ElementType;
}

// The scope the commands of `event` of `node` are typed in, from the node's own scope (in
// which `item` is a collection's element type), with the synthetic payload types it needs.
Expected<ExecutionScope> EventScope(PortableExecution& execution, const PortableNode& node,
                                    std::string_view event, ExecutionScope scope) {
  const PortableCatalogue& catalogue = *execution.Document->Catalogue;
  if (node.Type == "field") {
    // A payload the component declares comes first, even for change, blur and commit; the built-in
    // event with its `value` field is used only when there is no such declaration.
    const std::string* payload =
        node.Presentation ? DeclaredEvent(catalogue, node.Presentation->Component, event) : nullptr;
    if (payload != nullptr) {
      scope.Event = *payload;
    } else if (OneOf(event, {"change", "blur", "commit"})) {
      PutEventType(execution, "$event.value", "value", node.ValueType);
      scope.Event = "$event.value";
    } else {
      return Failure({"unknown field event ", event});
    }
    return scope;
  }
  if (node.Type == "core.pagination") {
    if (event != "change") return FailInvalid("unknown pagination event");
    // Gives "event.page" a quantity type for the commands of this event.
    PutEventType(execution, "$event.page", "page", typecontract::kKindQuantity);
    scope.Event = "$event.page";
    return scope;
  }
  if (node.Type == "core.collection") {
    if (event == "reorder") {
      scope.Event = "core.collection-move";
      // `item` has no type in a reorder, so the resolver is handed an empty item type for its
      // commands.
      scope.Item.clear();
    } else if (event == "activate") {
      // In an activate event the element is reachable both as "item" and as "event.item", with the
      // same type.
      PutEventType(execution, "$event.collection", "item", scope.Item);
      scope.Event = "$event.collection";
    } else {
      return FailInvalid("unknown collection event");
    }
    return scope;
  }
  if (node.Type == "core.action") {
    if (event != "activate") return FailInvalid("unknown action event");
    return scope;
  }
  if (node.Type == "core.form") {
    if (event != "submit") return FailInvalid("unknown form event");
    return scope;
  }
  // Other node types are looked up as catalogue components by their own type name, so an event the
  // component does not declare is refused.
  const std::string* payload = DeclaredEvent(catalogue, node.Type, event);
  if (payload == nullptr) return Failure({"unknown component event ", event});
  scope.Event = *payload;
  return scope;
}

// The checks of one node without its children; gives the scope of its children.
Expected<ExecutionScope> CheckNodeItself(PortableExecution& execution, const PortableNode& node,
                                         const ExecutionScope& scope) {
  const bool collection = node.Type == "core.collection";
  if (collection) VORN_TRY(CheckReorderEvent(node), "");
  // Texts, conditions and inputs of a collection are checked in the scope around it, where `item`
  // is not yet the element type.
  VORN_TRY(CheckPortableTextParameters(execution, node.Texts, scope), "");
  for (const auto& [name, condition] : node.Conditions) {
    VORN_TRY(CheckPortableCondition(execution, &condition, scope), "");
  }
  if (node.Type == "field") VORN_TRY(CheckFieldInputs(execution, node, scope), "");
  if (node.Type == "core.form") VORN_TRY(CheckFormBinding(node), "");
  // Differs from `scope` only for a collection, where Item becomes the element type. It is used
  // for the node's events and returned for its children.
  ExecutionScope inner = scope;
  if (collection) {
    VORN_ASSIGN_OR_RETURN(inner.Item, CollectionItemType(execution, node, scope), "");
  }
  for (const auto& [event, commands] : node.Events) {
    // EventScope changes the registry as well as giving a scope, so it has to run right before the
    // commands of the same event are checked.
    VORN_ASSIGN_OR_RETURN(const ExecutionScope typed_in, EventScope(execution, node, event, inner),
                          "");
    // The sets must be new for each event. Two fields can both use the scope id "$event.value"
    // with different value types behind it, and an action that passed for the first would wrongly
    // count as passed for the second.
    PortableVisitedActions visited;
    const Status status = CheckPortableCommands(execution, commands, visited, typed_in);
    if (!status) return Wrapped({"component ", node.ID, " event ", event}, status.error());
  }
  return inner;
}

// The node check of the pending nodes and every node below them.
Status CheckNodes(PortableExecution& execution, std::vector<PendingPortableNode<ExecutionScope>> pending) {
  return WalkPortableTree(std::move(pending),
                   [&execution](const PortableNode& node, const ExecutionScope& scope) {
                     return CheckNodeItself(execution, node, scope);
                   });
}

// Whether two guard forms' state paths are equal or one lies inside the other.
bool Overlap(std::string_view a, std::string_view b) {
  // Makes `a` the shorter path. "state.order" overlaps "state.order.lines" because a dot follows
  // the common part; "state.orders" only shares letters with it and does not overlap.
  if (a.size() > b.size()) std::swap(a, b);
  return b.starts_with(a) && (b.size() == a.size() || b[a.size()] == '.');
}

Status CheckLeaveGuard(const PortableExecution& execution, const PortableScreen& screen) {
  std::vector<std::string> forms = screen.GuardForms;
  // The list of forms wins over the single `form` option. With neither, an empty id is looked up
  // like any other.
  if (forms.empty()) {
    const std::string* form = Named(screen.Guard, "form");
    forms.push_back(form == nullptr ? std::string() : *form);
  }
  std::vector<std::string_view> paths;
  for (const std::string& id : forms) {
    const PortableNode* form = NodeOfType(execution, id, "core.form");
    if (form == nullptr) return Failure({"invalid guard form ", id});
    const std::string_view path = BoundFrom(*form, "value");
    // Compares each path with the ones before it. A form listed twice has the same path both times
    // and fails here too.
    for (const std::string_view earlier : paths) {
      if (Overlap(earlier, path)) return FailInvalid("guard forms have overlapping state");
    }
    paths.push_back(path);
  }
  for (const std::string_view option : {"title-key", "message-key", "stay-key", "discard-key"}) {
    const std::string* key = Named(screen.Guard, option);
    const std::string_view message = key == nullptr ? std::string_view() : *key;
    // An option that is not set gives an empty key, which is looked up in the same way.
    if (!execution.Document->Catalogue->Messages.contains(message)) {
      return Failure({"missing guard translation ", message});
    }
  }
  return Ok();
}

}  // namespace

Status CheckPortableTextParameters(const PortableExecution& execution,
                                   const NameMap<PortableText>& texts,
                                   const ExecutionScope& scope) {
  for (const auto& [role, text] : texts) {
    const PortableMessage* message = Named(execution.Document->Catalogue->Messages, text.Key);
    // A text whose message is not in the catalogue is passed over, and so are parameters the
    // message does not declare; this step compares types only.
    if (message == nullptr) continue;
    for (const auto& [name, binding] : text.Parameters) {
      for (const Field& parameter : FieldsOf(message->Parameters)) {
        if (parameter.Name != name) continue;
        VORN_TRY(CheckPortableBinding(execution, binding, parameter.Type, PortableTyping::kStrict,
                                      scope),
                 "");
      }
    }
  }
  return Ok();
}

Status CheckPortableNode(PortableExecution& execution, const PortableNode& node,
                         const ExecutionScope& scope) {
  // Goes on to the children as well. Commands and conditions below look up forms and dialogs in
  // the node index, so the execution must have been through the request pass.
  return CheckNodes(execution, {{&node, scope}});
}

Status CheckPortableScreen(PortableExecution& execution, const PortableScreen& screen) {
  for (const auto& [event, commands] : screen.Events) {
    // Screen events are checked in an empty scope: their commands have no event, input, result or
    // item to read until a nested block, such as the success block of an invoke, brings one.
    if (event != "enter" && event != "leave") return Failure({"unknown screen event ", event});
    PortableVisitedActions visited;
    const Status status = CheckPortableCommands(execution, commands, visited, {});
    if (!status) return Wrapped({"screen ", screen.ID, " event ", event}, status.error());
  }
  VORN_TRY(CheckPortableTextParameters(execution, screen.Texts, {}), "");
  // Either way of naming the guarded forms turns the guard check on; a screen with neither has no
  // guard.
  if (!screen.Guard.empty() || !screen.GuardForms.empty()) {
    VORN_TRY(CheckLeaveGuard(execution, screen), "");
  }
  if (!screen.Content) return Ok();
  std::vector<PendingPortableNode<ExecutionScope>> content;
  PushPortableNodes(content, *screen.Content, ExecutionScope());
  return CheckNodes(execution, std::move(content));
}

// ---- the execution check ----------------------------------------------------------------------

namespace {

template <class T>
std::span<const T> ListOf(const OptionalList<T>& list) {
  if (!list) return {};
  return *list;
}

Status CheckPersistedStates(const PortableExecution& execution) {
  const PortableDocument& document = *execution.Document;
  const PortableDestination* context = Named(document.Catalogue->Destinations, document.Context);
  // A context the catalogue does not know counts as having no parameters here.
  const std::span<const Field> route =
      context == nullptr ? std::span<const Field>() : FieldsOf(context->Parameters);
  for (const PortableState& state : ListOf(document.States)) {
    if (state.Persist.empty()) continue;
    if (PortableSecretType(execution, state.Type)) {
      return Failure({"state ", state.Name, " contains a secret and cannot be persisted"});
    }
    // One secret parameter in the route is enough to refuse a persisted state, even if the state's
    // own type is harmless. A document that persists nothing may have secret parameters.
    for (const Field& parameter : route) {
      if (PortableSecretType(execution, parameter.Type)) {
        return Failure({"state ", state.Name, " cannot be persisted with a secret route context"});
      }
    }
  }
  return Ok();
}

Status CollectAccessNames(PortableExecution& execution) {
  for (const PortableAccess& access : ListOf(execution.Document->Access)) {
    if (access.Name.empty()) continue;
    // insert reports whether the name was new, which makes this the test for duplicates as well.
    // Accesses without a name are passed over above, so several of them do not clash.
    if (!execution.AccessNames.insert(access.Name).second) {
      return Failure({"duplicate access ", access.Name});
    }
  }
  return Ok();
}

// The request groups of one invoke: its method published, its request named, and one
// operation and one form-lock policy for all invokes of the request.
Status JoinRequestGroup(PortableExecution& execution, const PortableCommand& invoke) {
  const std::string_view method = OptionOf(invoke, "method");
  if (!method.empty() && !IsPublicMethod(*execution.Document->Catalogue, method)) {
    return Failure({"unpublished method ", method});
  }
  const std::string_view request = OptionOf(invoke, "request");
  // The request name is required, unlike the method, which is only tested if it is given.
  if (request.empty() || !Matches(LowerCamelPattern(), request)) {
    return Failure({"invalid request ", request});
  }
  const std::string_view operation = OptionOf(invoke, "operation");
  // try_emplace leaves an existing entry alone, so the first invoke of a request sets its
  // operation. If one invoke of `save` names `order.create` and a later one `order.update`, the
  // later one fails.
  const auto [group, fresh] =
      execution.RequestOperations.try_emplace(std::string(request), operation);
  if (!fresh && group->second != operation) {
    return Failure({"request ", request, " mixes operations"});
  }
  std::string_view policy = OptionOf(invoke, "form-lock");
  // A missing option means "form", so an invoke that leaves it out agrees with one that writes
  // "form".
  if (policy.empty()) policy = "form";
  const auto [lock, new_lock] =
      execution.RequestFormLocks.try_emplace(std::string(request), policy);
  if (!new_lock && lock->second != policy) {
    return Failure({"request ", request, " mixes form locking policies"});
  }
  return Ok();
}

// The request pass over one command list and every block below it, in the order a recursive
// walk takes them (a command, then its blocks in byte order of their names, then the next
// command), on an explicit stack.
Status JoinRequestGroups(PortableExecution& execution, std::span<const PortableCommand> commands) {
  std::vector<std::span<const PortableCommand>> pending = {commands};
  while (!pending.empty()) {
    std::span<const PortableCommand>& list = pending.back();
    if (list.empty()) {
      pending.pop_back();
      continue;
    }
    const PortableCommand& command = list.front();
    // The list must be shortened before blocks are pushed: growing `pending` can move its storage
    // and leave `list` dangling. `command` lies in the document and stays valid.
    list = list.subspan(1);
    // Uses of named actions are not followed from here, since RequestPass goes through each named
    // action itself.
    if (command.Name == "invoke") VORN_TRY(JoinRequestGroup(execution, command), "");
    for (auto block = command.Blocks.rbegin(); block != command.Blocks.rend(); ++block) {
      pending.emplace_back(block->second);
    }
  }
  return Ok();
}

// The request pass: each screen's events and then its nodes, which join the node index, the
// named actions, then each resource's Error and Success lists.
Status RequestPass(PortableExecution& execution) {
  const PortableDocument& document = *execution.Document;
  for (const PortableScreen& screen : document.Screens) {
    for (const auto& [event, commands] : screen.Events) {
      VORN_TRY(JoinRequestGroups(execution, commands), "");
    }
    if (!screen.Content) continue;
    // The tree walk hands a scope from parent to child. This pass needs none, so an empty struct
    // takes its place.
    struct Nothing {};
    std::vector<PendingPortableNode<Nothing>> content;
    PushPortableNodes(content, *screen.Content, Nothing());
    VORN_TRY(WalkPortableTree(std::move(content),
                       [&execution](const PortableNode& node, Nothing) -> Expected<Nothing> {
                         // Stores a pointer into the document. If two nodes have the same id, the
                         // one walked later replaces the earlier one.
                         execution.Nodes.insert_or_assign(node.ID, &node);
                         for (const auto& [event, commands] : node.Events) {
                           VORN_TRY(JoinRequestGroups(execution, commands), "");
                         }
                         return Nothing();
                       }),
             "");
  }
  for (const auto& [name, commands] : document.Actions) {
    VORN_TRY(JoinRequestGroups(execution, commands), "");
  }
  for (const PortableResource& resource : ListOf(document.Resources)) {
    VORN_TRY(JoinRequestGroups(execution, resource.Error), "");
    VORN_TRY(JoinRequestGroups(execution, resource.Success), "");
  }
  return Ok();
}

// Each state's initializer reads only the context and the states before it, and fits the
// state's type (lenient); every state then counts as earlier, with or without an initializer.
Status CheckStateInitializers(PortableExecution& execution) {
  for (const PortableState& state : ListOf(execution.Document->States)) {
    const PortableBinding& initial = state.Initial;
    if (initial.Tree) {
      // The source rule comes before the types, so a read of a later state is reported as such and
      // not as a type problem.
      VORN_TRY(CheckPortableInitializerSource(execution, *initial.Tree), "");
      VORN_TRY(CheckPortableValue(execution, initial.Tree.get(), state.Type,
                                  PortableTyping::kLenient, {}),
               "");
    } else if (!initial.From.empty()) {
      // Wraps the bare path in a value node so that the same source rule serves both forms of
      // initializer.
      VORN_TRY(CheckPortableInitializerSource(execution,
                                              PortableValue{.Kind = "from", .From = initial.From}),
               "");
      VORN_TRY(CheckPortableBinding(execution, initial, state.Type, PortableTyping::kLenient, {}),
               "");
    }
    // Inserted after the state's own check, so a state cannot read itself. With states `a` then
    // `b`, `b` may start from "state.a", but `a` may not start from "state.b".
    execution.EarlierStates.insert(state.Name);
  }
  return Ok();
}

Status CheckAccessArguments(const PortableExecution& execution) {
  const PortableCatalogue& catalogue = *execution.Document->Catalogue;
  for (const PortableAccess& access : ListOf(execution.Document->Access)) {
    // A permission the catalogue does not have counts as one without fields: it passes without
    // arguments, and an argument given to it fails as unknown.
    const OptionalList<Field>* fields = Named(catalogue.Permissions, access.Permission);
    VORN_TRY(CheckPortableArguments(
                 execution, access.Arguments,
                 fields == nullptr ? std::span<const Field>() : FieldsOf(*fields), nullptr, {}),
             "");
  }
  return Ok();
}

Status CheckResources(const PortableExecution& execution) {
  for (const PortableResource& resource : ListOf(execution.Document->Resources)) {
    const PortableOperation* operation =
        Named(execution.Document->Catalogue->Operations, resource.Operation);
    if (operation == nullptr) return Failure({"invalid resource ", resource.Name});
    // Arguments are typed in an empty scope, so they can read sources such as state or context but
    // not event, input or result.
    VORN_TRY(CheckPortableArguments(execution, resource.Arguments, FieldsOf(operation->Input),
                                    nullptr, {}),
             "");
    PortableVisitedActions success;
    // Success commands can read the operation's result; the error commands further down get an
    // empty scope, where `result` has no type.
    VORN_TRY(
        CheckPortableCommands(execution, resource.Success, success, {.Result = operation->Result}),
        "");
    PortableVisitedActions error;
    VORN_TRY(CheckPortableCommands(execution, resource.Error, error, {}), "");
  }
  return Ok();
}

}  // namespace

Status CheckPortableExecution(const PortableDocument& document, PortablePathResolver resolve) {
  VORN_CHECK(static_cast<bool>(resolve), "a portable execution check needs a path resolver");
  // These two checks need nothing but the document, so they run before the execution is built.
  VORN_TRY(CheckPortableActionDescriptions(document), "");
  VORN_TRY(CheckPortableDialogReturnFocus(document), "");
  PortableExecution execution = NewPortableExecution(document, std::move(resolve));
  VORN_TRY(CheckPersistedStates(execution), "");
  // The order from here on matters. Access names have to be known before a binding reads
  // "access.", and the request pass has to fill the request groups and the node index before
  // commands and conditions look up requests, forms and dialogs.
  VORN_TRY(CollectAccessNames(execution), "");
  VORN_TRY(RequestPass(execution), "");
  VORN_TRY(CheckStateInitializers(execution), "");
  VORN_TRY(CheckAccessArguments(execution), "");
  VORN_TRY(CheckResources(execution), "");
  // Screens come last because their checks read the tables filled above. They also keep changing
  // the registry by putting event types into it, which is why the execution is passed without
  // const.
  for (const PortableScreen& screen : document.Screens) {
    VORN_TRY(CheckPortableScreen(execution, screen), "");
  }
  return Ok();
}

}  // namespace vorn::viewdocument
