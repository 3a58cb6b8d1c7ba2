/*
 * Trims a portable view by reachability. Run stores the roots named by the document (access,
 * context, routes, states, resources, actions, screens) in a new catalogue, and stored entries put
 * the names they mention on a work list that Follow drains. Projected then moves the filled
 * catalogue into a new document and has CompactRendererEffects shorten its commands. Access and
 * secrets are checked while the roots are read, so a refused view returns its error before the
 * work list is followed. The given view is only read, and the flag public_ separates the two
 * forms.
 */
#include "scripts/viewdocument/public_projection.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "scripts/viewdocument/publications.h"

namespace vorn::viewdocument {
namespace {

using typecontract::Field;

constexpr std::string_view kCoreMessagePrefix = "core.";
// An empty-value check reads at most this many nested levels; a deeper value is not empty.
constexpr int kMaxEmptyDepth = 100;

// Destinations and published routes pass with either word. AddOperation compares with "public"
// directly, so the public form refuses a guest operation although it keeps a guest destination.
bool PublicAccess(std::string_view access) { return access == "public" || access == "guest"; }

std::string Argument(const PortableCommand& command, std::string_view name) {
  const auto it = command.Arguments.find(name);
  return it == command.Arguments.end() ? std::string() : it->second;
}

// Depth is 0 at the outermost value and rises by one per array or object, so [[0]] reads its
// number at depth 2. Stopping with false is the strict answer: a value too deep to read cannot
// pass as an empty start value.
bool EmptyAt(const json::Value& value, int depth) {
  if (depth > kMaxEmptyDepth) return false;
  switch (value.kind()) {
    case json::Kind::kNull:
      return true;
    case json::Kind::kBool:
      return !*value.IfBool();
    case json::Kind::kNumber: {
      // A number that does not convert to a double counts as not empty, while 0.0 and -0 both
      // compare equal to 0.
      const Expected<double> number = value.AsDouble();
      return number && *number == 0;
    }
    case json::Kind::kString:
      return value.IfString()->empty();
    case json::Kind::kArray:
      for (const json::Value& item : *value.IfArray()) {
        if (!EmptyAt(item, depth + 1)) return false;
      }
      return true;
    case json::Kind::kObject:
      for (const json::Member& member : *value.IfObject()) {
        if (!EmptyAt(member.value, depth + 1)) return false;
      }
      return true;
    case json::Kind::kRaw:
      return false;  // written text, never read from a document
  }
  return false;
}

// One projection: the view's catalogue, the minimal catalogue being filled, and the entries
// still to follow. Each entry is stored before what it reaches is followed, through the work
// list, so references that loop end and long chains need no deep recursion.
class Projector {
 public:
  // The arguments are held by reference, so the view must outlive the projector, and
  // document.Catalogue must be set because source_ binds to it here. Catalogs is taken from the
  // document, not from the source catalogue.
  Projector(bool public_form, const View& view, const PortableDocument& document)
      : public_(public_form), view_(view), document_(document), source_(*document.Catalogue) {
    minimal_.RuntimeABI = source_.RuntimeABI;
    minimal_.ContractSetID = source_.ContractSetID;
    minimal_.Languages = source_.Languages;
    minimal_.Catalogs = document.Catalogs;
  }

  // The order decides which error is reported when several apply: access entries come first, then
  // the context, states, resources, actions and screens. Roots are stored at once but what they
  // refer to waits on the work list, so Follow must run after the last root and before Projected.
  Expected<View> Run() {
    if (document_.Access) {
      for (const PortableAccess& access : *document_.Access) {
        if (public_ && access.Required) {
          return FailInvalid("public view cannot require a session permission");
        }
        AddPermission(access.Permission);
      }
    }
    AddDestination(document_.Context);
    // AddDestination says nothing when it skips a name, so presence in minimal_ is the test. It
    // catches a context the catalogue lacks and, in the public form, one whose access is neither
    // public nor guest.
    if (!minimal_.Destinations.contains(document_.Context)) {
      return FailInvalid("missing accessible context for view {}", view_.ID);
    }
    if (view_.Publication) {
      for (const PublishedRoute& route : view_.Publication->Routes) AddDestination(route.Name);
    }
    if (document_.States) {
      for (const PortableState& state : *document_.States) {
        AddType(state.Type);
        VORN_TRY(CheckState(state), "");
      }
    }
    if (document_.Resources) {
      for (const PortableResource& resource : *document_.Resources) {
        VORN_TRY(AddOperation(resource.Operation), "");
        VORN_TRY(VisitCommands(resource.Success), "");
        VORN_TRY(VisitCommands(resource.Error), "");
      }
    }
    for (const auto& [name, commands] : document_.Actions) VORN_TRY(VisitCommands(commands), "");
    for (const PortableScreen& screen : document_.Screens) {
      for (const auto& [role, text] : screen.Texts) AddMessage(text.Key);
      VisitGuard(screen.Guard);
      for (const auto& [name, commands] : screen.Events) VORN_TRY(VisitCommands(commands), "");
      if (screen.Content) VORN_TRY(VisitNodes(*screen.Content), "");
    }
    for (const auto& [key, message] : source_.Messages) {
      // AddMessage skips a core message that is already stored and also queues the types of its
      // parameters, which a plain copy would miss.
      if (key.starts_with(kCoreMessagePrefix)) AddMessage(key);
    }
    Follow();
    return Projected();
  }

 private:
  enum class Entry { kType, kMessage, kComponent, kDestination, kPermission };

  // The Add calls store their entry immediately, which Run relies on when it looks for the
  // context. The Store methods use Later for what an entry refers to, so one entry does not
  // recurse into the next.
  void AddType(const std::string& id) { Reach(Entry::kType, id); }
  void AddMessage(const std::string& key) { Reach(Entry::kMessage, key); }
  void AddComponent(const std::string& name) { Reach(Entry::kComponent, name); }
  void AddDestination(const std::string& name) { Reach(Entry::kDestination, name); }
  void AddPermission(const std::string& name) { Reach(Entry::kPermission, name); }

  // Stores the entry now and queues what it reaches.
  void Reach(Entry entry, const std::string& name) {
    switch (entry) {
      case Entry::kType:
        return StoreType(name);
      case Entry::kMessage:
        return StoreMessage(name);
      case Entry::kComponent:
        return StoreComponent(name);
      case Entry::kDestination:
        return StoreDestination(name);
      case Entry::kPermission:
        return StorePermission(name);
    }
  }
  void Later(Entry entry, const std::string& name) {
    if (!name.empty()) pending_.emplace_back(entry, name);
  }
  void Follow() {
    while (!pending_.empty()) {
      // The pair is moved out first because Reach can append to pending_ and reallocate it. The
      // loop ends because types, messages, components and destinations return early once stored,
      // and permissions are never queued: a type with a field of its own type is queued once more
      // and then dropped.
      auto [entry, name] = std::move(pending_.back());
      pending_.pop_back();
      Reach(entry, name);
    }
  }

  void StoreType(const std::string& id) {
    if (id.empty() || minimal_.Types.Find(id) != nullptr) return;
    const typecontract::Type* type = source_.Types.Find(id);
    if (type == nullptr) return;
    // The source entry belongs to the given view, so the trimming is done on a copy. `type` still
    // points at the source entry after the copy is moved away, which is why the references below
    // are read from it.
    typecontract::Type copy = *type;
    copy.Storage.reset();
    if (copy.Implementation) {
      copy.Implementation->GoPackage.clear();
      copy.Implementation->GoName.clear();
    }
    minimal_.Types.Put(std::move(copy));
    Later(Entry::kType, type->Base);
    Later(Entry::kType, type->ElementType);
    for (const Field& field : type->Fields) {
      Later(Entry::kType, field.Type);
      Later(Entry::kMessage, field.LabelKey);
      Later(Entry::kMessage, field.HelpKey);
    }
    for (const typecontract::Option& option : type->Options)
      Later(Entry::kMessage, option.LabelKey);
    for (const typecontract::Constraint& constraint : type->Constraints) {
      Later(Entry::kMessage, constraint.MessageKey);
    }
    for (const auto& [code, key] : type->Errors) Later(Entry::kMessage, key);
    for (const auto& [mode, presentation] : type->Presentations) {
      Later(Entry::kComponent, presentation.Component);
    }
  }

  void StoreMessage(const std::string& key) {
    if (minimal_.Messages.contains(key)) return;
    const auto it = source_.Messages.find(key);
    if (it == source_.Messages.end()) return;
    minimal_.Messages.emplace(key, it->second);
    FollowFields(it->second.Parameters);
  }

  void StoreComponent(const std::string& name) {
    if (minimal_.Components.contains(name)) return;
    const auto it = source_.Components.find(name);
    if (it == source_.Components.end()) return;
    const PortableComponent& component = it->second;
    minimal_.Components.emplace(name, component);
    Later(Entry::kType, component.ValueType);
    if (component.Events) {
      for (const auto& [event, type] : *component.Events) Later(Entry::kType, type);
    }
    for (const auto& [input, type] : component.Inputs) Later(Entry::kType, type);
    // An empty list counts as declaring nothing, just like an absent one, and goes on to the
    // prefix rule.
    const bool declares_messages = component.Messages && !component.Messages->empty();
    if (declares_messages) {
      for (const std::string& key : *component.Messages) Later(Entry::kMessage, key);
      return;
    }
    // A project component without declared messages uses those under its own prefix.
    const std::size_t dot = name.find('.');
    if (public_ || dot == std::string::npos || name.substr(0, dot) == "core") return;
    // For acme-x.card the part before the dot is acme-x, which becomes the prefix "acme_x." and
    // matches acme_x.hello. The trailing dot keeps a key such as acme_xy.hello out.
    std::string prefix = name.substr(0, dot);
    std::ranges::replace(prefix, '-', '_');
    prefix += '.';
    for (const auto& [key, message] : source_.Messages) {
      if (key.starts_with(prefix)) Later(Entry::kMessage, key);
    }
  }

  void StoreDestination(const std::string& name) {
    if (minimal_.Destinations.contains(name)) return;
    const auto it = source_.Destinations.find(name);
    if (it == source_.Destinations.end()) return;
    const PortableDestination& destination = it->second;
    // A refused destination is left out without an error, and nothing it refers to is queued. An
    // alias target comes back through this method and meets the same test.
    if (public_ && !PublicAccess(destination.Access)) return;
    minimal_.Destinations.emplace(name, destination);
    Later(Entry::kDestination, destination.AliasOf);
    FollowFields(destination.Parameters);
    Later(Entry::kMessage, destination.TitleKey);
    Later(Entry::kMessage, destination.NavKey);
  }

  void StorePermission(const std::string& name) {
    if (name.empty()) return;
    const auto it = source_.Permissions.find(name);
    // A permission the catalogue lacks is still recorded, without a field list, so the name the
    // document asks for is not lost. A repeated name is not skipped; the same value is written
    // again.
    OptionalList<Field> fields = it == source_.Permissions.end() ? std::nullopt : it->second;
    FollowFields(fields);
    minimal_.Permissions.insert_or_assign(name, std::move(fields));
  }

  void FollowFields(const OptionalList<Field>& fields) {
    if (!fields) return;
    for (const Field& field : *fields) Later(Entry::kType, field.Type);
  }

  Status AddOperation(const std::string& name) {
    if (minimal_.Operations.contains(name)) return Ok();
    const auto it = source_.Operations.find(name);
    // The access test belongs to the public form, but a missing operation fails in both forms and
    // with the same text.
    if (it == source_.Operations.end() || (public_ && it->second.Access != "public")) {
      return FailInvalid("public view {} references non-public operation {}", view_.ID, name);
    }
    PortableOperation operation = it->second;
    if (public_) {
      operation.Sample = json::Value();
      operation.HasSample = false;
    }
    const PortableOperation& stored =
        minimal_.Operations.emplace(name, std::move(operation)).first->second;
    AddPermission(stored.Authorization);
    AddType(stored.InputType);
    AddType(stored.Result);
    FollowFields(stored.Input);
    if (stored.Transport) {
      AddType(stored.Transport->Event);
      const auto provider = source_.Transports.find(stored.Transport->Provider);
      if (provider != source_.Transports.end()) {
        minimal_.Transports.insert_or_assign(provider->first, provider->second);
        if (provider->second.Messages) {
          for (const std::string& key : *provider->second.Messages) AddMessage(key);
        }
      }
    }
    // Splits at the first dot: orders.recent gives service orders and method recent, and a.b.c
    // would give a and b.c. An operation without a dot has no service to carry over.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return Ok();
    const std::string service_name = name.substr(0, dot);
    const std::string method_name = name.substr(dot + 1);
    const auto service = source_.Services.find(service_name);
    if (service == source_.Services.end()) return Ok();
    // Only a method the service declares is carried over.
    const auto method = service->second.Methods.find(method_name);
    if (method == service->second.Methods.end()) return Ok();
    protocol::MethodContract contract = method->second;
    contract.Doc.clear();
    contract.Examples.clear();
    contract.MCP.reset();
    // The first operation of a service creates its trimmed container, and later ones add their
    // method to it. Methods that no kept operation names stay out.
    auto kept = minimal_.Services.find(service_name);
    if (kept == minimal_.Services.end()) {
      protocol::MethodContainer trimmed{.Name = service->second.Name,
                                        .Kind = service->second.Kind,
                                        .Implementation = service->second.Implementation};
      kept = minimal_.Services.emplace(service_name, std::move(trimmed)).first;
    }
    kept->second.Methods.insert_or_assign(method_name, std::move(contract));
    return Ok();
  }

  void VisitGuard(const NameMap<std::string>& guard) {
    for (const auto& [key, value] : guard) {
      if (key.ends_with("-key")) AddMessage(value);
    }
  }

  // Stops at the first operation that is refused. A command that names no catalogue entry is
  // passed over, but its blocks are still searched, so an invoke in the "then" block of an "if" is
  // found.
  Status VisitCommands(const std::vector<PortableCommand>& commands) {
    for (const PortableCommand& command : commands) {
      if (command.Name == "invoke") {
        VORN_TRY(AddOperation(Argument(command, "operation")), "");
      } else if (command.Name == "navigate") {
        AddDestination(Argument(command, "destination"));
        AddDestination(Argument(command, "fallback-destination"));
      } else if (command.Name == "message") {
        AddMessage(Argument(command, "key"));
      }
      for (const auto& [name, block] : command.Blocks) VORN_TRY(VisitCommands(block), "");
    }
    return Ok();
  }

  // Node trees are walked with a stack of their own, in document order.
  Status VisitNodes(const PortableNodes& nodes) {
    // Lists are pushed in reverse because the stack pops from its end: for nodes a and b where a
    // has a child c, the order is a, c, b. Null entries are not pushed, so each pointer on the
    // stack can be dereferenced.
    std::vector<const PortableNode*> pending;
    const auto push = [&pending](const PortableNodes& list) {
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it != nullptr) pending.push_back(it->get());
      }
    };
    push(nodes);
    while (!pending.empty()) {
      const PortableNode& node = *pending.back();
      pending.pop_back();
      AddType(node.ValueType);
      AddComponent(node.Type);
      if (node.Presentation) AddComponent(node.Presentation->Component);
      for (const auto& [role, text] : node.Texts) AddMessage(text.Key);
      VisitGuard(node.Guard);
      for (const auto& [name, commands] : node.Events) VORN_TRY(VisitCommands(commands), "");
      for (auto slot = node.Slots.rbegin(); slot != node.Slots.rend(); ++slot) push(slot->second);
    }
    return Ok();
  }

  // Reads types from source_ because minimal_ is not complete yet: the base, field and element
  // types of the state may still wait on the work list.
  Status CheckState(const PortableState& state) const {
    const json::Value tree = PublicInitialTree(state.Initial.Tree.get());
    // A state can start from any of these three, so each is checked by itself. A sensitive state
    // with value false and fallback 1 is refused because of the fallback.
    const json::Value* starts[] = {&state.Initial.Value, &state.Initial.Fallback, &tree};
    if (state.Sensitive) {
      for (const json::Value* value : starts) {
        if (!EmptyPublicInitial(*value)) {
          return FailInvalid("sensitive renderer state {} must start empty", state.Name);
        }
      }
    }
    for (const json::Value* value : starts) {
      if (!SafePublicSecrets(source_.Types, state.Type, *value, 0)) {
        return FailInvalid("renderer state {} contains a nonempty secret", state.Name);
      }
    }
    return Ok();
  }

  // Runs once, since it moves minimal_ away. A document field that is not copied here, such as
  // Source or Syntax, keeps its default, so a new field reaches the renderer only if a line is
  // added for it.
  View Projected() {
    auto portable = std::make_shared<PortableDocument>();
    portable->Format = document_.Format;
    portable->Context = document_.Context;
    portable->Catalogs = document_.Catalogs;
    portable->States = document_.States;
    portable->Resources = document_.Resources;
    portable->Screens = document_.Screens;
    portable->Access = document_.Access;
    portable->Actions = document_.Actions;
    portable->Catalogue = std::move(minimal_);
    CompactRendererEffects(*portable);
    View projected{.GeneratedFrom = view_.GeneratedFrom,
                   .ArtifactID = view_.ArtifactID,
                   .ID = view_.ID,
                   .Kind = view_.Kind,
                   .Title = view_.Title,
                   .Document = Document{.Format = std::string(kPortableFormat),
                                        .Portable = std::move(portable),
                                        .Version = 1},
                   .Publication = view_.Publication};
    if (public_ && projected.Publication) {
      // Works on the copy held by `projected`, so the given view keeps its routes.
      std::erase_if(projected.Publication->Routes,
                    [](const PublishedRoute& route) { return !PublicAccess(route.Access); });
    }
    return projected;
  }

  const bool public_;
  const View& view_;
  const PortableDocument& document_;
  const PortableCatalogue& source_;
  PortableCatalogue minimal_;
  std::vector<std::pair<Entry, std::string>> pending_;
};

NameMap<std::vector<PortableCommand>> RendererCommandMap(
    const NameMap<std::vector<PortableCommand>>& lists) {
  NameMap<std::vector<PortableCommand>> out;
  for (const auto& [name, commands] : lists) out.emplace(name, RendererCommands(commands));
  return out;
}

}  // namespace

Expected<View> RendererProjection(const View& view) { return RendererProjectionOf(false, view); }

Expected<View> PublicProjection(const View& view) { return RendererProjectionOf(true, view); }

Expected<View> RendererProjectionOf(bool public_form, const View& view) {
  if (!view.Document.Portable) return FailInvalid("renderer projection requires portable-ui");
  return Projector(public_form, view, *view.Document.Portable).Run();
}

void CompactRendererEffects(PortableDocument& document) {
  document.Actions = RendererCommandMap(document.Actions);
  if (document.Resources) {
    for (PortableResource& resource : *document.Resources) {
      resource.Success = RendererCommands(resource.Success);
      resource.Error = RendererCommands(resource.Error);
    }
  }
  for (PortableScreen& screen : document.Screens) {
    screen.Events = RendererCommandMap(screen.Events);
    if (screen.Content) {
      // The copied screens can still point at nodes of the given view, so events are replaced on
      // the nodes MapPortableNodes hands over and not through the old pointers.
      screen.Content = MapPortableNodes(*screen.Content, [](PortableNode& node) {
        node.Events = RendererCommandMap(node.Events);
      });
    }
  }
}

std::vector<PortableCommand> RendererCommands(const std::vector<PortableCommand>& commands) {
  std::vector<PortableCommand> out;
  out.reserve(commands.size());
  for (const PortableCommand& command : commands) {
    PortableCommand copy = command;
    // A block displaces the argument of the same name even when the block is empty. An "if" with
    // arguments then, else and other and with blocks then and else keeps only other.
    for (auto& [name, block] : copy.Blocks) {
      copy.Arguments.erase(name);
      block = RendererCommands(block);
    }
    if (copy.Condition) copy.Arguments.erase("condition");
    // An empty inputs map carries nothing, so both texts stay in that case.
    if (!copy.Inputs.empty()) {
      copy.Arguments.erase("arguments");
      copy.Arguments.erase("parameters");
    }
    out.push_back(std::move(copy));
  }
  return out;
}

bool EmptyPublicInitial(const json::Value& value) { return EmptyAt(value, 0); }

json::Value PublicInitialTree(const PortableValue* tree) {
  // A "from" tree has no literal of its own, so a list of the literal 1 and a "from" item becomes
  // [1,null]. The checks in CheckState then read that null as empty.
  if (tree == nullptr || tree->Kind == "from") return json::Value();
  if (tree->Kind == "list") {
    json::Array items;
    for (const PortableValue& item : tree->Items) items.push_back(PublicInitialTree(&item));
    return json::Value(std::move(items));
  }
  if (tree->Kind == "record") {
    json::Object fields;
    for (const auto& [name, field] : tree->Fields) {
      fields.push_back(json::Member{.key = name, .value = PublicInitialTree(&field)});
    }
    return json::Value(std::move(fields));
  }
  return tree->Value;
}

bool SafePublicSecrets(const typecontract::Registry& types, std::string_view type_id,
                       const json::Value& value, int depth) {
  // Steps into a base type raise the depth just as steps into fields and items do, so a chain of
  // bases that loops ends here with false.
  if (depth > kMaxPublicSecretDepth) return false;
  static const typecontract::Type kUnknown;
  const typecontract::Type* found = types.Find(type_id);
  const typecontract::Type& type = found != nullptr ? *found : kUnknown;
  bool secret = type.NativeValidation == "password";
  for (const auto& [mode, presentation] : type.Presentations) {
    if (presentation.Component == "core.secret-field") secret = true;
  }
  // A secret type is judged by emptiness alone; its base, fields and items are not looked at.
  if (secret) return EmptyPublicInitial(value);
  if (!type.Base.empty() && !SafePublicSecrets(types, type.Base, value, depth + 1)) return false;
  if (value.is_object()) {
    static const json::Value kAbsent;
    for (const Field& field : type.Fields) {
      // An absent member is checked as null, which is empty, so {"user":"u"} passes without its
      // secret. Null has no members either, so a type that refers to itself through a field stops
      // where the value stops.
      const json::Value* member = value.Find(field.Name);
      if (!SafePublicSecrets(types, field.Type, member != nullptr ? *member : kAbsent, depth + 1)) {
        return false;
      }
    }
  }
  if (value.is_array()) {
    for (const json::Value& item : *value.IfArray()) {
      // For a list of logins each item is read at depth 1 as a login, and its password field at
      // depth 2.
      if (!SafePublicSecrets(types, type.ElementType, item, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace vorn::viewdocument
