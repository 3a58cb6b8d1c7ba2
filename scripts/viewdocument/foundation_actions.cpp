// The create view of a writable surface, the edit and delete actions of its details screen with
// the delete confirmation, and the entry commands that open the edit form or the delete dialog
// a link asked for.

#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// The finished body text is nested as the value of the handler's body option, so build it
// completely before passing it in.
std::string Activate(std::string body) {
  return FoundationCommand("on:activate", {{"body", std::move(body)}});
}

// The id is fixed to the one FoundationMutableDetails gives its core.dialog component. Renaming
// the dialog means changing both places, or the open and close commands name a component that is
// not there.
std::string Dialog(std::string_view command) {
  return FoundationCommand(command, {{"id", "deleteDialog"}});
}

// The guard shared by the edit and delete actions: shown with write access, usable once the
// record is there.
std::string WriteGuard() {
  // The two conditions act differently: without write access the action is hidden, while a record
  // that is not yet available leaves it visible but disabled.
  return When("visible:when", "access.write", "true") +
         When("enabled:when", "resource.record.available", "true");
}

// The details field the delete dialog names the record by, or null.
const FoundationField* NameField(std::span<const FoundationField> details,
                                 const FoundationSurface& surface) {
  // The returned pointer points into the caller's span, so it is valid only while that storage
  // lives. The first field with the name wins.
  const auto find = [&](std::string_view name) -> const FoundationField* {
    for (const FoundationField& field : details) {
      if (field.Name == name) return &field;
    }
    return nullptr;
  };
  // A LabelField that is not among the details does not end the search. With LabelField "title",
  // details id and name, and a List that begins with name, the result is the name field.
  if (!surface.LabelField.empty()) {
    if (const FoundationField* field = find(surface.LabelField)) return field;
  }
  // front() on an empty vector is undefined, so this test must stay ahead of it. The first List
  // field also has to be among the details, otherwise the result is null.
  if (surface.List.empty()) return nullptr;
  return find(surface.List.front().Name);
}

// Whether the link asked for `action` and the user may write.
std::string Asked(std::string_view action) {
  // Both tests must hold, so a link that asks for an action does nothing for a user without write
  // access.
  return FoundationCommand("all", {{"condition", Equals("context.aiAction", action) +
                                                     Equals("access.write", "true")}});
}

}  // namespace

std::string FoundationViewCatalogues(const FoundationSurface& surface, bool lookups) {
  std::string out = FoundationCommand("catalog:use", {{"id", "core"}}) +
                    FoundationCommand("catalog:use", {{"id", "foundation"}});
  // Catalogues are emitted in a fixed order: core, foundation, block editor, media, lookups. The
  // block editor needs a test because its catalogue is read from an optional; MediaCatalogue
  // handles a missing provider itself and returns empty text.
  if (surface.BlockEditor) {
    out += FoundationCommand("catalog:use", {{"id", surface.BlockEditor->Catalogue}});
  }
  out += MediaCatalogue(surface.Media);
  if (lookups) out += FoundationLookupCatalogues(surface);
  return out;
}

std::string FoundationCreateSource(std::string_view service, std::string_view contract,
                                   std::string_view prefix, const FoundationSurface& surface) {
  const std::string c(contract);
  std::string body = FoundationViewCatalogues(surface, true);
  // The destination joins its parts with a dot and the view id further down with a dash. Contract
  // "orders" gives foundation.orders-create here and foundation-orders-create there.
  body += FoundationCommand("context:use", {{"destination", "foundation." + c + "-create"}});
  // The create permission is required for the view as a whole, while the record permission is only
  // declared under the name "read". For a field-masked "orders" surface that writes no credentials
  // these are foundation.orders-write and foundation.orders-record-read.
  body += FoundationCommand("access:require", {{"permission", CreatePermission(surface)}});
  body += FoundationCommand("access:use",
                            {{"name", "read"}, {"permission", RecordPermission(surface)}});
  // The true argument asks for the create form of the state: the record context is declared, but
  // no resource for a record that does not exist yet.
  body += MediaRecordState(surface.Media, true, surface);
  body += FoundationWriterState(contract, true, surface);
  const std::string starting =
      Component("starting", "core.text", Text("content", "core.status.loading"));
  // The start screen holds no form. It shows the loading text, and its enter handler runs the
  // commands that open the writer.
  body += FoundationCommand(
      "screen:add",
      {{"id", "start"},
       {"body", FoundationCommand("on:enter", {{"body", FoundationOpenWriter(true, surface)}}) +
                    FoundationCommand("content:set", {{"body", starting}})}});
  // The argument order here is contract, prefix, service, unlike this function's own service,
  // contract, prefix. All three are string views, so a swap would compile without complaint.
  body += FoundationWriterScreens(contract, prefix, service, true, surface);
  return FoundationCommand("view:add", {{"id", "foundation-" + c + "-create"},
                                        {"format", "portable-ui/1.0"},
                                        {"body", std::move(body)}});
}

// Returns three sibling components: the edit action, the delete action and the dialog. The delete
// action only opens the dialog; the service call belongs to the dialog's confirm action, so
// nothing is deleted on the first click.
std::string FoundationMutableDetails(std::string_view service, std::string_view contract,
                                     std::string_view prefix,
                                     std::span<const FoundationField> details_fields,
                                     const FoundationSurface& surface) {
  const std::string remove = "core.action.remove";
  // The view that includes this text must define an action named openEdit. FoundationDetailsEntry
  // uses the same name, so a link and a click take the same path.
  const std::string edit =
      Component("edit", "core.action",
                Text("label", "core.action.edit") + WriteGuard() +
                    Activate(FoundationCommand("action:use", {{"name", "openEdit"}})));
  const std::string open =
      Component("delete", "core.action",
                Text("label", remove) + WriteGuard() + Activate(Dialog("dialog:open")));

  std::string content = Component("deleteDescription", "core.text",
                                  Text("content", "foundation.confirm_delete"));
  // The value is read through the field's Name and its label through its ModelName. Without a name
  // field the dialog simply leaves this line out.
  if (const FoundationField* name = NameField(details_fields, surface)) {
    content += FoundationFieldCommand("deleteName", "resource.record.data." + name->Name,
                                      "display", std::string(prefix) + "." + name->ModelName);
  }
  // The id is added unconditionally, so the dialog still identifies the record when no name field
  // was found.
  content += FoundationCommand("field:add",
                               {{"id", "deleteId"}, {"from", "context.id"}, {"mode", "display"}});

  // The scope is used twice, for the delete call and for the return to the list. For a top-level
  // surface it is empty, so the call then carries only the id and the list opens without
  // arguments.
  const std::string scope = FoundationScopeBindings(surface);
  // The request name "delete" is what the request.delete.pending bindings below read, so the two
  // must change together. Closing and navigating both sit under success, and replacing the history
  // entry keeps the deleted record's page from being the one Back returns to.
  const std::string request = FoundationCommand(
      "invoke",
      {{"operation", std::string(service) + ".delete"},
       {"request", "delete"},
       {"concurrency", "single"},
       {"arguments", scope + Bind("id", "context.id")},
       {"success",
        Dialog("dialog:close") +
            FoundationCommand("navigate",
                              {{"destination", "foundation." + std::string(contract) + "-list"},
                               {"history", "replace"},
                               {"arguments", scope}})}});
  // While the request is pending, confirm is shown as busy and cancel is disabled, so the dialog
  // cannot be cancelled halfway through a delete.
  const std::string actions =
      Component("confirmDelete", "core.action",
                Text("label", remove) +
                    FoundationCommand("prop:set", {{"name", "emphasis"}, {"value", "danger"}}) +
                    FoundationCommand("bind:add",
                                      {{"property", "busy"}, {"from", "request.delete.pending"}}) +
                    Activate(request)) +
      Component("cancelDelete", "core.action",
                Text("label", "core.action.cancel") +
                    When("enabled:when", "request.delete.pending", "false") +
                    Activate(Dialog("dialog:close")));
  const std::string dialog =
      Component("deleteDialog", "core.dialog",
                Text("title", remove) + FoundationCommand("content:set", {{"body", content}}) +
                    FoundationCommand("slot:set", {{"name", "actions"}, {"body", actions}}));
  return edit + open + dialog;
}

std::string FoundationDetailsEntry(const FoundationSurface& surface) {
  // Setting aiAction to "none" before acting means the same parameters do not ask for the edit
  // form or dialog again. Scope, id and sample are passed along because the parameters are
  // replaced.
  const std::string reset = FoundationCommand(
      "navigation:replace-parameters",
      {{"arguments", FoundationScopeBindings(surface) + Bind("id", "context.id") +
                         Bind("sample", "context.sample") + Value("aiAction", "none")}});
  const std::string remove = FoundationCommand(
      "if", {{"condition", Asked("delete")}, {"then", reset + Dialog("dialog:open")}});
  // Edit is tested first and delete only in its else branch, so at most one of them runs. For
  // another value, such as "view", neither branch runs and the parameters stay as they were.
  return FoundationCommand(
      "if", {{"condition", Asked("edit")},
             {"then", reset + FoundationCommand("action:use", {{"name", "openEdit"}})},
             {"else", remove}});
}

}  // namespace vorn::viewdocument
