// The read side of a management surface: the catalogue fragment that declares its row, page and
// sort types, permissions, destinations, service and labels, and the map of its views.

#include "scripts/viewdocument/foundation_read.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// Takes its text by value, so the caller's string stays as it was. Each occurrence is replaced:
// "order-items" with '-' and '_' gives "order_items".
std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// Optional fields do not go through here. Their callers write the `add` command out and leave the
// "required" option off.
std::string RequiredField(std::string_view name, std::string type) {
  return FoundationCommand(
      "add", {{"name", std::string(name)}, {"type", std::move(type)}, {"required", "true"}});
}

// Takes the name without its catalogue: the permission declared as "order-read" is referred to
// elsewhere as "foundation.order-read".
std::string Permission(std::string name) {
  return FoundationCommand("permission:define", {{"name", std::move(name)}});
}

// The parameters and defaults of one destination.
struct Parameters {
  // The `add` commands joined into one text. A parameter added here in DestinationParameters also
  // gets an entry in `defaults`, so a change to one needs the matching change to the other.
  std::string fields;
  // The Value entries, joined in the same order as `fields`.
  std::string defaults;
};

// The list and details parameters with the scope, time zone and entry extensions.
std::pair<Parameters, Parameters> DestinationParameters(const std::string& c,
                                                        const FoundationSurface& surface) {
  // The empty default of orderBy is a legal value only because ReadCatalogue puts an entry with
  // the value "" into the sort enum. Likewise aiId can default to null because its field is
  // nullable.
  Parameters list{
      .fields = RequiredField("page", "quantity") + RequiredField("search", "short_text") +
                RequiredField("orderBy", "foundation." + c + "-sort") +
                RequiredField("orderDirection", "foundation.direction") +
                FoundationCommand("add", {{"name", "sample"}, {"type", "bool"}}) +
                FoundationCommand("add", {{"name", "aiId"}, {"type", "id"}, {"nullable", "true"}}),
      .defaults = Value("page", "1") + Value("search", "") + Value("orderBy", "") +
                  Value("orderDirection", "desc") + Value("sample", "false") +
                  Value("aiId", "null")};
  Parameters details{
      .fields = RequiredField("id", "id") +
                FoundationCommand("add", {{"name", "sample"}, {"type", "bool"}}),
      .defaults = Value("id", "11111111-1111-1111-1111-111111111111") + Value("sample", "false")};
  // Both destinations take the scope parameters, fields and defaults from the same surface, so the
  // two texts stay in step.
  for (Parameters* p : {&list, &details}) {
    p->fields += FoundationScopeFields(surface);
    p->defaults += FoundationScopeDefaults(surface);
  }
  // Only a series summary brings in the time zone, and only on the list. A surface that has
  // nothing but count summaries gets no such parameter.
  if (!SummaryDefinitions(surface, "series").empty()) {
    list.fields += FoundationCommand("add", {{"name", "summaryTimeZone"}, {"type", "short_text"}});
    list.defaults += Value("summaryTimeZone", "UTC");
  }
  // A read-only surface has no entry parameters at all. On a writable one both destinations take
  // aiAction, but the draft goes to the list alone.
  if (!surface.ReadOnly) {
    for (Parameters* p : {&list, &details}) {
      p->fields += RequiredField("aiAction", "foundation.entry-action");
      p->defaults += Value("aiAction", "none");
    }
    list.fields += RequiredField("aiDraft", FoundationEntryDraftType(surface));
    list.defaults += Value("aiDraft", "{}");
  }
  // The moves matter because named locals placed in a braced pair would otherwise be copied.
  return {std::move(list), std::move(details)};
}

// Builds both names from contract and kind: "order" and "list" give the destination "order-list"
// and the view "foundation-order-list". The view part has to equal the id under which the view
// itself is declared, as FoundationReadDetails does for "details".
std::string Destination(const std::string& c, std::string_view kind, std::string path,
                        std::string permission, Parameters parameters) {
  const std::string name = c + "-" + std::string(kind);
  return FoundationCommand("destination:define", {{"name", name},
                                                  {"view", "foundation-" + name},
                                                  {"path", std::move(path)},
                                                  {"access", "authenticated"},
                                                  {"permission", std::move(permission)},
                                                  {"parameters", std::move(parameters.fields)},
                                                  {"defaults", std::move(parameters.defaults)}});
}

// Types are declared under their bare name and referred to with the catalogue id in front: for the
// contract "order" the row is added as "order-row" and the list type names it as
// "foundation.order-row". Renaming one therefore means changing both spellings, here and in
// ReadService.
std::string ReadCatalogue(const std::string& c, const std::string& prefix,
                          std::span<const FoundationField> readable,
                          const FoundationSurface& surface) {
  std::string body = FoundationCommand(
      "type:object:add", {{"name", c + "-row"}, {"fields", FoundationFieldsDeclaration(readable)}});
  body += FoundationSummaryCatalogue(c, surface);
  body += FoundationScopedCatalogue(c, surface);
  body += FoundationCommand("type:list:add",
                            {{"name", c + "-rows"}, {"element-type", "foundation." + c + "-row"}});
  body += FoundationCommand(
      "type:object:add",
      {{"name", c + "-page"},
       {"fields", RequiredField("items", "foundation." + c + "-rows") +
                      RequiredField("hasNext", "bool") + RequiredField("page", "quantity") +
                      RequiredField("pages", "quantity")}});
  // The empty value comes first and stands for the default sort. It is present even when the
  // surface lists no fields, so the enum always has a value.
  std::string values =
      FoundationCommand("add", {{"value", ""}, {"label-key", "foundation.default_sort"}});
  // The value is the field's Name but the label key uses its ModelName, because
  // FoundationFieldMessage builds its message keys from ModelName.
  for (const FoundationField& field : surface.List) {
    values += FoundationCommand(
        "add", {{"value", field.Name}, {"label-key", prefix + "." + field.ModelName}});
  }
  body += FoundationCommand("type:enum:add", {{"name", c + "-sort"},
                                              {"invalid-message-key", "core.error.validation"},
                                              {"values", std::move(values)}});
  const std::string read = "foundation." + c + "-read";
  body += Permission(c + "-read");
  // The extra permission is declared only when the list is guarded by something other than plain
  // read. Otherwise "-read" is already declared above and serves for both.
  if (ListPermission(surface) != read) body += Permission(c + "-browse");
  for (const FoundationFieldPermission& permission : FieldPermissions(surface)) {
    body += Permission(permission.Name);
  }
  // The same test for single records: no "-record-read" is declared when the record permission is
  // the read permission.
  if (RecordPermission(surface) != read) body += Permission(c + "-record-read");
  if (!surface.ReadOnly) body += FoundationMutableCatalogue(c, prefix, surface);
  auto [list, details] = DestinationParameters(c, surface);
  body += Destination(c, "list", surface.Path, ListPermission(surface), std::move(list));
  // The details path is the list path plus an id segment, so "/orders" becomes "/orders/:id". The
  // segment has the same name as the required "id" parameter.
  body += Destination(c, "details", surface.Path + "/:id", RecordPermission(surface),
                      std::move(details));
  // The catalogue id is the same for every surface. It is the "foundation." that stands before the
  // type and permission names wherever they are referred to.
  return FoundationCommand("catalog:define", {{"id", "foundation"}, {"body", std::move(body)}});
}

// Fixes the kind to "read" and joins the two publications into the method's body, web first. The
// changing methods come from FoundationMutationMethods instead.
std::string ReadMethod(std::string_view name, std::string input, std::string output,
                       std::string web, std::string mcp, const FoundationSurface& surface) {
  return FoundationCommand(
      "method:add",
      {{"name", std::string(name)},
       {"kind", "read"},
       {"input", std::move(input)},
       {"output", std::move(output)},
       {"doc", "Read " + surface.Entity +
                   " through the existing foundation repository and current role projection."},
       {"body", std::move(web) + std::move(mcp)}});
}

std::string Publish(std::string_view command, std::vector<Option> options) {
  return FoundationCommand(command, options);
}

// Declares one service whose method types are those of ReadCatalogue: list returns the page type
// and read returns the row type. The mutation methods are added only for a writable surface.
std::string ReadService(std::string_view go_prefix, const std::string& c,
                        const FoundationSurface& surface) {
  const std::string service = surface.ServiceName();
  const std::string factory = surface.FactoryName();
  const std::string tool = FoundationToolName(surface);
  // A surface with a context takes input types of its own, such as "foundation.order-query". One
  // without a context uses the shared "foundation.query" and "foundation.record-id".
  const bool nested = !surface.Context.empty();
  // Decided by kind and not by context, so it is independent of `nested`. It only chooses the Go
  // name: the surface's native service or "QueryService".
  const bool native = surface.Kind == "nested_crud" || surface.Kind == "my_crud";
  // The real and the mock client come from the same module and differ only in the factory name:
  // "Orders" gives "createOrders" and "createMockOrders".
  std::string body = FoundationCommand(
      "implementation:use",
      {{"name", "foundation"},
       {"go-package", std::string(go_prefix) + "/app/api/" + surface.APIPackagePath()},
       {"go-name", native ? surface.NativeServiceName() : "QueryService"},
       {"web-module", "../foundation-clients"},
       {"web-name", "create" + factory},
       {"mock-module", "../foundation-clients"},
       {"mock-name", "createMock" + factory}});
  body +=
      ReadMethod("list", nested ? "foundation." + c + "-query" : "foundation.query",
                 "foundation." + c + "-page",
                 Publish("web:publish", {{"access", "authenticated"},
                                         {"permission", "foundation." + c + "-read"},
                                         {"adapter", service + "-list"}}),
                 Publish("mcp:publish", {{"name", "list_" + tool},
                                         {"scopes", "models:read"},
                                         {"content-paths", FoundationMoneyPaths("list", surface)}}),
                 surface);
  // Guarded by RecordPermission, the permission the details destination and the details view ask
  // for too. The three have to agree, or a user could open the page without being able to load its
  // record.
  body +=
      ReadMethod("read", nested ? "foundation." + c + "-record-id" : "foundation.record-id",
                 "foundation." + c + "-row",
                 Publish("web:publish", {{"access", "authenticated"},
                                         {"permission", RecordPermission(surface)},
                                         {"adapter", service + "-read"}}),
                 Publish("mcp:publish", {{"name", "get_" + tool},
                                         {"scopes", "models:read"},
                                         {"content-paths", FoundationMoneyPaths("read", surface)}}),
                 surface);
  if (!surface.ReadOnly) body += FoundationMutationMethods(service, c, surface);
  body += FoundationSummaryMethods(service, c, surface);
  return FoundationCommand("service:define", {{"name", service},
                                              {"doc", "Generated manager for " + surface.Entity +
                                                          " using existing model services."},
                                              {"body", std::move(body)}});
}

std::string ReadTranslations(const std::string& prefix, std::span<const FoundationField> readable,
                             const FoundationSurface& surface) {
  const std::string label = FoundationEntityLabel(surface);
  std::string body = FoundationMessage(prefix + ".heading", label, label, label, label);
  for (const FoundationSummary& summary : surface.Summaries) {
    body += FoundationMessage(prefix + ".summary_" + summary.Name, summary.Label, summary.Label,
                              summary.Label, summary.Label);
  }
  // Groups and fields are tracked apart, by snake-case name and by model name, so that a message
  // key is written once however many fields share it. The first occurrence supplies the text.
  std::set<std::string, std::less<>> groups;
  std::set<std::string, std::less<>> models;
  // A group's messages come out just before the label of the first field that belongs to it.
  const auto add = [&](const FoundationField& field) {
    if (field.Group && groups.insert(field.Group->Name.SnakeCase).second) {
      body += FoundationGroupMessages(prefix, *field.Group);
    }
    if (models.insert(field.ModelName).second) body += FoundationFieldMessage(prefix, field);
  };
  for (const FoundationField& field : readable) add(field);
  // The readable fields leave out passwords, but a password that is persisted still needs a label.
  // This pass adds it, and the sets drop the rest: with name in List and name and password in
  // Persist, name is written once by the first loop and password by this one.
  for (const FoundationField& field : surface.Persist) add(field);
  return FoundationCommand("translations:define",
                           {{"languages", "pl,en,de,zh"}, {"body", std::move(body)}});
}

}  // namespace

std::string FoundationMessagePrefix(const FoundationSurface& surface) {
  // For these two kinds the key follows the contract name, so "order-items" gives
  // "foundation.order_items". Other kinds use the entity name as it stands.
  if (surface.Kind == "nested_crud" || surface.Kind == "my_crud") {
    return "foundation." + Replaced(surface.ContractName(), '-', '_');
  }
  return "foundation." + surface.Entity;
}

std::string FoundationEntityLabel(const FoundationSurface& surface) {
  return Replaced(surface.Structure.Name.PascalCase, '_', ' ');
}

std::vector<FoundationField> FoundationReadableFields(const FoundationSurface& surface) {
  std::vector<FoundationField> out;
  // Goes through pointers so that neither vector is copied. List comes first, which decides which
  // copy of a repeated field DetailsFields shows.
  for (const std::vector<FoundationField>* fields : {&surface.List, &surface.Persist}) {
    for (const FoundationField& field : *fields) {
      if (field.Type != "password") out.push_back(field);
    }
  }
  return out;
}

std::string FoundationGroupMessages(std::string_view prefix, const gentypes::PropertyGroup& group) {
  const std::string key = std::string(prefix) + ".group_" + group.Name.SnakeCase;
  const std::string& label = group.Label.empty() ? group.Name.PascalCase : group.Label;
  std::string out = FoundationMessage(key, label, label, label, label);
  if (!group.Checkbox.empty()) {
    out += FoundationMessage(key + "_checkbox", group.Checkbox, group.Checkbox, group.Checkbox,
                             group.Checkbox);
  }
  return out;
}

// Only the text loses its underscores: "due_date" keeps the key ending ".due_date" and reads "due
// date".
std::string FoundationFieldMessage(std::string_view prefix, const FoundationField& field) {
  const std::string text = Replaced(field.ModelName, '_', ' ');
  return FoundationMessage(std::string(prefix) + "." + field.ModelName, text, text, text, text);
}

// A personal surface is passed on at once and uses nothing below. For the others the names, prefix
// and readable fields are worked out once and handed to the catalogue and the views alike, so that
// label keys and type references match between them.
Expected<FoundationSources> TryFoundationReadSources(std::string_view go_prefix,
                                                     const FoundationSurface& surface) {
  if (surface.Kind == "personal_row_crud") return FoundationPersonalSources(go_prefix, surface);
  const std::string c = surface.ContractName();
  const std::string service = surface.ServiceName();
  const std::string prefix = FoundationMessagePrefix(surface);
  const std::vector<FoundationField> readable = FoundationReadableFields(surface);
  // The one step here that can fail runs before the result is filled, so an error never leaves a
  // half-built set of sources.
  VORN_ASSIGN_OR_RETURN(std::string details,
                        FoundationReadDetails(service, c, prefix, readable, surface), "");
  FoundationSources out;
  out.Catalogue = ReadCatalogue(c, prefix, readable, surface) + ReadService(go_prefix, c, surface) +
                  ReadTranslations(prefix, readable, surface);
  const std::string view = "foundation-" + c;
  // The file names differ in their suffix, so no emplace meets an existing key. The create view
  // exists only for a writable surface.
  out.Views.emplace(view + "-list.view.vorn", FoundationReadList(service, c, prefix, surface));
  out.Views.emplace(view + "-details.view.vorn", std::move(details));
  if (!surface.ReadOnly) {
    out.Views.emplace(view + "-create.view.vorn",
                      FoundationCreateSource(service, c, prefix, surface));
  }
  return out;
}

FoundationSources FoundationReadSources(std::string_view go_prefix,
                                        const FoundationSurface& surface) {
  Expected<FoundationSources> sources = TryFoundationReadSources(go_prefix, surface);
  // Turns the error into a panic, for callers whose surface is known to be valid. Any other caller
  // should use TryFoundationReadSources and handle the error.
  if (!sources) throw Panic(sources.error());
  return std::move(*sources);
}

}  // namespace vorn::viewdocument
