// The definition pass: the view facts, the scopes of definitions with their imports of shared
// files, the check of the definition graph, argument binding and the expansion that turns a
// text using definitions into plain declarations.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/dynamic_value.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/definitions_content.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/model_values.h"
#include "scripts/viewdocument/portable_assignable.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// The deepest chain of shared file imports below the root text.
constexpr int kMaxImportDepth = 20;
// The most definitions the graph check keeps open at once.
constexpr std::size_t kMaxOpenDefinitions = 40;
// An option value that begins with this names a parameter of the enclosing definition. What
// follows is the parameter's name and, after the next dot, a path into it: "parameter.user.name"
// means the path "name" of parameter "user".
constexpr std::string_view kParameterPrefix = "parameter.";

// The words that already begin references, or would be mistaken for one. ExpandEvery rewrites
// every --from that begins with its alias, so an alias "state" would turn "state.open" into
// "request.load.open".
constexpr std::string_view kReservedEveryAliases[] = {
    "parameter", "state", "result", "request", "resource",
    "context",   "event", "input",  "access",  "form"};

using TextSet = std::set<std::string, std::less<>>;

// `cause` behind `prefix`, the cause kept in the chain.
Error Behind(std::string prefix, const Error& cause) {
  prefix += cause.message();
  return Error::WithCause(std::move(prefix), cause);
}

// Built on first use and then shared by every compile that has no catalogue. Callers get a
// reference and must not expect catalogue types in it.
const typecontract::Registry& BuiltinRegistry() {
  static const NoDestructor<typecontract::Registry> registry(typecontract::Builtins());
  return *registry;
}

// The first line of option `key`'s value, else the node's own line.
int ValueLine(const DefinitionNode& node, std::string_view key) {
  // `sources` has no transparent comparison, unlike `args`, so the lookup needs a real string. An
  // option that was never written has no entry, and the declaration's line is then the closest
  // place to report.
  const auto it = node.sources.find(std::string(key));
  return it == node.sources.end() ? node.at.Line : it->second.Line;
}

// An absent option and an empty one look the same here; a caller that must tell them apart asks
// the map itself, as Bind does for "value". The view points into the node's option, so it ends
// when that option is replaced or erased.
std::string_view Arg(const DefinitionNode& node, std::string_view key) {
  const auto it = node.args.find(key);
  return it == node.args.end() ? std::string_view() : std::string_view(it->second);
}

// Nested declaration text is walked or expanded as declarations of its own, so the loops over
// options ask this before they treat a value as a single reference.
bool IsBlock(const DefinitionNode& node, std::string_view key, std::string_view value) {
  return DeclarationSubterminal(node.name, key, value);
}

// An "every" is not counted here although it is also replaced by the expansion: it names a request
// group rather than a body, and ExpandNode sends it to ExpandEvery.
bool IsUse(std::string_view name) {
  return OneOf(name, {"condition:use", "action:use", "error-set:use", "content:use"});
}

// The text before the first "." of `text` and the text after it (empty without a dot).
std::pair<std::string_view, std::string_view> CutDot(std::string_view text) {
  // Both halves are views into `text`, which has to outlive them. "a.b.c" gives "a" and "b.c",
  // while "a" and "a." both give an empty second half, so callers that care look for the dot
  // themselves.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// `text` without `prefix` when it begins with it.
std::string WithoutPrefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

// The options of `node` read back against a table that holds only `command` with `options`.
Status CheckOptions(const DefinitionNode& node, std::string_view options) {
  // The node is written out again because Declarations reads text, not nodes. Only success or
  // failure matters, and the declarations read are dropped.
  const CommandTable table = {{node.name, std::string(options)}};
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> ignored,
                        Declarations(Context::Background(), EncodeDefinitionNode(node), table), "");
  return Ok();
}

// A body may still hold uses of other error sets. After expansion these are gone, and ExpandUse
// reads the result against ErrorDeclarationCommands, which knows error:add alone.
const CommandTable& ErrorSetBodyCommands() {
  static const NoDestructor<CommandTable> table(
      CommandTable{{"error:add", "code"}, {"error-set:use", "name arguments"}});
  return *table;
}

const CommandTable& ErrorDeclarationCommands() {
  static const NoDestructor<CommandTable> table(CommandTable{{"error:add", "code"}});
  return *table;
}

// The vocabulary a definition body of `kind` is read against.
const CommandTable& BodyCommands(std::string_view kind) {
  if (kind == "action") return ActionCommands();
  if (kind == "content") return ContentCommands();
  if (kind == "error-set") return ErrorSetBodyCommands();
  if (kind == "request-group") return RequestGroupCommands();
  // Conditions are the fallback, so a new kind of definition needs its own line above or its
  // bodies are read as conditions.
  return ConditionCommands();
}

// The bind lines of an arguments block by the parameter they name; a name bound twice fails
// with "duplicate argument %s".
Expected<NameMap<const Declaration*>> ArgumentsByName(const std::vector<Declaration>& arguments) {
  // The map holds pointers into `arguments`, so the vector must outlive the map and must not grow
  // meanwhile. Callers erase each entry once its parameter is matched, and what is left over was
  // bound to no parameter.
  NameMap<const Declaration*> by_name;
  for (const Declaration& argument : arguments) {
    if (!by_name.emplace(std::string(argument.Arg("name")), &argument).second) {
      return FailInvalid("duplicate argument {}", argument.Arg("name"));
    }
  }
  return by_name;
}

struct Scope;

// A definition with the scope it was declared in (and is resolved and expanded in).
struct SharedDefinition {
  DefinitionNode node;
  // Not owned. It points at the scope whose map holds this definition, and that scope lives on the
  // heap under a unique_ptr, so the address holds until the root scope is destroyed.
  const Scope* scope = nullptr;
};

// The definitions of the root text or of one imported file, with the files it imports.
struct Scope {
  // Keyed by kind and name, as in "condition:ready", so an action and a condition of one scope may
  // share a name.
  NameMap<SharedDefinition> definitions;
  // Keyed by the alias of the import. Each import builds a scope of its own, even when two files
  // import the same path, so one definition can exist in several scopes.
  NameMap<std::unique_ptr<Scope>> imports;
  // True for an imported file. Such a scope allows nothing but definitions, and their bodies must
  // pass CheckSharedReferences.
  bool shared = false;

  // The definition of `kind` named `name`: a plain name in this scope, "alias.name" in the
  // scope imported under the alias (one level only).
  [[nodiscard]] Expected<const SharedDefinition*> Lookup(std::string_view kind,
                                                        std::string_view name) const {
    // With kind "condition", the name "ready" looks up "condition:ready" here, and "common.ready"
    // looks up the same key in the scope imported as "common". "a.b.ready" is refused, so a file
    // reaches what it imports itself but not what those files import.
    const Scope* where = this;
    std::string_view local = name;
    if (name.find('.') != std::string_view::npos) {
      const auto [alias, rest] = CutDot(name);
      const auto imported = imports.find(alias);
      if (imported == imports.end() || rest.find('.') != std::string_view::npos) {
        return FailInvalid("unknown definition {}", name);
      }
      where = imported->second.get();
      local = rest;
    }
    const auto it = where->definitions.find(fmt::format("{}:{}", kind, local));
    if (it == where->definitions.end()) return FailInvalid("unknown {} {}", kind, local);
    return &it->second;
  }
};

// The value bound to one parameter for one expansion; a request group's members are its
// value, joined by ",".
struct Binding {
  // A reference fills `from`, as in "state.filter", and a literal fills `value`. A request group
  // fills both: `from` keeps the reference and `value` the names of its requests, such as
  // "load,save".
  std::string kind;
  std::string typ;
  std::string from;
  std::string value;
  // Decides how Substitute writes the value. The texts alone can't tell, because an empty literal
  // leaves both `from` and `value` empty.
  bool literal = false;
};

using Bindings = NameMap<Binding>;

// The definition graph check: every definition of a scope and of the scopes it imports, each
// body's parameters, uses and arguments, and no definition reaching itself.
class GraphCheck {
 public:
  [[nodiscard]] Status Check(const Scope& scope) {
    // Every definition is visited, used or not, so a broken body is reported even when nothing
    // refers to it. The walk down the imports ends because BuildScope has already refused files
    // that import each other in a circle.
    for (const auto& [key, definition] : scope.definitions) VORN_TRY(Visit(definition), "");
    for (const auto& [alias, imported] : scope.imports) VORN_TRY(Check(*imported), "");
    return Ok();
  }

 private:
  using Identity = std::tuple<const Scope*, std::string, std::string>;

  [[nodiscard]] Status Visit(const SharedDefinition& definition) {
    const DefinitionNode& node = definition.node;
    const std::string_view name = Arg(node, "name");
    // The scope is part of the identity, since two files may declare the same kind and name. A
    // definition met again through another import of the same file counts as a different one.
    Identity identity{definition.scope, node.name, std::string(name)};
    if (visiting_.size() > kMaxOpenDefinitions) {
      return FailInvalid("definition expansion exceeds 40");
    }
    // Meeting a definition that is still open means its body leads back to it. The message shows
    // the way round, for example "view:3 a -> view:9 b -> view:3 a", where the last step is the
    // one that closes the circle.
    if (visiting_.contains(identity)) {
      return FailInvalid("cyclic definition: {} -> {}:{} {}", gosem::JoinStrings(stack_, " -> "),
                         node.at.Path, node.at.Line, name);
    }
    // When a uses b and c, and both use d, d is walked once. Without this the work would grow with
    // the number of paths through the graph instead of the number of definitions.
    if (done_.contains(identity)) return Ok();
    visiting_.insert(identity);
    stack_.push_back(fmt::format("{}:{} {}", node.at.Path, node.at.Line, name));
    const Status walked = WalkDefinition(definition);
    stack_.pop_back();
    visiting_.erase(identity);
    // The definition is closed before the result is looked at, so both sets and the stack agree
    // again on failure too. Only a body that passed is marked as done.
    if (!walked) return walked;
    done_.insert(std::move(identity));
    return Ok();
  }

  [[nodiscard]] Status WalkDefinition(const SharedDefinition& definition) {
    VORN_ASSIGN_OR_RETURN(
        std::vector<Declaration> parameters,
        DefinitionParameters(Context::Background(), Arg(definition.node, "parameters")), "");
    // The body is checked with its declared parameters and no bound values, so the outcome holds
    // for every use and one visit is enough.
    return Walk(definition, parameters, Arg(definition.node, "body"), 0);
  }

  [[nodiscard]] Status Walk(const SharedDefinition& definition,
                            const std::vector<Declaration>& parameters, std::string_view text,
                            int nesting) {
    // Counts nested blocks inside one body and begins at 0 for each definition. Chains from one
    // definition to the next are limited in Visit.
    if (nesting > kMaxVornNesting) return FailInvalid("definition nesting exceeds 40");
    const DefinitionNode& owner = definition.node;
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes,
                          DefinitionNodesAt(text, owner.at.Path, 1), "");
    for (const DefinitionNode& node : nodes) {
      for (const auto& [key, value] : node.args) {
        // A nested block is skipped here because its own options are checked when the second loop
        // walks into it.
        if (IsBlock(node, key, value) || !value.starts_with(kParameterPrefix)) continue;
        const std::string_view parameter =
            CutDot(std::string_view(value).substr(kParameterPrefix.size())).first;
        // Only the part up to the next dot has to be a declared parameter. For
        // "parameter.user.name" that is "user"; whether the path "name" is allowed depends on the
        // binding and is settled in SubstituteReference.
        if (Find(parameters, parameter) == nullptr) {
          return FailInvalid("{}:{}: unknown parameter {} in {}", owner.at.Path, owner.at.Line,
                             parameter, Arg(owner, "name"));
        }
      }
      // Follows the use into the definition it names, which is how the graph is walked: Visit,
      // WalkDefinition, Walk and CheckUse call one another until a body holds no more uses.
      if (IsUse(node.name)) VORN_TRY(CheckUse(definition, parameters, node), "");
      for (const auto& [key, value] : node.args) {
        if (IsBlock(node, key, value)) VORN_TRY(Walk(definition, parameters, value, nesting + 1), "");
      }
    }
    return Ok();
  }

  [[nodiscard]] Status CheckUse(const SharedDefinition& definition,
                                const std::vector<Declaration>& parameters,
                                const DefinitionNode& use) {
    // "condition:use" gives "condition", so a use can reach only definitions of its own kind.
    const std::string_view kind = std::string_view(use.name).substr(0, use.name.find(':'));
    const std::string_view used_name = Arg(use, "name");
    // The name is looked up in the scope that declared the body, not in the scope of whoever uses
    // it. A shared file therefore means the same thing wherever it is imported.
    VORN_ASSIGN_OR_RETURN(const SharedDefinition* used,
                          definition.scope->Lookup(kind, used_name), "");
    VORN_ASSIGN_OR_RETURN(
        std::vector<Declaration> used_parameters,
        DefinitionParameters(Context::Background(), Arg(used->node, "parameters")), "");
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> arguments,
                          Declarations(Context::Background(), Arg(use, "arguments"),
                                       DefinitionArgumentCommands()),
                          "");
    VORN_ASSIGN_OR_RETURN(NameMap<const Declaration*> by_name, ArgumentsByName(arguments), "");
    const DefinitionNode& owner = definition.node;
    // Every parameter must have an argument, as there are no defaults. Matched arguments are taken
    // out of the map, so an entry still there after the loop names a parameter that the definition
    // doesn't have.
    for (const Declaration& parameter : used_parameters) {
      const auto it = by_name.find(parameter.Arg("name"));
      if (it == by_name.end()) {
        return FailInvalid("{}:{}: missing argument {} using {}", owner.at.Path, owner.at.Line,
                           parameter.Arg("name"), used_name);
      }
      const std::string_view from = it->second->Arg("from");
      if (from.starts_with(kParameterPrefix)) {
        const Declaration* forwarded = Find(parameters, from.substr(kParameterPrefix.size()));
        // A forwarded parameter must have exactly the same kind and type as the one it fills.
        // Assignable types are not enough here, although Bind accepts them for a direct reference.
        if (forwarded == nullptr || forwarded->Arg("kind") != parameter.Arg("kind") ||
            forwarded->Arg("type") != parameter.Arg("type")) {
          return FailInvalid("incompatible forwarded parameter {}", from);
        }
      }
      by_name.erase(it);
    }
    if (!by_name.empty()) return FailInvalid("unknown arguments using {}", used_name);
    // Reached only once the arguments fit. Visit then reports a cycle or walks the used body.
    return Visit(*used);
  }

  static const Declaration* Find(const std::vector<Declaration>& parameters,
                                 std::string_view name) {
    for (const Declaration& parameter : parameters) {
      if (parameter.Arg("name") == name) return &parameter;
    }
    return nullptr;
  }

  std::set<Identity> visiting_;
  std::set<Identity> done_;
  std::vector<std::string> stack_;
};

// The state of one compile: the view facts, the import chain and the files read.
class DefinitionCompiler {
 public:
  DefinitionCompiler(const SourceReader& reader, const PortableCatalogue* catalogue)
      : read_file_(reader), typing_catalogue_(catalogue) {}

  const TextSet& imported() const { return imported_; }

  // ---- view facts -----------------------------------------------------------------------------

  [[nodiscard]] Status Collect(std::string_view text, std::string_view label, int depth) {
    // The limit counts nested blocks from the root text: level 40 is still read, level 41 fails.
    if (depth > kMaxVornNesting) return FailInvalid("declaration nesting exceeds 40");
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes, DefinitionNodesAt(text, label, 1),
                          "");
    for (const DefinitionNode& node : nodes) {
      if (node.name == "context:use") {
        // Taken in source order like the other facts. A state typed through --initial-from sees
        // only the destination and the states that stand before it.
        destination_ = std::string(Arg(node, "destination"));
        continue;
      }
      // The body of an action:define adds its facts to the view. Bodies of other definitions add
      // none, so a request that is called only inside a content:define is unknown to Bind and
      // Group.
      if (DefinitionCommands().contains(node.name)) {
        if (node.name == "action:define") VORN_TRY(Collect(Arg(node, "body"), label, depth + 1), "");
        continue;
      }
      VORN_TRY(CollectFacts(node), "");
      for (const auto& [key, value] : node.args) {
        if (IsBlock(node, key, value)) VORN_TRY(Collect(value, label, depth + 1), "");
      }
    }
    return Ok();
  }

  // ---- scopes ---------------------------------------------------------------------------------

  [[nodiscard]] Expected<std::unique_ptr<Scope>> BuildScope(std::string_view text,
                                                            std::string_view label, bool shared,
                                                            int depth, int first_line) {
    // The root has depth 0, so a file 20 imports down is still read and one at 21 is refused. The
    // size limit here is for one text; Import also limits the sum of all imported files.
    if (depth > kMaxImportDepth || text.size() > kMaxVornSourceBytes) {
      return FailInvalid("{}: definition import limit exceeded", label);
    }
    auto scope = std::make_unique<Scope>();
    scope->shared = shared;
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes,
                          DefinitionNodesAt(text, label, first_line), "");
    for (DefinitionNode& node : nodes) {
      const auto row = DefinitionCommands().find(node.name);
      if (row == DefinitionCommands().end()) {
        // In the root text the remaining declarations belong to the view or catalogue itself and
        // are left for Expand. A shared file has nowhere to put them.
        if (shared) {
          return FailInvalid("{}:{}: shared files allow definitions only", label, node.at.Line);
        }
        continue;
      }
      VORN_TRY(CheckOptions(node, row->second), "");
      if (node.name == "definitions:import") {
        VORN_TRY(Import(*scope, node, label, depth), "");
        continue;
      }
      // Looks at this definition alone. The names it uses are resolved later by GraphCheck on
      // finished scopes, so a definition may use one declared further down.
      VORN_TRY(CheckDefinition(*scope, node, label), "");
      // The key has to be made before the node is moved into the map. CheckDefinition has refused
      // duplicates, so the insertion always takes place.
      std::string key = DefinitionKey(node);
      scope->definitions.emplace(std::move(key),
                                 SharedDefinition{.node = std::move(node), .scope = scope.get()});
    }
    return scope;
  }

  // ---- argument binding -----------------------------------------------------------------------

  [[nodiscard]] Expected<Bindings> Arguments(const DefinitionNode& used, std::string_view text,
                                             const Scope& scope, const Bindings& outer) const {
    const Context& ctx = Context::Background();
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> parameters,
                          DefinitionParameters(ctx, Arg(used, "parameters")), "");
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> arguments,
                          Declarations(ctx, text, DefinitionArgumentCommands()), "");
    VORN_ASSIGN_OR_RETURN(NameMap<const Declaration*> by_name, ArgumentsByName(arguments), "");
    const typecontract::Registry& registry = Registry();
    // Built in the order of the declared parameters, so the first error does not depend on the
    // order in which the arguments were written.
    Bindings bindings;
    for (const Declaration& parameter : parameters) {
      const std::string_view name = parameter.Arg("name");
      const std::string_view type = parameter.Arg("type");
      if (!type.empty() && registry.Find(type) == nullptr) {
        return FailInvalid("unknown parameter type {}", type);
      }
      const auto it = by_name.find(name);
      if (it == by_name.end()) return FailInvalid("missing argument {}", name);
      const Declaration& argument = *it->second;
      // `argument` points into the vector of declarations, not into this map, so it stays valid
      // after the entry is erased.
      by_name.erase(it);
      VORN_ASSIGN_OR_RETURN(Binding binding, Bind(parameter, argument, scope, outer), "");
      bindings.insert_or_assign(std::string(name), std::move(binding));
    }
    if (!by_name.empty()) return FailInvalid("unknown definition arguments");
    return bindings;
  }

  [[nodiscard]] Expected<std::string> BindingType(std::string_view reference) const {
    // Splits the reference twice: "resource.orders.data.total" gives head "resource", name
    // "orders" and path "data.total". "state.filter" has no path and stands for the whole state.
    const auto [head, rest] = CutDot(reference);
    const auto [name, path] = CutDot(rest);
    const bool has_path = rest.find('.') != std::string_view::npos;
    if (head == "context" && typing_catalogue_ != nullptr) {
      return InitialSourceType(state_types_, destination_, reference, *typing_catalogue_);
    }
    if (head == "resource" && typing_catalogue_ != nullptr) {
      const auto it = resource_types_.find(name);
      const std::string result = it == resource_types_.end() ? std::string() : it->second;
      // These four tell how the load stands, so they are boolean whatever the operation returns.
      // They still need a known result type; without one the reference ends as unavailable.
      if (OneOf(path, {"available", "failed", "pending", "loading"}) && !result.empty()) {
        return std::string(typecontract::kKindBool);
      }
      if (path == "data") return result;
      if (path.starts_with("data.") && !result.empty()) {
        // The first five characters are "data.", so "data.total" looks up "total" in the result
        // type of the operation.
        return typing_catalogue_->Types.Path(result, path.substr(5));
      }
    }
    if (head == "state") {
      const auto it = state_types_.find(name);
      // An empty type marks a state that was seen but could not be typed. It is reported like a
      // state that doesn't exist, since nothing can be checked against it.
      if (it == state_types_.end() || it->second.empty()) {
        return FailInvalid("unknown state {}", name);
      }
      if (!has_path) return it->second;
      if (typing_catalogue_ == nullptr) return FailInvalid("state fields require catalogue");
      return typing_catalogue_->Types.Path(it->second, path);
    }
    // A request offers these two flags only and needs no catalogue. Its name must have been found
    // by Collect, so Collect has to run before any binding.
    if (head == "request" && OneOf(path, {"pending", "unsettled"}) && requests_.contains(name)) {
      return std::string(typecontract::kKindBool);
    }
    return FailInvalid("unavailable parameter reference {}", reference);
  }

  // Returns the names in the order they are written, which becomes the order of the conditions
  // that ExpandEvery produces. Each must be a request of the view being compiled, even when the
  // group comes from a shared file.
  [[nodiscard]] Expected<std::vector<std::string>> Group(const SharedDefinition& group) const {
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> members,
                          Declarations(Context::Background(), Arg(group.node, "body"),
                                       RequestGroupCommands()),
                          "");
    std::vector<std::string> names;
    TextSet seen;
    for (const Declaration& member : members) {
      std::string name(member.Arg("name"));
      if (!requests_.contains(name) || !seen.insert(name).second) {
        return FailInvalid("unknown or duplicate request {}", name);
      }
      names.push_back(std::move(name));
    }
    return names;
  }

  // ---- expansion ------------------------------------------------------------------------------

  [[nodiscard]] Expected<std::string> Expand(std::string_view text, std::string_view label,
                                             const Scope& scope, const Bindings& bindings,
                                             int depth, int first_line,
                                             std::vector<std::string>& stack) const {
    // `depth` grows with nested blocks and with uses alike, so this one limit holds for both
    // together. The chain in the message lists the definitions that are open at this point.
    if (depth > kMaxVornNesting || text.size() > kMaxVornSourceBytes) {
      return FailInvalid("definition expansion limit exceeded: {}",
                         gosem::JoinStrings(stack, " -> "));
    }
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes,
                          DefinitionNodesAt(text, label, first_line), "");
    Output out;
    for (DefinitionNode& node : nodes) {
      VORN_TRY(ExpandNode(node, label, scope, bindings, depth, stack, out), "");
      // Looks at the text kept for this level, while Produce counts the work of the whole compile,
      // including error declarations that were merged away.
      if (out.text.size() > kMaxVornSourceBytes) {
        return FailInvalid("expanded definitions exceed 2 MiB");
      }
    }
    return std::move(out.text);
  }

 private:
  // The text written for one text being expanded, with its error declarations by code.
  struct Output {
    std::string text;
    // Belongs to one text only. Equal errors merge within that text, while two sibling blocks each
    // keep their own copy.
    NameMap<std::string> errors;
  };

  // Counts `bytes` more of what the expansion has produced, before any merging: the bound is
  // one on the work done, so a text whose uses multiply fails as soon as the count passes it.
  Status Produce(std::size_t bytes) const {
    produced_ += bytes;
    if (produced_ <= kMaxVornSourceBytes) return Ok();
    exceeded_ = true;
    return FailInvalid("expanded definitions exceed 2 MiB");
  }

  const typecontract::Registry& Registry() const {
    // Both sides are existing objects, so the result is a reference and nothing is copied. The
    // catalogue must therefore outlive the compiler.
    return typing_catalogue_ != nullptr ? typing_catalogue_->Types : BuiltinRegistry();
  }

  static std::string DefinitionKey(const DefinitionNode& node) {
    const std::string_view kind = std::string_view(node.name).substr(0, node.name.find(':'));
    return fmt::format("{}:{}", kind, Arg(node, "name"));
  }

  Status CollectFacts(const DefinitionNode& node) {
    if (node.name == "state:add") {
      std::string type(Arg(node, "type"));
      const std::string_view initial_from = Arg(node, "initial-from");
      // A declared type wins over the source of the initial value. With neither, or with no
      // catalogue to work the source out, the state is stored with an empty type, and BindingType
      // then refuses it.
      if (type.empty() && typing_catalogue_ != nullptr && !initial_from.empty()) {
        VORN_ASSIGN_OR_RETURN(
            type, InitialSourceType(state_types_, destination_, initial_from, *typing_catalogue_),
            "");
      }
      state_types_.insert_or_assign(std::string(Arg(node, "name")), std::move(type));
    }
    if (node.name == "resource:add" && typing_catalogue_ != nullptr) {
      std::string_view operation = Arg(node, "from");
      // --from is read first and --operation only when it is empty. An operation the catalogue
      // doesn't know is stored with an empty result type.
      if (operation.empty()) operation = Arg(node, "operation");
      const auto it = typing_catalogue_->Operations.find(operation);
      resource_types_.insert_or_assign(
          std::string(Arg(node, "name")),
          it == typing_catalogue_->Operations.end() ? std::string() : it->second.Result);
    }
    // An invoke is always a call, an "on:" handler only when it has --call. The --request name
    // given there is what brings a request into being for the rest of the pass.
    const bool calls =
        node.name == "invoke" || (node.name.starts_with("on:") && !Arg(node, "call").empty());
    if (calls && !Arg(node, "request").empty()) requests_.emplace(Arg(node, "request"));
    if (Arg(node, "type") == "core.form") forms_.emplace(Arg(node, "id"));
    if (Arg(node, "type") == "core.dialog") dialogs_.emplace(Arg(node, "id"));
    return Ok();
  }

  Status Import(Scope& scope, const DefinitionNode& node, std::string_view label, int depth) {
    const std::string alias(Arg(node, "as"));
    if (!Matches(IdentifierPattern(), alias) || scope.imports.contains(alias)) {
      return FailInvalid("{}:{}: invalid or duplicate import alias {}", label, node.at.Line,
                         gosem::Quote(alias));
    }
    const std::string path(Arg(node, "path"));
    // The path must already be in its cleaned form: "herd/shared/../other.vorn" begins correctly
    // but cleans to "herd/other.vorn" and is refused. An empty reader is caught here as well,
    // because calling an empty std::function would throw.
    if (!read_file_ || !path.starts_with("herd/shared/") || gosem::Clean(path) != path ||
        path.find('\\') != std::string::npos || !path.ends_with(".vorn")) {
      return FailInvalid("{}: invalid or unavailable definition import {}", label,
                         gosem::Quote(path));
    }
    // Only files that are still being read count as a cycle. Two files may both import a third,
    // which is then read and built once for each of them.
    if (importing_.contains(path)) {
      return FailInvalid("{}: cyclic definition import {}", label, path);
    }
    Expected<std::string> text = read_file_(path);
    if (!text) return Fail(Behind(fmt::format("{} -> {}: ", label, path), text.error()));
    // Every read is added, so a file imported by two others counts twice towards the limit. The
    // root text is not part of this sum.
    imported_bytes_ += text->size();
    if (imported_bytes_ > kMaxVornSourceBytes) {
      return FailInvalid("definition imports exceed 2 MiB");
    }
    // The path is entered before BuildScope because that call comes back here for the file's own
    // imports. It is taken out again on failure too, before the error is passed on with this
    // file's label in front.
    importing_.insert(path);
    Expected<std::unique_ptr<Scope>> imported = BuildScope(*text, path, true, depth + 1, 1);
    importing_.erase(path);
    if (!imported) return Fail(Behind(fmt::format("{} -> ", label), imported.error()));
    scope.imports.emplace(alias, std::move(*imported));
    imported_.insert(path);
    return Ok();
  }

  Status CheckDefinition(const Scope& scope, const DefinitionNode& node, std::string_view label) {
    const std::string_view name = Arg(node, "name");
    const int line = node.at.Line;
    if (!Matches(IdentifierPattern(), name)) {
      return FailInvalid("{}:{}: invalid definition name {}", label, line, gosem::Quote(name));
    }
    const std::string key = DefinitionKey(node);
    if (scope.definitions.contains(key)) {
      return FailInvalid("{}:{}: duplicate definition {}", label, line, key);
    }
    // `kind` below is a view into `key`, so the key has to stay alive and unchanged to the end of
    // the method.
    const Context& ctx = Context::Background();
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> parameters,
                          DefinitionParameters(ctx, Arg(node, "parameters")), "");
    const std::string_view body = Arg(node, "body");
    if (body.empty()) return FailInvalid("{}: empty definition {}", label, key);
    const std::string_view kind = std::string_view(key).substr(0, key.find(':'));
    Expected<std::vector<Declaration>> declarations =
        Declarations(ctx, body, BodyCommands(kind));
    if (!declarations) {
      return Fail(
          Behind(fmt::format("{}:{} definition {}: ", label, line, name), declarations.error()));
    }
    // The vocabulary check lets any number of conditions through, but a use puts the body where
    // one condition stands. The body is also read as a real condition, so a bad one is reported at
    // its definition instead of at each use.
    if (kind == "condition") {
      if (declarations->size() != 1) {
        return FailInvalid("{}: condition {} requires one condition", label, name);
      }
      const Expected<PortableCondition> condition =
          PortableConditionOf(NameMap<std::string>{{"condition", std::string(body)}});
      if (!condition) return Fail(Behind(fmt::format("{}:{}: ", label, line), condition.error()));
    }
    if (kind == "action") {
      const Expected<std::vector<PortableCommand>> commands = PortableCommands(body);
      if (!commands) return Fail(Behind(fmt::format("{}:{}: ", label, line), commands.error()));
    }
    if (kind == "request-group" && declarations->empty()) {
      return FailInvalid("{}:{}: empty request group", label, line);
    }
    if (!scope.shared) return Ok();
    TextSet owners;
    // Forms and dialogs declared inside the content itself are collected first, so that the check
    // below lets the content refer to them.
    if (kind == "content") VORN_TRY(CollectContentOwners(body, owners, 0), "");
    return CheckSharedReferences(body, label, 0, owners);
  }

  // A definition of a shared file names nothing that only one view has, unless it declares it
  // itself (`owners`): such things come in through parameters.
  Status CheckSharedReferences(std::string_view text, std::string_view label, int depth,
                               const TextSet& owners) const {
    if (depth > kMaxVornNesting) return FailInvalid("shared definition nesting exceeds 40");
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes, DefinitionNodesAt(text, label, 1),
                          "");
    for (const DefinitionNode& node : nodes) {
      for (const auto& [key, value] : node.args) {
        if (IsBlock(node, key, value)) {
          VORN_TRY(CheckSharedReferences(value, label, depth + 1, owners), "");
          continue;
        }
        // A parameter is the permitted way in: its value comes from the view that uses the
        // definition, and Bind checks it there.
        if (value.starts_with(kParameterPrefix)) continue;
        if (NamesViewThing(node.name, key, value, owners)) {
          return FailInvalid("{}:{}: shared definition requires parameter for {}", label,
                             node.at.Line, key);
        }
      }
    }
    return Ok();
  }

  static bool NamesViewThing(std::string_view command, std::string_view key,
                             std::string_view value, const TextSet& owners) {
    // Owners are stored with their kind in front, so a content that declares form "edit" owns
    // "form.edit", which does not make it the owner of a dialog "edit".
    if (key == "form" || key == "form-lock") return !owners.contains(fmt::format("form.{}", value));
    if (key == "id" && command.starts_with("dialog:")) {
      return !owners.contains(fmt::format("dialog.{}", value));
    }
    if (key == "operation") return true;
    if (key == "name" && command.starts_with("state:")) return true;
    if (key == "from" || key == "other-from") {
      // Only these three heads belong to one view. Other references, such as those beginning with
      // "context.", pass this check in a shared file.
      return value.starts_with("state.") || value.starts_with("request.") ||
             value.starts_with("resource.");
    }
    return false;
  }

  Expected<Binding> Bind(const Declaration& parameter, const Declaration& argument,
                         const Scope& scope, const Bindings& outer) const {
    const std::string_view name = parameter.Arg("name");
    const std::string_view from = argument.Arg("from");
    const bool has_value = argument.Arguments.contains("value");
    // True when both or neither are given. --from=state.a alone and --value=1 alone pass; an empty
    // --value counts as given, an empty --from does not.
    if (from.empty() == !has_value) {
      return FailInvalid("argument {} requires either from or value", name);
    }
    Binding binding{.kind = std::string(parameter.Arg("kind")),
                    .typ = std::string(parameter.Arg("type")),
                    .from = std::string(from),
                    .value = std::string(argument.Arg("value")),
                    .literal = has_value};
    if (from.starts_with(kParameterPrefix)) {
      const auto it = outer.find(from.substr(kParameterPrefix.size()));
      if (it == outer.end() || it->second.kind != binding.kind || it->second.typ != binding.typ) {
        return FailInvalid("incompatible parameter argument {}", name);
      }
      // The outer binding is handed on whole. If p is bound to "state.filter" and an inner use
      // passes "parameter.p", the inner parameter gets "state.filter" itself, so a body never
      // holds a name from its caller's parameters.
      return it->second;
    }
    const typecontract::Registry& registry = Registry();
    if (binding.literal) {
      // Every other kind stands for something declared elsewhere, such as a form or a request, and
      // can't be written as a value.
      if (binding.kind != "value") return FailInvalid("{} requires a reference", name);
      const Expected<typecontract::Dynamic> literal = typecontract::Dynamic::FromJson(
          PortableLiteral(binding.value), typecontract::Dynamic::JsonNumbers::kFloat64);
      // Validate returns the problems it finds, so an empty result means that the literal fits the
      // declared type.
      if (!literal || !registry.Validate(binding.typ, *literal, "").empty()) {
        return FailInvalid("invalid literal for parameter {} ({})", name, binding.typ);
      }
      return binding;
    }
    const auto [head, rest] = CutDot(from);
    const bool dotted = from.find('.') != std::string_view::npos;
    if (binding.kind == "form") {
      if (head != "form" || !dotted || !forms_.contains(rest)) {
        return FailInvalid("unknown form argument {}", from);
      }
    } else if (binding.kind == "state" || binding.kind == "value") {
      const Expected<std::string> type = BindingType(from);
      // A "value" parameter takes any reference that BindingType can type, while a "state"
      // parameter needs one beginning with "state.", because its body may write to it. In both
      // cases the type found has to be assignable to the declared one.
      const bool fits = type && (binding.kind == "value" || head == "state") &&
                        PortableAssignable(registry, *type, binding.typ, 0);
      if (!fits) {
        return FailInvalid("incompatible {} argument {} ({})", binding.kind, from, binding.typ);
      }
    } else if (binding.kind == "dialog") {
      if (head != "dialog" || !dotted || !dialogs_.contains(rest)) {
        return FailInvalid("unknown dialog argument {}", from);
      }
    } else if (binding.kind == "request") {
      if (head != "request" || !dotted || !requests_.contains(rest)) {
        return FailInvalid("unknown request argument {}", from);
      }
    } else if (binding.kind == "operation") {
      if (typing_catalogue_ == nullptr) return FailInvalid("operation argument requires catalogue");
      // An operation is named without a head, so the whole of `from` is the key in the catalogue.
      if (!typing_catalogue_->Operations.contains(from)) {
        return FailInvalid("unknown operation {}", from);
      }
    } else if (binding.kind == "request-group") {
      if (head != "request-group" || !dotted) return FailInvalid("expected request-group argument");
      VORN_ASSIGN_OR_RETURN(const SharedDefinition* group, scope.Lookup("request-group", rest), "");
      VORN_ASSIGN_OR_RETURN(std::vector<std::string> members, Group(*group), "");
      // The group is resolved now, in the scope of the use. The body of the definition may lie in
      // another file where the same name means another group or none.
      binding.value = gosem::JoinStrings(members, ",");
    }
    return binding;
  }

  Status ExpandNode(DefinitionNode& node, std::string_view label, const Scope& scope,
                    const Bindings& bindings, int depth, std::vector<std::string>& stack,
                    Output& out) const {
    if (DefinitionCommands().contains(node.name)) {
      if (depth != 0) {
        return FailInvalid("{}:{}: definitions are allowed only at view or catalogue root",
                           label, node.at.Line);
      }
      // Dropping a definition means writing nothing for it. An action without parameters is an
      // ordinary named action as well, so it stays and has its body expanded with no bindings.
      if (node.name != "action:define" || !Arg(node, "parameters").empty()) return Ok();
      VORN_ASSIGN_OR_RETURN(std::string body,
                            Expand(Arg(node, "body"), label, scope, Bindings(), 1,
                                   ValueLine(node, "body"), stack),
                            "");
      const std::size_t inner = body.size();
      node.args.erase("parameters");
      node.args.insert_or_assign("body", std::move(body));
      std::string line = EncodeDefinitionNode(node);
      // The body was counted while it was expanded, so only the rest is added: a body of 100 bytes
      // in a line of 130 adds 30. The sizes are unsigned, and std::min keeps the difference from
      // wrapping round if the line is the shorter one.
      VORN_TRY(Produce(line.size() - std::min(inner, line.size())), "");
      out.text += line;
      return Ok();
    }
    if (node.name == "content:use") {
      VORN_TRY(CheckOptions(node, "id name arguments current"), "");
    } else if (node.name == "every") {
      VORN_TRY(CheckOptions(node, "group as condition"), "");
    } else if (IsUse(node.name)) {
      VORN_TRY(CheckOptions(node, "name arguments"), "");
    }
    // Filled by Substitute only when --group of an "every" names a parameter. Left empty, it tells
    // ExpandEvery to look the group up itself.
    std::optional<std::vector<std::string>> members;
    // Runs before the node is sent on, so a use or an "every" is handled with its own options
    // already bound. References inside an arguments block are left as they are, and Bind resolves
    // them against the same bindings.
    VORN_TRY(Substitute(node, label, bindings, members), "");
    if (IsUse(node.name)) return ExpandUse(node, label, scope, bindings, depth, stack, out);
    if (node.name == "every") {
      return ExpandEvery(node, label, scope, bindings, depth, stack, members, out);
    }
    std::size_t inner = 0;
    // The value is replaced only after Expand has returned, since Expand reads from the old text
    // through a view.
    for (auto& [key, value] : node.args) {
      if (!IsBlock(node, key, value)) continue;
      VORN_ASSIGN_OR_RETURN(
          std::string expanded,
          Expand(value, label, scope, bindings, depth + 1, ValueLine(node, key), stack), "");
      inner += expanded.size();
      value = std::move(expanded);
    }
    std::string line = EncodeDefinitionNode(node);
    // The blocks were counted as they were expanded; the line adds what surrounds them, and
    // an error is counted before it is merged with an equal one.
    VORN_TRY(Produce(line.size() - std::min(inner, line.size())), "");
    if (node.name == "error:add") return MergeError(std::string(Arg(node, "code")), line, out);
    out.text += line;
    return Ok();
  }

  // Writes `line`, the error declaration of `code`, once per text.
  static Status MergeError(std::string code, const std::string& line, Output& out) {
    // The code may have been moved away even when nothing was added, so the message takes it from
    // the entry. Lines are compared as EncodeDefinitionNode writes them, with sorted options, so
    // the order in which the options were given makes no conflict.
    const auto [it, added] = out.errors.emplace(std::move(code), line);
    if (added) {
      out.text += line;
      return Ok();
    }
    if (it->second != line) return FailInvalid("conflicting error {}", it->first);
    return Ok();
  }

  // Rewrites the options of `node` that refer to a parameter by their bindings, in byte order
  // of the option names.
  static Status Substitute(DefinitionNode& node, std::string_view label, const Bindings& bindings,
                           std::optional<std::vector<std::string>>& members) {
    // The loop runs over a copy because the calls below erase, rename and add options in the node.
    // It also means that a value written by a substitution is not taken for a parameter and
    // substituted again.
    const NameMap<std::string> written = node.args;
    for (const auto& [key, value] : written) {
      if (IsBlock(node, key, value) || !value.starts_with(kParameterPrefix)) continue;
      const auto [name, path] = CutDot(std::string_view(value).substr(kParameterPrefix.size()));
      const auto it = bindings.find(name);
      if (it == bindings.end()) {
        return FailInvalid("{}:{}: unknown parameter {}", label, node.at.Line, name);
      }
      const Binding& binding = it->second;
      if (binding.literal) {
        VORN_TRY(SubstituteLiteral(node, key, value, path, binding), "");
      } else {
        VORN_TRY(SubstituteReference(node, key, path, binding, members), "");
      }
    }
    return Ok();
  }

  static Status SubstituteLiteral(DefinitionNode& node, const std::string& key,
                                  std::string_view written, std::string_view path,
                                  const Binding& binding) {
    if (!path.empty()) return FailInvalid("invalid literal parameter use {}", written);
    // A literal can't be referred to, so the option changes its name: --from=parameter.limit bound
    // to 10 becomes --value=10. If --from and --other-from both hold literals, the second finds
    // "value" taken and fails.
    if (key == "from" || key == "other-from") {
      if (node.args.contains("value")) return FailInvalid("literal parameter conflicts with value");
      node.args.erase(key);
      node.args.insert_or_assign("value", binding.value);
      return Ok();
    }
    if (key == "value") {
      node.args.insert_or_assign("value", binding.value);
      return Ok();
    }
    if (key == "code" && node.name == "error:add") {
      // An error code is plain text, while the binding holds a literal. The literal is read and
      // its string taken; a number or any other kind of value is refused.
      const json::Value code = PortableLiteral(binding.value);
      const Expected<std::string_view> text = code.AsString();
      if (!text) return FailInvalid("error code parameter requires string");
      node.args.insert_or_assign("code", std::string(*text));
      return Ok();
    }
    return FailInvalid("invalid literal parameter use {}", written);
  }

  static Status SubstituteReference(DefinitionNode& node, const std::string& key,
                                    std::string_view path, const Binding& binding,
                                    std::optional<std::vector<std::string>>& members) {
    const std::string_view kind = binding.kind;
    const std::string_view command = node.name;
    const bool from_key = key == "from" || key == "other-from";
    const auto refuse = [&] {
      return FailInvalid("invalid {} parameter use in {} --{}", kind, command, key);
    };
    std::string written;
    // The option that receives the reference. It differs from `key` only for a value parameter in
    // --value, which has to become --from.
    std::string target = key;
    bool path_allowed = false;
    if (kind == "form" && (key == "form" || key == "form-lock")) {
      // The option wants the bare name, while the binding keeps the head: "form.edit" is written
      // as "edit". States in --name and dialogs in --id are treated the same way.
      written = WithoutPrefix(binding.from, "form.");
    } else if (kind == "state" && from_key) {
      written = binding.from;
      path_allowed = true;
    } else if (kind == "state" && key == "name" && command.starts_with("state:")) {
      written = WithoutPrefix(binding.from, "state.");
      path_allowed = true;
    } else if (kind == "value" && from_key) {
      written = binding.from;
      path_allowed = true;
    } else if (kind == "value" && key == "value") {
      written = binding.from;
      // With x bound to "state.count", --value=parameter.x becomes --from=state.count, because
      // --value would be read as a literal.
      target = "from";
    } else if (kind == "dialog" && key == "id" && command.starts_with("dialog:")) {
      written = WithoutPrefix(binding.from, "dialog.");
    } else if (kind == "request" && from_key) {
      // A request has no value of its own, so a bare "parameter.r" is refused.
      // "parameter.r.pending" bound to "request.save" gives "request.save.pending".
      if (!OneOf(path, {"pending", "unsettled"})) return refuse();
      written = binding.from;
      path_allowed = true;
    } else if (kind == "operation" && key == "operation") {
      written = binding.from;
    } else if (kind == "request-group" && key == "group" && command == "every") {
      written = binding.from;
      // Takes apart the names that Bind joined: "load,save" gives two members. The list is never
      // empty, as CheckDefinition refuses an empty request group.
      std::vector<std::string> names;
      for (const std::string_view member : gosem::SplitString(binding.value, ",")) {
        names.emplace_back(member);
      }
      members = std::move(names);
    } else {
      return refuse();
    }
    // Names of forms, dialogs, operations and groups have nothing below them, so
    // "parameter.f.title" for a form fails. For states the path is added: "parameter.s.name" with
    // "state.filter" gives "state.filter.name".
    if (!path.empty() && !path_allowed) return refuse();
    if (!path.empty()) {
      written += '.';
      written += path;
    }
    // Without this the old option would stay beside the new one and still hold the parameter's
    // name. `key` comes from the copy made in Substitute, so erasing the option doesn't invalidate
    // it.
    if (target != key) node.args.erase(key);
    node.args.insert_or_assign(target, std::move(written));
    return Ok();
  }

  Status ExpandUse(const DefinitionNode& node, std::string_view label, const Scope& scope,
                   const Bindings& bindings, int depth, std::vector<std::string>& stack,
                   Output& out) const {
    const std::string_view kind = std::string_view(node.name).substr(0, node.name.find(':'));
    const std::string_view name = Arg(node, "name");
    VORN_ASSIGN_OR_RETURN(const SharedDefinition* used, scope.Lookup(kind, name), "");
    const DefinitionNode& definition = used->node;
    std::string entry =
        fmt::format("{}:{}:{}", definition.at.Path, kind, Arg(definition, "name"));
    // GraphCheck has already refused cycles in the definitions, so this guards the expansion
    // itself: a definition that is still open is not entered again.
    if (std::ranges::find(stack, entry) != stack.end()) {
      return FailInvalid("cyclic definition use {}", name);
    }
    // The definition's parameters are matched with this node's arguments, while forwarded
    // parameters and group names are resolved on the side of the use, through `bindings` and
    // `scope`.
    Expected<Bindings> bound = Arguments(definition, Arg(node, "arguments"), scope, bindings);
    if (!bound) {
      return Fail(Behind(fmt::format("{}:{} using {}: ", label, node.at.Line, name),
                         bound.error()));
    }
    Expected<std::string> body = ExpandBody(*used, *bound, depth + 1, std::move(entry), stack);
    if (!body) {
      // Once the work limit is passed, the error goes up unchanged through every open use.
      // Otherwise each of them would put its own place in front.
      if (exceeded_) return Fail(body.error());
      return Fail(Behind(fmt::format("{}:{} using {} -> {}:{}: ", label, node.at.Line, name,
                                     definition.at.Path, definition.at.Line),
                         body.error()));
    }
    if (kind == "condition") {
      // The body was checked with parameters in it. Here it is read again with the values filled
      // in, and the result is used for nothing else.
      VORN_ASSIGN_OR_RETURN(PortableCondition checked,
                            PortableConditionOf(NameMap<std::string>{{"condition", *body}}), "");
    }
    if (kind == "error-set") {
      VORN_ASSIGN_OR_RETURN(
          std::vector<Declaration> errors,
          Declarations(Context::Background(), *body, ErrorDeclarationCommands()), "");
      for (Declaration& error : errors) {
        DefinitionNode written{.name = std::move(error.Name), .args = std::move(error.Arguments)};
        // The body's errors go into the text of the use one at a time, so they merge with its own
        // error:add lines and with other sets. An equal error is written once; the same code with
        // other options is a conflict.
        VORN_TRY(MergeError(std::string(Arg(written, "code")), EncodeDefinitionNode(written), out),
                 "");
      }
      return Ok();
    }
    if (kind == "content") {
      const std::string_view id = Arg(node, "id");
      if (!Matches(IdentifierPattern(), id)) return FailInvalid("content:use requires a valid id");
      Expected<std::string> content = NamespaceContent(*body, id, Arg(node, "current"));
      if (!content) {
        return Fail(Behind(fmt::format("{}:{}: ", label, node.at.Line), content.error()));
      }
      // The body has been counted by ExpandBody, so only the growth counts: 200 bytes that become
      // 260 add 60.
      VORN_TRY(Produce(content->size() - std::min(body->size(), content->size())), "");
      out.text += *content;
      return Ok();
    }
    out.text += *body;
    return Ok();
  }

  // The body of `used` expanded with `bound` at `depth`. A definition expands to the same text
  // wherever it is used with the same arguments at the same depth, so each such expansion is
  // done once and reused; a reuse counts what the expansion produced again, so the bound
  // still holds the whole work the uses stand for.
  Expected<std::string> ExpandBody(const SharedDefinition& used, const Bindings& bound, int depth,
                                   std::string entry, std::vector<std::string>& stack) const {
    // The depth is part of the key because the same body may fit under the nesting limit at one
    // depth and exceed it at another. The address tells definitions apart even when files use
    // equal names.
    std::string key = fmt::format("{}\x1f{}", static_cast<const void*>(&used), depth);
    for (const auto& [name, binding] : bound) {
      // Control characters separate the fields. Simply joined, the pairs "a", "bc" and "ab", "c"
      // would give the same key and one use could receive the other's text.
      key += fmt::format("\x1f{}\x1e{}\x1e{}\x1e{}\x1e{}\x1e{}", name, binding.kind, binding.typ,
                         binding.from, binding.value, binding.literal);
    }
    if (const auto done = expansions_.find(key); done != expansions_.end()) {
      // The recorded count is used, not the length of the text. If two uses of an error set
      // produce 300 bytes each and merge into 300, the text has 300 bytes but counts as 600.
      VORN_TRY(Produce(done->second.produced), "");
      return done->second.text;
    }
    const DefinitionNode& definition = used.node;
    const std::size_t before = produced_;
    stack.push_back(std::move(entry));
    Expected<std::string> body = Expand(Arg(definition, "body"), definition.at.Path, *used.scope,
                                        bound, depth, ValueLine(definition, "body"), stack);
    stack.pop_back();
    // Only a successful expansion is kept. The difference from `before` includes everything nested
    // in it, reused expansions too.
    if (body) {
      expansions_.emplace(std::move(key),
                          Expansion{.text = *body, .produced = produced_ - before});
    }
    return body;
  }

  Status ExpandEvery(const DefinitionNode& node, std::string_view label, const Scope& scope,
                     const Bindings& bindings, int depth, std::vector<std::string>& stack,
                     std::optional<std::vector<std::string>>& members, Output& out) const {
    // A group that came through a parameter was resolved where it was passed, and its members are
    // already here. Looking it up again would search this body's scope, where the name may mean
    // something else.
    if (!members) {
      const std::string_view group = Arg(node, "group");
      if (!group.starts_with("request-group.")) {
        return FailInvalid("every requires request-group reference");
      }
      VORN_ASSIGN_OR_RETURN(const SharedDefinition* found,
                            scope.Lookup("request-group", WithoutPrefix(group, "request-group.")), "");
      VORN_ASSIGN_OR_RETURN(members, Group(*found), "");
    }
    const std::string_view alias = Arg(node, "as");
    if (!Matches(IdentifierPattern(), alias) || OneOf(alias, kReservedEveryAliases)) {
      return FailInvalid("invalid every alias");
    }
    const std::string_view condition = Arg(node, "condition");
    VORN_ASSIGN_OR_RETURN(std::vector<Declaration> conditions,
                          Declarations(Context::Background(), condition, ConditionCommands()), "");
    // Checked before the copies are made, so each member contributes one condition to the "all"
    // that replaces the "every".
    if (conditions.size() != 1) return FailInvalid("every requires one condition");
    std::string gathered;
    for (const std::string& member : *members) {
      if (gathered.size() > kMaxVornSourceBytes) return FailInvalid("expanded every exceeds 2 MiB");
      // With alias "item" and member "load", --from=item.pending becomes
      // --from=request.load.pending. This is done on the text before Expand, so that nested uses
      // and their arguments see the real request.
      VORN_ASSIGN_OR_RETURN(
          std::string rewritten,
          ReplaceDefinitionAlias(condition, label, alias, fmt::format("request.{}", member), 0),
          "");
      VORN_ASSIGN_OR_RETURN(std::string expanded,
                            Expand(rewritten, label, scope, bindings, depth + 1,
                                   ValueLine(node, "condition"), stack),
                            "");
      gathered += expanded;
    }
    if (gathered.size() > kMaxVornSourceBytes) return FailInvalid("expanded every exceeds 2 MiB");
    const std::size_t inner = gathered.size();
    // Each copy was counted in Expand, so only the "all" line around them is added below.
    DefinitionNode all{.name = "all"};
    all.args.emplace("condition", std::move(gathered));
    std::string line = EncodeDefinitionNode(all);
    VORN_TRY(Produce(line.size() - std::min(inner, line.size())), "");
    out.text += line;
    return Ok();
  }

  // `text` with every --from and --other-from that names `alias` (alone or followed by a
  // field path) pointing at `replacement` instead.
  static Expected<std::string> ReplaceDefinitionAlias(std::string_view text,
                                                      std::string_view label,
                                                      std::string_view alias,
                                                      std::string_view replacement, int depth) {
    if (depth > kMaxVornNesting) return FailInvalid("every nesting exceeds 40");
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes, DefinitionNodesAt(text, label, 1),
                          "");
    std::string out;
    for (DefinitionNode& node : nodes) {
      // An inner "every" with the same alias would have its own references rewritten as if they
      // belonged to the outer one, so it is refused.
      if (node.name == "every" && Arg(node, "as") == alias) {
        return FailInvalid("every alias shadows {}", alias);
      }
      for (auto& [key, value] : node.args) {
        if (IsBlock(node, key, value)) {
          VORN_ASSIGN_OR_RETURN(
              value, ReplaceDefinitionAlias(value, label, alias, replacement, depth + 1), "");
          continue;
        }
        if (key != "from" && key != "other-from") continue;
        const std::string_view written = value;
        // The alias must be the whole first part: for "item", both "item" and "item.pending"
        // match, but "items.pending" does not, because an "s" follows instead of a dot.
        if (written == alias ||
            (written.starts_with(alias) && written.substr(alias.size()).starts_with('.'))) {
          value = std::string(replacement) + std::string(written.substr(alias.size()));
        }
      }
      out += EncodeDefinitionNode(node);
    }
    return out;
  }

  // A reference, so the caller's reader has to outlive the compiler. It may be an empty function;
  // Import tests that before calling it.
  const SourceReader& read_file_;
  // The files on the import chain that is open now. Paths leave this set when their scope is
  // built, while `imported_` keeps them for the result.
  TextSet importing_;
  const PortableCatalogue* typing_catalogue_;
  NameMap<std::string> state_types_;
  NameMap<std::string> resource_types_;
  std::string destination_;
  TextSet requests_;
  TextSet forms_;
  TextSet dialogs_;
  TextSet imported_;
  std::size_t imported_bytes_ = 0;
  // What every expansion of this compile has produced so far (Produce), and whether that
  // passed the bound: the refusal then reaches the caller as it is, without the chain of uses.
  mutable std::size_t produced_ = 0;
  mutable bool exceeded_ = false;
  // The definition bodies expanded so far, by definition, depth and arguments (ExpandBody).
  struct Expansion {
    std::string text;
    std::size_t produced = 0;
  };
  mutable std::map<std::string, Expansion, std::less<>> expansions_;
};

}  // namespace

Expected<CompiledDefinitions> CompileDefinitions(std::string_view source, std::string_view label,
                                                 const SourceReader& reader,
                                                 const PortableCatalogue* catalogue,
                                                 bool one_view) {
  if (!HasDefinitions(source)) return CompiledDefinitions{.text = std::string(source)};
  if (source.size() > kMaxVornSourceBytes) {
    return FailInvalid("{}: definitions exceed 2 MiB", label);
  }
  DefinitionCompiler compiler(reader, catalogue);
  std::optional<DefinitionNode> view;
  std::string_view text = source;
  int first_line = 1;
  if (one_view) {
    VORN_ASSIGN_OR_RETURN(std::vector<DefinitionNode> nodes, DefinitionNodesAt(source, label, 1),
                          "");
    if (nodes.size() != 1 || nodes.front().name != "view:add") {
      return FailInvalid("expected one view:add");
    }
    // The node is moved to its final place before `text` is taken from it, because `text` is a
    // view into its body option and is read until Expand returns.
    view = std::move(nodes.front());
    text = Arg(*view, "body");
    // Lines in messages then count from the top of the source, although the scope and the
    // expansion see the body alone.
    first_line = ValueLine(*view, "body");
  }
  // The order of these steps matters. Collect gathers the requests, forms, dialogs and types that
  // binding needs, BuildScope must finish all scopes before names are looked up, and Expand relies
  // on a graph without cycles.
  VORN_TRY(compiler.Collect(text, label, 0), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<Scope> root,
                        compiler.BuildScope(text, label, false, 0, first_line), "");
  VORN_TRY(GraphCheck().Check(*root), "");
  std::vector<std::string> stack;
  VORN_ASSIGN_OR_RETURN(std::string expanded,
                        compiler.Expand(text, label, *root, Bindings(), 0, first_line, stack), "");
  if (view) {
    // Overwrites the string that `text` points into, which is possible only now that nothing reads
    // `text` any more.
    view->args.insert_or_assign("body", std::move(expanded));
    expanded = EncodeDefinitionNode(*view);
  }
  // Needed again after the body was put back, since the view:add line around it adds bytes that
  // Expand has not counted.
  if (expanded.size() > kMaxVornSourceBytes) {
    return FailInvalid("expanded definitions exceed 2 MiB");
  }
  return CompiledDefinitions{
      .text = std::move(expanded),
      .imports = std::vector<std::string>(compiler.imported().begin(), compiler.imported().end())};
}

}  // namespace vorn::viewdocument
