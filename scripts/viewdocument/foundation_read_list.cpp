// The list view of a management surface: paging, search and sort over its records, the entry
// jump that opens a record or the create form from a link, and the summary group.

#include <string>
#include <utility>

#include "scripts/viewdocument/foundation_read.h"
#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// What the list view is written for, with the terms its pieces are made of.
struct ListContext {
  // Held by reference, so the surface has to outlive the context; the strings beside it are
  // copies.
  const FoundationSurface& surface;
  std::string service;
  std::string contract;
  std::string prefix;
  bool writable;
  /// The list is guarded by the "-browse" permission and loads only on request.
  bool browse;
  std::string scope;
  /// On a browse list the visible:when on the "read" access, else empty.
  std::string read_gate;
  /// On a browse list the load of the records under the "read" access, else empty.
  std::string gated_load;
};

// Works out once what the pieces below share. A list counts as browse when its permission differs
// from the contract's own read permission: for contract "article", anything other than
// "foundation.article-read" sets the flag.
ListContext MakeContext(std::string_view service, std::string_view contract,
                        std::string_view prefix, const FoundationSurface& surface) {
  ListContext out{
      .surface = surface,
      .service = std::string(service),
      .contract = std::string(contract),
      .prefix = std::string(prefix),
      .writable = !surface.ReadOnly,
      .browse = ListPermission(surface) != "foundation." + std::string(contract) + "-read",
      .scope = FoundationScopeBindings(surface),
      .read_gate = "",
      .gated_load = ""};
  // Outside browse both strings stay empty, so the pieces can append them without asking and write
  // nothing. Both refer to an access named "read", which FoundationReadList declares under this
  // same flag.
  if (out.browse) {
    out.read_gate = When("visible:when", "access.read", "true");
    // The list permission lets a user onto the screen but does not imply "read", so the load
    // itself is wrapped in the condition and no records are requested without that access.
    out.gated_load = FoundationCommand(
        "if", {{"condition", Equals("access.read", "true")},
               {"then", FoundationCommand("resource:load", {{"name", "records"}})}});
  }
  return out;
}

// Serves both as the arguments of the list request and as the parameters written back after a
// load, so a binding added here shows up in both.
std::string ListArguments(const ListContext& c) {
  return c.scope + Bind("page", "state.page") + Bind("search", "state.search") +
         Bind("orderBy", "state.orderBy") + Bind("orderDirection", "state.orderDirection");
}

std::string Navigate(std::string destination, std::string_view history, std::string arguments) {
  return FoundationCommand("navigate", {{"destination", std::move(destination)},
                                        {"history", std::string(history)},
                                        {"arguments", std::move(arguments)}});
}

// These bindings have to fit the type FoundationReadList gives the "entry" state: the id alone on
// a read-only surface, the id with action and draft on a writable one.
std::string EntryBindings(const ListContext& c) {
  std::string out = Bind("id", "context.aiId");
  if (c.writable) out += Bind("action", "context.aiAction") + Bind("draft", "context.aiDraft");
  return out;
}

// A list that is not browse reloads when its arguments change. A browse list is "manual", so any
// piece that changes the page, search or sort has to append c.gated_load itself, or the old
// records stay on screen.
std::string RecordsResource(const ListContext& c) {
  std::string reset = ListArguments(c);
  // After a successful load the link's action and draft are overwritten in the parameters; left
  // there, a "create" could open the form again on a later entry.
  if (c.writable) reset += Value("aiAction", "none") + Value("aiDraft", "{}");
  return FoundationCommand("resource:add",
                           {{"name", "records"},
                            {"from", c.service + ".list"},
                            {"load", c.browse ? "manual" : "on-arguments"},
                            {"concurrency", "latest"},
                            {"debounce", "250ms"},
                            {"cache", "none"},
                            {"empty-from", "items"},
                            {"arguments", ListArguments(c)},
                            {"success", FoundationCommand("navigation:replace-parameters",
                                                          {{"arguments", std::move(reset)}})}});
}

// Decides where entering the list leads. On a writable surface the action "create" together with
// create access opens the form, even if an id is present. Otherwise an id opens the details, and
// with neither the user stays on the list.
std::string EntryJump(const ListContext& c) {
  std::string details_arguments = c.scope + Bind("id", "state.entry.id");
  // The action travels on to the details screen, while the draft goes to the create form alone.
  if (c.writable) details_arguments += Bind("aiAction", "state.entry.action");
  const std::string details = FoundationCommand(
      "if", {{"condition", FoundationCommand("present", {{"from", "state.entry.id"}})},
             {"then", Navigate("foundation." + c.contract + "-details", "replace",
                               std::move(details_arguments))}});
  // A read-only surface declares no "create" access and has no action in its entry record, so the
  // details jump is the whole choice. The gated load follows the condition instead of sitting in a
  // branch, so it does not depend on the jump.
  if (!c.writable) return details + c.gated_load;
  const std::string create = FoundationCommand(
      "all",
      {{"condition", Equals("state.entry.action", "create") + Equals("access.create", "true")}});
  return FoundationCommand("if",
                           {{"condition", create},
                            {"then", Navigate("foundation." + c.contract + "-create", "replace",
                                              c.scope + Bind("aiDraft", "state.entry.draft"))},
                            {"else", details}}) +
         c.gated_load;
}

// The search, sort and direction fields: each puts the page back to 1 when it changes.
std::string EditField(const ListContext& c, std::string_view state, std::string_view key) {
  const std::string s(state);
  // The page is reset before the load, so a browse list asks for page 1 of the new result. Staying
  // on page 7 after a narrower search could ask for a page that no longer exists.
  return FoundationCommand(
      "field:add",
      {{"id", s},
       {"from", "state." + s},
       {"mode", "edit"},
       {"body",
        Text("label", key) + c.read_gate +
            FoundationCommand("on:change", {{"body", SetValue("page", "1") + c.gated_load}})}});
}

// Builds one masked display field per list field and puts them all in the item slot; a surface
// without list fields gets an empty slot. Activating a record pushes its details, so going back
// returns to the list.
std::string Records(const ListContext& c) {
  const FoundationSurface& surface = c.surface;
  std::string item;
  for (const FoundationField& field : surface.List) {
    item += FoundationMaskedField("field-" + field.Name, "item." + field.Name, "display",
                                  c.prefix + "." + field.ModelName, surface, field, {});
  }
  // Calling front() on an empty vector is undefined, so a surface without list fields is labelled
  // by the record id.
  const std::string label = surface.List.empty() ? "id" : surface.List.front().Name;
  const std::string body =
      c.read_gate + Text("label", c.prefix + ".heading") +
      FoundationCommand("prop:set", {{"name", "keyField"}, {"value", "id"}}) +
      FoundationCommand("prop:set", {{"name", "primaryLabelField"}, {"value", label}}) +
      FoundationCommand(
          "bind:add",
          {{"property", "items"}, {"from", "resource.records.data.items"}, {"fallback", "empty"}}) +
      When("enabled:when", "resource.records.stale", "false") +
      FoundationCommand("slot:set", {{"name", "item"}, {"body", std::move(item)}}) +
      FoundationCommand("on:activate",
                        {{"body", Navigate("foundation." + c.contract + "-details", "push",
                                           c.scope + Bind("id", "event.item.id"))}});
  return Component("records", "core.collection", body);
}

// The text needs a finished, current answer with no items. Testing the items alone could announce
// an empty list while a request is still pending or the data is stale.
std::string EmptyText(const ListContext& c) {
  std::string all =
      Equals("resource.records.available", "true") + Equals("resource.records.pending", "false") +
      Equals("resource.records.stale", "false") + Equals("resource.records.data.items", "[]");
  // The other pieces prepend c.read_gate, but this one already has its own visible:when, so the
  // read condition joins that list.
  if (c.browse) all += Equals("access.read", "true");
  return Component(
      "recordsEmpty", "core.text",
      Text("content", "foundation.empty") +
          FoundationCommand("visible:when",
                            {{"condition", FoundationCommand("all", {{"condition", all}})}}));
}

// The two-way binding writes the chosen page into state.page, which is also a request argument.
// Until an answer supplies a page count, 1 is used.
std::string Pagination(const ListContext& c) {
  std::string body =
      c.read_gate + Text("label", "foundation.pages") +
      FoundationCommand("bind:add",
                        {{"property", "value"}, {"from", "state.page"}, {"mode", "two-way"}}) +
      FoundationCommand("bind:add", {{"property", "pages"},
                                     {"from", "resource.records.data.pages"},
                                     {"fallback-value", "1"}}) +
      When("enabled:when", "resource.records.stale", "false");
  // Needed on a browse list alone, because its manual resource does not react to the changed page.
  if (c.browse) body += FoundationCommand("on:change", {{"body", c.gated_load}});
  return Component("pages", "core.pagination", body);
}

// The order of the appends is the order of the components in the body. The create button carries
// no read gate: it depends on the "create" access, which is declared for writable surfaces.
std::string ListContent(const ListContext& c, const std::string& summary_group) {
  std::string out = FoundationParentLink(c.surface) + summary_group;
  if (c.writable) {
    out += Component(
        "create", "core.action",
        Text("label", "core.action.create") + When("visible:when", "access.create", "true") +
            FoundationCommand(
                "on:activate",
                {{"body", Navigate("foundation." + c.contract + "-create", "push", c.scope)}}));
  }
  out += EditField(c, "search", "foundation.search");
  out += EditField(c, "orderBy", "foundation.sort");
  out += EditField(c, "orderDirection", "foundation.direction");
  out += Component(
      "foundation-status", "core.resource-state",
      c.read_gate + FoundationCommand("prop:set", {{"name", "resource"}, {"value", "records"}}));
  out += Records(c);
  out += EmptyText(c);
  out += Pagination(c);
  return out;
}

std::string State(std::string_view name, std::string type, std::string from) {
  return FoundationCommand(
      "state:add",
      {{"name", std::string(name)}, {"type", std::move(type)}, {"initial-from", std::move(from)}});
}

}  // namespace

// Declares the names first and builds the screen from them last. The helpers refer to states,
// accesses and the "records" resource by plain strings, so renaming one here means changing the
// helpers as well.
std::string FoundationReadList(std::string_view service, std::string_view contract,
                               std::string_view prefix, const FoundationSurface& surface) {
  const ListContext c = MakeContext(service, contract, prefix, surface);
  const FoundationSummaryViewTexts summary =
      FoundationSummaryView(service, contract, prefix, surface);
  std::string body = FoundationCommand("catalog:use", {{"id", "core"}}) +
                     FoundationCommand("catalog:use", {{"id", "foundation"}});
  if (surface.BlockEditor) {
    body += FoundationCommand("catalog:use", {{"id", surface.BlockEditor->Catalogue}});
  }
  body += MediaCatalogue(surface.Media);
  body += FoundationCommand("context:use", {{"destination", "foundation." + c.contract + "-list"}});
  body += FoundationCommand("access:require", {{"permission", ListPermission(surface)}});
  body += FoundationFieldAccess(false, surface);
  // c.read_gate and c.gated_load test "access.read", so the access is declared exactly when those
  // two are filled.
  if (c.browse) {
    body += FoundationCommand(
        "access:use", {{"name", "read"}, {"permission", "foundation." + c.contract + "-read"}});
  }
  // The link's values are copied into a state of their own, from which EntryJump reads. For
  // contract "article" the type is "foundation.article-entry" if writable, else the shared
  // "foundation.entry".
  body += FoundationCommand(
      "state:add",
      {{"name", "entry"},
       {"type", c.writable ? "foundation." + c.contract + "-entry" : "foundation.entry"},
       {"initial", FoundationCommand("record", {{"fields", EntryBindings(c)}})}});
  // Starting these four from the context lets a link open the list at a given page, search or
  // sort.
  body += State("search", "short_text", "context.search");
  body += State("page", "quantity", "context.page");
  body += State("orderBy", "foundation." + c.contract + "-sort", "context.orderBy");
  body += State("orderDirection", "foundation.direction", "context.orderDirection");
  body += RecordsResource(c);
  body += summary.Declarations;
  // Both EntryJump and the create button test "access.create", and both do so under this same
  // writable condition.
  if (c.writable) {
    body += FoundationCommand("access:use",
                              {{"name", "create"}, {"permission", CreatePermission(surface)}});
  }
  const std::string screen =
      FoundationCommand("on:enter", {{"body", EntryJump(c)}}) +
      Text("title", c.prefix + ".heading") +
      FoundationCommand("content:set", {{"body", ListContent(c, summary.Group)}});
  body += FoundationCommand("screen:add", {{"id", "list"}, {"body", screen}});
  return FoundationCommand("view:add", {{"id", "foundation-" + c.contract + "-list"},
                                        {"format", "portable-ui/1.0"},
                                        {"body", std::move(body)}});
}

}  // namespace vorn::viewdocument
