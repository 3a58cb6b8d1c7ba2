// Resolution of a whole portable document: the document-level checks in their order, each
// screen's node resolution, the command lists, and last the execution checks.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/typecontract/dynamic_value.h"
#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/portable_resolve.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::viewdocument {
namespace {

// The limit is inclusive: ResolvePortable compares with `>`, so 100 screens pass and 101 are
// refused.
constexpr std::size_t kMaxPortableScreens = 100;

// A state name: a lower-case ASCII letter, then ASCII letters and digits.
bool IsStateName(std::string_view name) {
  // The empty test comes first because front() on an empty view is undefined. For a one-letter
  // name such as "a", substr(1) is empty and the loop below has nothing to refuse.
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  for (const char c : name.substr(1)) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (c < '0' || c > '9')) return false;
  }
  return true;
}

// A default binding is a literal too: with neither tree nor path, its null value is what the state
// checks look at.
bool IsLiteral(const PortableBinding& binding) { return !binding.Tree && binding.From.empty(); }

// Whether the literal `value` has the shape of `type` (numbers as doubles, as the catalogue's
// values are read).
bool Represents(const typecontract::Registry& types, std::string_view type,
                const json::Value& value) {
  // A value that cannot be converted counts as not represented. The conversion's own error is
  // dropped, and the caller reports one that names the state.
  Expected<typecontract::Dynamic> dynamic =
      typecontract::Dynamic::FromJson(value, typecontract::Dynamic::JsonNumbers::kFloat64);
  return dynamic && types.Representation(type, *dynamic);
}

Status ResolveStates(PortableResolutionPass& pass) {
  const PortableDocument& document = pass.Document;
  if (!document.States) return Ok();
  const typecontract::Registry& types = document.Catalogue->Types;
  for (const PortableState& state : *document.States) {
    // The table holds just the states accepted so far, so of two states named "a" the second is
    // the one refused, with the same message as a malformed name.
    if (!IsStateName(state.Name) || pass.Tables.States.contains(state.Name)) {
      return FailInvalid("invalid state {}", state.Name);
    }
    if (types.Find(state.Type) == nullptr) return FailInvalid("unknown state type {}", state.Type);
    if (!state.Persist.empty() && SecretContractType(types, state.Type)) {
      return FailInvalid("secret state {} cannot be persisted", state.Name);
    }
    const PortableBinding& initial = state.Initial;
    // Only a literal has a value to compare with the type at this point; a tree or a source path
    // passes this step unchecked.
    if (IsLiteral(initial) && !Represents(types, state.Type, initial.Value)) {
      return FailInvalid("invalid initial representation for {}", state.Name);
    }
    // A path or tree is refused even if it would yield empty text. A literal 1 for an integer
    // state passes the shape check above and is refused here.
    if (state.Sensitive && !(IsLiteral(initial) && initial.Value.IfString() == "")) {
      return FailInvalid("sensitive state requires empty initializer");
    }
    pass.Tables.States.emplace(state.Name, state.Type);
  }
  return Ok();
}

Status ResolveResources(PortableResolutionPass& pass) {
  const PortableDocument& document = pass.Document;
  if (!document.Resources) return Ok();
  for (const PortableResource& resource : *document.Resources) {
    const auto operation = document.Catalogue->Operations.find(resource.Operation);
    // The end test must stay first, since the Kind test dereferences the iterator.
    if (operation == document.Catalogue->Operations.end() || operation->second.Kind != "read" ||
        pass.Tables.Resources.contains(resource.Name)) {
      return FailInvalid("invalid resource {}", resource.Name);
    }
    // Records the operation's result type, which is the type that `resource.<name>.data` paths
    // resolve to.
    pass.Tables.Resources.emplace(resource.Name, operation->second.Result);
  }
  return Ok();
}

Status ResolveCommandLists(PortableResolutionPass& pass) {
  const PortableDocument& document = pass.Document;
  for (const PortableScreen& screen : document.Screens) {
    for (const auto& [event, commands] : screen.Events) {
      // A new object for each list, so that what one event's commands record does not carry over
      // to the next event.
      PortableActionsInUse in_use;
      VORN_TRY(ResolvePortableCommands(pass, commands, in_use), "");
    }
    if (!screen.Content) continue;
    for (const std::shared_ptr<PortableNode>& node : *screen.Content) {
      if (node) VORN_TRY(ResolvePortableNodeCommands(pass, *node), "");
    }
  }
  if (!document.Resources) return Ok();
  for (const PortableResource& resource : *document.Resources) {
    // The loop goes over pointers because an initializer list of the vectors themselves would copy
    // them.
    for (const std::vector<PortableCommand>* commands : {&resource.Success, &resource.Error}) {
      PortableActionsInUse in_use;
      VORN_TRY(ResolvePortableCommands(pass, *commands, in_use), "");
    }
  }
  return Ok();
}

}  // namespace

Status ResolvePortable(PortableDocument& document, PortableCatalogueCheck check) {
  if (document.Format != kPortableFormat || document.Screens.empty() ||
      document.Screens.size() > kMaxPortableScreens) {
    return FailInvalid("invalid portable document");
  }
  // This comes before the reference below is taken, because the check can write a contract set id
  // into the document's catalogue.
  if (check == PortableCatalogueCheck::kRun) VORN_TRY(document.Catalogue.Check(), "");
  const PortableCatalogue& catalogue = *document.Catalogue;
  if (document.Catalogs) {
    for (const std::string& used : *document.Catalogs) {
      // When the catalogue has no catalog list at all, any name the document uses is unknown.
      const bool known = catalogue.Catalogs && std::ranges::find(*catalogue.Catalogs, used) !=
                                                   catalogue.Catalogs->end();
      if (!known) return FailInvalid("unknown catalog {}", used);
    }
  }
  // The context is mandatory: an empty one is looked up like any other name.
  const auto context = catalogue.Destinations.find(document.Context);
  if (context == catalogue.Destinations.end()) {
    return FailInvalid("unknown destination {}", document.Context);
  }

  PortableResolutionPass pass(document);
  // Paths beginning with `context.` are typed from this entry, so it is filled before anything is
  // resolved.
  pass.Tables.Context = context->second;
  VORN_TRY(ResolveStates(pass), "");
  VORN_TRY(ResolveResources(pass), "");
  for (PortableScreen& screen : document.Screens) VORN_TRY(ResolvePortableScreen(pass, screen), "");
  // Checked after the loop over all screens, so an anchor may name a node that a later screen
  // declares.
  for (const std::string& target : pass.Tables.AnchorTargets) {
    if (!pass.Tables.NodeIDs.contains(target)) {
      return FailInvalid("unknown local anchor target {}", target);
    }
  }
  if (document.Access) {
    for (const PortableAccess& access : *document.Access) {
      if (!catalogue.Permissions.contains(access.Permission)) {
        return FailInvalid("unknown permission {}", access.Permission);
      }
    }
  }
  VORN_TRY(ResolveCommandLists(pass), "");
  // Runs last, on a document whose nodes and commands have already been resolved, and reuses the
  // pass's path resolver.
  return CheckPortableExecution(document, pass.Resolve);
}

}  // namespace vorn::viewdocument
