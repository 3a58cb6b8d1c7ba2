// The details view of a management surface: one record's readable fields, the links to its
// child lists and, on a writable surface, the writer screens and record actions.

#include <set>
#include <string>
#include <utility>

#include "scripts/viewdocument/foundation_read.h"
#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// Shows each name once, in the order given. FoundationReadableFields can deliver a field from both
// List and Persist, and a second copy would repeat the component id "field-" plus the name. The
// set holds views into the names of `fields`, which outlive the call.
std::string DetailsFields(std::string_view prefix, std::span<const FoundationField> fields,
                          const FoundationSurface& surface) {
  std::string out;
  std::set<std::string_view> seen;
  for (const FoundationField& field : fields) {
    if (!seen.insert(field.Name).second) continue;
    const std::string key = std::string(prefix) + "." + field.ModelName;
    // A media field becomes a preview only when the surface names a media provider. Without one it
    // is shown like other fields.
    if (surface.Media && IsMedia(field)) {
      out += MediaPreview(*surface.Media, key, surface, field);
      continue;
    }
    // The path reads from the resource called "record", which FoundationReadDetails declares.
    // Renaming that resource breaks these bindings.
    out += FoundationMaskedField("field-" + field.Name, "resource.record.data." + field.Name,
                                 "display", key, surface, field, {});
  }
  return out;
}

}  // namespace

Expected<std::string> FoundationReadDetails(std::string_view service, std::string_view contract,
                                            std::string_view prefix,
                                            std::span<const FoundationField> fields,
                                            const FoundationSurface& surface) {
  // Fetched first, so an error returns before any text is built. The result is used in two places:
  // its accesses go into the view's declarations and its actions to the end of the content.
  VORN_ASSIGN_OR_RETURN(const FoundationChildLinkTexts children, FoundationChildLinks(surface), "");
  const std::string c(contract);
  const std::string s(service);
  const bool writable = !surface.ReadOnly;
  std::string body = FoundationCommand("catalog:use", {{"id", "core"}}) +
                     FoundationCommand("catalog:use", {{"id", "foundation"}});
  if (surface.BlockEditor) {
    body += FoundationCommand("catalog:use", {{"id", surface.BlockEditor->Catalogue}});
  }
  body += MediaCatalogue(surface.Media);
  body += FoundationLookupCatalogues(surface);
  body += FoundationCommand("context:use", {{"destination", "foundation." + c + "-details"}});
  // The same permission as on the details destination in ReadCatalogue.
  body += FoundationCommand("access:require", {{"permission", RecordPermission(surface)}});
  body += FoundationFieldAccess(false, surface);
  body += MediaRecordState(surface.Media, false, surface);
  body += children.Accesses;
  // The record is loaded on entry and is not cached. Its id comes from the destination's "id"
  // parameter by way of the context, next to the scope bindings.
  std::vector<Option> record = {
      {"name", "record"},
      {"from", s + ".read"},
      {"load", "on-enter"},
      {"concurrency", "latest"},
      {"cache", "none"},
      {"arguments", FoundationScopeBindings(surface) + Bind("id", "context.id")}};
  // Added before the resource is written out, since the options are turned into text by the next
  // call.
  if (writable) record.push_back({"success", FoundationDetailsEntry(surface)});
  body += FoundationCommand("resource:add", record);
  // Declares the write access, the writer's state and the openEdit action. A read-only surface
  // gets none of them, nor the writer screens added at the end.
  if (writable) {
    body += FoundationCommand("access:use",
                              {{"name", "write"}, {"permission", "foundation." + c + "-write"}});
    body += FoundationWriterState(contract, false, surface);
    body += FoundationCommand(
        "action:define", {{"name", "openEdit"}, {"body", FoundationOpenWriter(false, surface)}});
  }
  // The status of the record resource comes first, then the fields, then the back action, which
  // names the list as its fallback destination. Record actions and child links follow below.
  std::string content =
      Component("foundation-status", "core.resource-state",
                FoundationCommand("prop:set", {{"name", "resource"}, {"value", "record"}})) +
      DetailsFields(prefix, fields, surface) +
      Component(
          "back", "core.action",
          Text("label", "core.action.back") +
              FoundationCommand(
                  "on:activate",
                  {{"body", FoundationCommand("navigate", {{"back", "true"},
                                                           {"fallback-destination",
                                                            "foundation." + c + "-list"}})}}));
  if (writable) content += FoundationMutableDetails(service, contract, prefix, fields, surface);
  content += children.Actions;
  body += FoundationCommand(
      "screen:add",
      {{"id", "details"},
       {"body", Text("title", std::string(prefix) + ".heading") +
                    FoundationCommand("content:set", {{"body", std::move(content)}})}});
  if (writable) body += FoundationWriterScreens(contract, prefix, service, false, surface);
  // The id has to equal the view named by the details destination: "foundation-order-details" for
  // the contract "order".
  return FoundationCommand("view:add", {{"id", "foundation-" + c + "-details"},
                                        {"format", "portable-ui/1.0"},
                                        {"body", std::move(body)}});
}

}  // namespace vorn::viewdocument
