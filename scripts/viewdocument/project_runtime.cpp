// The runtime.vorn language read into a RuntimeCatalogue, and the check of a published tree
// view against that catalogue.

#include <set>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/project.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

// The commands of runtime.vorn and of each of its blocks.
const CommandTable& RuntimeFileCommands() {
  // A table pairs each allowed command with the arguments it may carry, so a command or argument
  // outside it is refused on reading: `runtime:add --pages=x` fails as an unknown argument. Being
  // a function-local static, the table is built on first use, and the returned reference stays
  // valid from then on.
  static const CommandTable table{{"runtime:add", "types operations outlets contexts"}};
  return table;
}
const CommandTable& RuntimeTypeCommands() {
  static const CommandTable table{{"type:object:add", "name fields"},
                                  {"type:list:add", "name element-type"}};
  return table;
}
const CommandTable& RuntimeOperationCommands() {
  static const CommandTable table{{"operation:add", "name kind input result"}};
  return table;
}
const CommandTable& RuntimeOutletCommands() {
  static const CommandTable table{{"outlet:add", "name input events status context"}};
  return table;
}
const CommandTable& RuntimeEventCommands() {
  static const CommandTable table{{"event:add", "name type"}};
  return table;
}
const CommandTable& RuntimeContextCommands() {
  static const CommandTable table{{"context:add", "name type"}};
  return table;
}

// Turns one block of text into declarations, refusing commands outside `table`. The member
// function of the same name in RuntimeReader hides this one, so calls from inside that class need
// the `viewdocument::` qualifier.
Expected<std::vector<Declaration>> Read(std::string_view text, const CommandTable& table) {
  return Declarations(Context::Background(), text, table);
}

// Builds one catalogue from one text, stopping at the first error. A reader serves a single Read,
// because that call moves the finished catalogue out of it.
class RuntimeReader {
 public:
  Expected<RuntimeCatalogue> Read(std::string_view text) {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> file,
                          viewdocument::Read(text, RuntimeFileCommands()), "");
    // Empty text gives zero declarations and fails here too, as do two runtime:add commands.
    if (file.size() != 1) return FailInvalid("expected one runtime:add");
    const Declaration& runtime = file.front();
    // Types come first because the three other blocks look their type names up in `types_`, which
    // ReadTypes fills.
    VORN_TRY(ReadTypes(runtime.Arg("types")), "");
    VORN_TRY(ReadOperations(runtime.Arg("operations")), "");
    VORN_TRY(ReadOutlets(runtime.Arg("outlets")), "");
    VORN_TRY(ReadContexts(runtime.Arg("contexts")), "");
    // An outlet's context can be checked only now, since outlets are read before contexts. Outlets
    // are visited by name, so of several bad ones the first by name is reported, not the first
    // declared.
    for (const auto& [name, outlet] : catalogue_.Outlets) {
      if (!outlet.Context.empty() && !catalogue_.Contexts.contains(outlet.Context)) {
        return FailInvalid("outlet {}: unknown context {}", name, gosem::Quoted(outlet.Context));
      }
    }
    // The member is moved explicitly because a plain `return` of a member would copy it.
    return std::move(catalogue_);
  }

 private:
  // Reads the text twice. The first pass drops its result and serves only to refuse commands other
  // than the two type commands, such as `state:add`; ParseData then builds the types themselves.
  Status ReadTypes(std::string_view text) {
    VORN_TRY(viewdocument::Read(text, RuntimeTypeCommands()), "");
    LegacyViewData data;
    VORN_TRY(ParseData(text, {}, {}, nullptr, data), "");
    // The catalogue receives just the types declared in this text, in declaration order. The
    // lookup map also holds built-in ones such as short_text, so an input field may use those
    // without declaring them.
    catalogue_.Types = std::move(data.LocalTypes);
    types_ = std::move(data.Types);
    return Ok();
  }

  // An entry whose Name is empty counts as unknown, so finding the key is not enough.
  bool Known(std::string_view name) const {
    const auto it = types_.find(name);
    return it != types_.end() && !it->second.Name.empty();
  }
  // Narrower than Known: a list such as Orders, or a built-in such as short_text, is known but is
  // no object.
  bool IsObject(std::string_view name) const {
    const auto it = types_.find(name);
    return it != types_.end() && it->second.Kind == "object";
  }

  // Input fields are parsed before the operation's own name, kind and result are looked at, so a
  // malformed field is the error reported when both are wrong.
  Status ReadOperations(std::string_view text) {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                          viewdocument::Read(text, RuntimeOperationCommands()), "");
    for (const Declaration& line : lines) {
      VORN_ASSIGN_OR_RETURN(std::vector<gentypes::ValueField> input,
                            Fields(line.Arg("input"), false), "");
      const std::string name(line.Arg("name"));
      const std::string_view kind = line.Arg("kind");
      // All these conditions share one message, which names just the operation. A missing result
      // ends up here as well, as an unknown type.
      if (!Matches(IdentifierPattern(), name) || catalogue_.Operations.contains(name) ||
          !Known(line.Arg("result")) || (kind != "read" && kind != "write" && kind != "navigation")) {
        return FailInvalid("invalid operation {}", gosem::Quoted(name));
      }
      // Parsing the fields does not settle whether their types exist: a field of type Missing gets
      // this far and is refused here. The loop has to run before `input` is moved into the
      // catalogue below.
      for (const gentypes::ValueField& field : input) {
        if (!Known(field.Type)) {
          return FailInvalid("operation {}: unknown type {}", name, gosem::Quoted(field.Type));
        }
      }
      catalogue_.Operations.emplace(name, RuntimeOperation{.Kind = std::string(kind),
                                                           .Input = std::move(input),
                                                           .Result = std::string(line.Arg("result"))});
    }
    return Ok();
  }

  Status ReadOutlets(std::string_view text) {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                          viewdocument::Read(text, RuntimeOutletCommands()), "");
    for (const Declaration& line : lines) {
      const std::string name(line.Arg("name"));
      // The input must be an object type, so an outlet over the list Orders is refused.
      if (!Matches(IdentifierPattern(), name) || catalogue_.Outlets.contains(name) ||
          !IsObject(line.Arg("input"))) {
        return FailInvalid("invalid outlet {}", gosem::Quoted(name));
      }
      // An empty events block reads as no declarations, which gives an outlet without events.
      VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> events,
                            viewdocument::Read(line.Arg("events"), RuntimeEventCommands()), "");
      const std::string_view status = line.Arg("status");
      // An empty status is accepted and means false; a value such as "yes" is an error rather than
      // false.
      if (!status.empty() && status != "true" && status != "false") {
        return FailInvalid("invalid outlet status {}", gosem::Quoted(status));
      }
      // The context name is stored unchecked at this point; Read compares it with the declared
      // contexts once those are known.
      RuntimeOutlet outlet{.Input = std::string(line.Arg("input")),
                           .Status = status == "true",
                           .Context = std::string(line.Arg("context"))};
      for (const Declaration& event : events) {
        const std::string event_name(event.Arg("name"));
        // An outlet can declare change and drop, each at most once, and the payload must be an
        // object type.
        if ((event_name != "change" && event_name != "drop") ||
            outlet.Events.contains(event_name) || !IsObject(event.Arg("type"))) {
          return FailInvalid("invalid event {} on outlet {}", event_name, name);
        }
        outlet.Events.emplace(event_name, std::string(event.Arg("type")));
      }
      catalogue_.Outlets.emplace(name, std::move(outlet));
    }
    return Ok();
  }

  // Maps each context name to the name of its object type. CheckRoute later compares that type
  // name, not the context name, with the route type of the view.
  Status ReadContexts(std::string_view text) {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                          viewdocument::Read(text, RuntimeContextCommands()), "");
    for (const Declaration& line : lines) {
      const std::string name(line.Arg("name"));
      if (!Matches(IdentifierPattern(), name) || catalogue_.Contexts.contains(name) ||
          !IsObject(line.Arg("type"))) {
        return FailInvalid("invalid context {}", gosem::Quoted(name));
      }
      catalogue_.Contexts.emplace(name, std::string(line.Arg("type")));
    }
    return Ok();
  }

  RuntimeCatalogue catalogue_;
  // Used for lookups while reading and not part of the returned catalogue.
  TypeMap types_;
};

// The pointer refers into `types`, so it holds only while that vector is left unchanged. It is
// null when no type has the name.
const TypeDescription* FindType(const std::vector<TypeDescription>& types, std::string_view name) {
  for (const TypeDescription& type : types) {
    if (type.Name == name) return &type;
  }
  return nullptr;
}

// Accepts a null type, so the result of FindType can be passed straight in; the answer is then
// false.
bool HasTextField(const TypeDescription* type, std::string_view name) {
  if (type == nullptr) return false;
  for (const gentypes::ValueField& field : type->Fields) {
    if (field.Name == name) return field.Type == "short_text";
  }
  return false;
}

// Compares inputs by name, so their order does not matter, while type and required flag must both
// agree. The loop runs one way only; the equal sizes make that enough as long as no field name
// repeats within an input.
bool SameContract(const Action& action, const RuntimeOperation& operation) {
  if (action.Result != operation.Result || action.Input.size() != operation.Input.size()) {
    return false;
  }
  for (const gentypes::ValueField& field : action.Input) {
    bool matched = false;
    for (const gentypes::ValueField& offered : operation.Input) {
      matched = matched || (offered.Name == field.Name && offered.Type == field.Type &&
                            offered.Required == field.Required);
    }
    if (!matched) return false;
  }
  return true;
}

// The text of property `name`, empty when it is absent or no text.
std::string TextProp(const Node& node, std::string_view name) {
  const auto it = node.Props.find(name);
  if (it == node.Props.end() || !it->second.is_string()) return "";
  const Expected<std::string_view> text = it->second.AsString();
  return text ? std::string(*text) : std::string();
}

}  // namespace

Expected<RuntimeCatalogue> ParseRuntimeCatalogue(std::string_view text) {
  return RuntimeReader().Read(text);
}

namespace {

// Checks routes, then actions and events, then outlets, and returns the first failure. It keeps
// references to its three arguments, which must outlive it. `data_types` gives the bound data type
// by node ID.
class PublishedViewCheck {
 public:
  PublishedViewCheck(const RuntimeCatalogue& catalogue, const NameMap<std::string>& data_types,
                     const View& view)
      : catalogue_(catalogue), data_types_(data_types), view_(view) {}

  Status Run() {
    const Behavior* behavior =
        view_.Document.Behavior ? &*view_.Document.Behavior : nullptr;
    // Without a behavior the route type is empty, so a route with a context type is then refused.
    const std::string route_type = behavior != nullptr ? behavior->Route : "";
    // Publication is dereferenced without a test; Validate has already returned for views that
    // have none.
    for (const PublishedRoute& route : view_.Publication->Routes) {
      VORN_TRY(CheckRoute(route, route_type), "");
    }
    if (behavior != nullptr) VORN_TRY(CheckBehavior(*behavior), "");
    for (const Screen& screen : view_.Document.Screens) VORN_TRY(CheckOutlets(screen.Root), "");
    return Ok();
  }

 private:
  Status CheckRoute(const PublishedRoute& route, const std::string& route_type) const {
    // Stays empty for a route without context, so the comparison below covers both directions.
    // With route type Ctx, a route without context gives "" against "Ctx" and fails; with no route
    // type, "" equals "" and passes.
    std::string context_type;
    if (!route.Context.empty()) {
      const auto it = catalogue_.Contexts.find(route.Context);
      if (it == catalogue_.Contexts.end()) return IncompatibleContext(route);
      context_type = it->second;
    }
    if (context_type != route_type) return IncompatibleContext(route);
    // Without a context there is no type to hold the parameters against, so the path is not looked
    // at.
    if (route.Context.empty()) return Ok();
    const TypeDescription* type = FindType(catalogue_.Types, route_type);
    // For `/shop/:id` only the segment `:id` matters: the colon is cut off and the context type
    // must have a short_text field `id`. With `/shop/:count` the field exists but holds a
    // stock_quantity, so the path is refused.
    for (std::string_view segment : RouteSegments(route.Path)) {
      if (!segment.starts_with(':')) continue;
      const std::string_view parameter = segment.substr(1);
      if (!HasTextField(type, parameter)) {
        return FailInvalid("path {}: parameter {} is not in the context", route.Path, parameter);
      }
    }
    return Ok();
  }

  static Status IncompatibleContext(const PublishedRoute& route) {
    return FailInvalid("path {}: incompatible route context {}", route.Path,
                       gosem::Quoted(route.Context));
  }

  Status CheckBehavior(const Behavior& behavior) const {
    for (const auto& [name, action] : behavior.Actions) {
      // An action that names no operation has no contract to compare.
      if (action.Operation.empty()) continue;
      const auto it = catalogue_.Operations.find(action.Operation);
      if (it == catalogue_.Operations.end()) {
        return FailInvalid("action {}: unknown operation {}", name, gosem::Quoted(action.Operation));
      }
      if (!SameContract(action, it->second)) {
        return FailInvalid("action {}: incompatible operation contract {}", name,
                           gosem::Quoted(action.Operation));
      }
    }
    // The loop above has found each named operation already, so the end() test below only guards
    // the dereference. A load event whose action is absent is passed over here, and both write and
    // navigation operations are refused.
    for (const Event& event : behavior.Events) {
      if (event.EventName != "load") continue;
      const auto action = behavior.Actions.find(event.Action);
      if (action == behavior.Actions.end() || action->second.Operation.empty()) continue;
      const auto operation = catalogue_.Operations.find(action->second.Operation);
      if (operation != catalogue_.Operations.end() && operation->second.Kind != "read") {
        return FailInvalid("node {}: load requires a read operation, got {}", event.Node,
                           gosem::Quoted(action->second.Operation));
      }
    }
    return Ok();
  }

  // Every node of the tree, depth first, a node before its slots and slots by name in byte
  // order; walked without recursion so that no tree depth exhausts the stack.
  Status CheckOutlets(const Node& root) const {
    // The stack holds plain pointers into the tree, which stays unchanged during the walk.
    std::vector<const Node*> pending{&root};
    while (!pending.empty()) {
      const Node* node = pending.back();
      pending.pop_back();
      if (node->Type == "outlet") VORN_TRY(CheckOutlet(*node), "");
      // The last pushed is the first popped, so slots and children are pushed in reverse. With
      // slots a = [1, 2] and b = [3], the pushes are 3, 2, 1 and the visits 1, 2, 3.
      for (auto slot = node->Slots.rbegin(); slot != node->Slots.rend(); ++slot) {
        for (auto child = slot->second.rbegin(); child != slot->second.rend(); ++child) {
          pending.push_back(&*child);
        }
      }
    }
    return Ok();
  }

  Status CheckOutlet(const Node& node) const {
    const std::string name = TextProp(node, "name");
    const auto it = catalogue_.Outlets.find(name);
    if (it == catalogue_.Outlets.end()) {
      return FailInvalid("node {}: unknown outlet {}", node.ID, gosem::Quoted(name));
    }
    const RuntimeOutlet& outlet = it->second;
    // Every route of the publication must carry the required context, because the outlet is part
    // of the view whichever route leads to it.
    if (!outlet.Context.empty()) {
      for (const PublishedRoute& route : view_.Publication->Routes) {
        if (route.Context != outlet.Context) {
          return FailInvalid("node {}: outlet {} requires context {}", node.ID, name,
                             gosem::Quoted(outlet.Context));
        }
      }
    }
    // A node with no bound data yields an empty type name, which then fails against the outlet's
    // declared input.
    const auto bound = data_types_.find(node.ID);
    const std::string_view bound_type =
        bound == data_types_.end() ? std::string_view() : std::string_view(bound->second);
    if (bound_type != outlet.Input) {
      return FailInvalid("node {}: incompatible outlet input {}", node.ID, gosem::Quoted(name));
    }
    if (!view_.Document.Behavior) return Ok();
    for (const Event& event : view_.Document.Behavior->Events) {
      if (event.Node != node.ID) continue;
      const auto payload = outlet.Events.find(event.EventName);
      // For an event the outlet does not declare, the expected payload is empty, so one that
      // carries a payload type is refused.
      const std::string_view want =
          payload == outlet.Events.end() ? std::string_view() : std::string_view(payload->second);
      if (event.Payload != want) {
        return FailInvalid("node {}: incompatible outlet event {}", node.ID,
                           gosem::Quoted(event.EventName));
      }
    }
    return Ok();
  }

  const RuntimeCatalogue& catalogue_;
  const NameMap<std::string>& data_types_;
  const View& view_;
};

}  // namespace

Status RuntimeCatalogue::Validate(const NameMap<std::string>& data_types, const View& view) const {
  // A view without a publication passes unchecked. This early return also upholds the precondition
  // of Run.
  if (!view.Publication) return Ok();
  return PublishedViewCheck(*this, data_types, view).Run();
}

}  // namespace vorn::viewdocument
