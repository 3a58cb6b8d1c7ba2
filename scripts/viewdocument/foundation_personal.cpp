// The single page of a personal surface (the signed-in user's own row, such as a profile): its
// contract types, permissions and destination, the service with its read and update methods,
// its labels, and the details view with the edit form.

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/foundation_read.h"
#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// Used in both directions: dashes become underscores in message keys, and underscores become
// dashes in type names.
std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// Declares one member that the caller must supply; the type is given as text and may name another
// foundation type.
std::string RequiredField(std::string_view name, std::string type) {
  return FoundationCommand(
      "add", {{"name", std::string(name)}, {"type", std::move(type)}, {"required", "true"}});
}

std::string ObjectType(std::string name, std::string fields) {
  return FoundationCommand("type:object:add",
                           {{"name", std::move(name)}, {"fields", std::move(fields)}});
}

// Defines the name without a prefix, as it stands inside the catalogue foundation. The places that
// refer to it write "foundation." in front.
std::string Permission(std::string name) {
  return FoundationCommand("permission:define", {{"name", std::move(name)}});
}

// Here c is the surface's contract name and k the prefix of its message keys, both worked out in
// FoundationPersonalSources. The types, permissions and destination defined here are referred to
// by the service and the view through names built from the same c, so a changed suffix must be
// changed there too.
std::string PersonalCatalogue(const std::string& c, const std::string& k,
                              const FoundationSurface& surface) {
  // The row holds all persisted fields, while the draft below holds only those that some role may
  // write.
  std::string body = ObjectType(c + "-row", FoundationFieldsDeclaration(surface.Persist));
  // The read input has no members: the operation takes no identifier, so a caller has no argument
  // with which to ask for another row.
  body += ObjectType(c + "-input", "");
  body += ObjectType(c + "-draft", FoundationDraftFields(WritableFields(surface), false, k, c));
  body += ObjectType(c + "-update", RequiredField("draft", "foundation." + c + "-draft"));
  body += Permission(c + "-read") + Permission(c + "-write");
  // Only required fields get a named type of their own. For the contract blog-post-personal, a
  // required first_name gives blog-post-personal-required-first-name, based on the field's
  // contract type.
  for (const FoundationField& field : surface.Persist) {
    if (!field.Required) continue;
    body += FoundationCommand(
        "type:simple:add",
        {{"name", c + "-required-" + Replaced(field.ModelName, '_', '-')},
         {"base", field.ContractType()},
         {"body",
          FoundationCommand("constraint:add",
                            {{"kind", "required"}, {"message-key", "core.error.validation"}})}});
  }
  // Each group of roles gets a permission and a draft of its own, such as
  // blog-post-personal-writer0. The numbers come from Writers, so a change in the roles can rename
  // them.
  for (const FoundationWriter& writer : Writers(surface)) {
    body += Permission(c + "-" + writer.Name);
    body += ObjectType(c + "-" + writer.Name + "-draft",
                       FoundationDraftFields(writer.Fields, true, k, c));
  }
  // aiAction is a required parameter, but its default "none" lets a plain link open the page
  // without it. The view name must be the id that FoundationPersonalView gives its view.
  body += FoundationCommand(
      "destination:define",
      {{"name", c + "-details"},
       {"view", "foundation-" + c + "-details"},
       {"path", surface.Path},
       {"access", "authenticated"},
       {"permission", "foundation." + c + "-read"},
       {"parameters", FoundationCommand("add", {{"name", "sample"}, {"type", "bool"}}) +
                          RequiredField("aiAction", "foundation.entry-action")},
       {"defaults", Value("sample", "false") + Value("aiAction", "none")}});
  return FoundationCommand("catalog:define", {{"id", "foundation"}, {"body", std::move(body)}});
}

// One personal operation: "read" or "update".
std::string PersonalMethod(const std::string& c, const std::string& service,
                           std::string_view operation, const FoundationSurface& surface) {
  // Anything other than "update" is treated as a read, so a misspelled operation would get read
  // options under its own name.
  const bool update = operation == "update";
  const std::string op(operation);
  std::vector<Option> web = {{"access", "authenticated"},
                             {"permission", "foundation." + c + (update ? "-write" : "-read")},
                             {"adapter", service + "-" + op}};
  // Only the update adds a resolve option; a read is published with the three options above alone.
  if (update) web.push_back({"resolve", "foundation-receipt"});
  const std::string body =
      FoundationCommand("web:publish", web) +
      FoundationCommand("mcp:publish",
                        {{"name", (update ? "update_personal_" : "get_personal_") + surface.Entity},
                         {"scopes", update ? "models:write" : "models:read"},
                         {"content-paths", FoundationMoneyPaths(operation, surface)}}) +
      FoundationCommand("error:add", {{"code", "validation"}}) +
      FoundationCommand("error:add", {{"code", "not_found"}});
  // Both operations return the same row type, so the caller of an update gets the row in the same
  // shape as from a read. Only the input differs: the update takes a draft, the read an empty
  // object.
  std::vector<Option> options = {
      {"name", op},
      {"kind", update ? "write" : "read"},
      {"input", "foundation." + c + (update ? "-update" : "-input")},
      {"output", "foundation." + c + "-row"},
      {"doc",
       "Use the existing personal repository query with trusted actor identity; the caller "
       "cannot select a different user."},
      {"body", body}};
  // Demanded of the update only, since repeating a read changes nothing.
  if (update) options.push_back({"idempotency", "required"});
  return FoundationCommand("method:add", options);
}

// Joins the Go implementation with the web and mock clients. Both client names are built from one
// factory name, as create and createMock, and come from the same module, so the two must be
// exported there under matching names.
std::string PersonalService(std::string_view go_prefix, const std::string& c,
                            const FoundationSurface& surface) {
  const std::string service = surface.ServiceName();
  const std::string factory = surface.FactoryName();
  const std::string body =
      FoundationCommand("implementation:use", {{"name", "foundation"},
                                               {"go-package", std::string(go_prefix) + "/app/api/" +
                                                                  surface.APIPackagePath()},
                                               {"go-name", "PersonalService"},
                                               {"web-module", "../foundation-clients"},
                                               {"web-name", "create" + factory},
                                               {"mock-module", "../foundation-clients"},
                                               {"mock-name", "createMock" + factory}}) +
      PersonalMethod(c, service, "read", surface) + PersonalMethod(c, service, "update", surface);
  return FoundationCommand(
      "service:define",
      {{"name", service},
       {"doc", "Personal manager using the existing owner query and transaction."},
       {"body", body}});
}

// The heading, then each persisted field's label, a group's messages right after its first
// field.
std::string PersonalTranslations(const std::string& k, const FoundationSurface& surface) {
  // The message takes its English text first, although the languages option below begins with pl.
  std::string body = FoundationMessage(k + ".heading", "Profile", "Profil", "Profil", "个人资料");
  std::set<std::string, std::less<>> groups;
  for (const FoundationField& field : surface.Persist) {
    body += FoundationFieldMessage(k, field);
    // insert reports true only the first time a group's name is seen, so a group spread over three
    // fields gives its messages once. The check of field.Group comes first because a field may
    // have no group.
    if (field.Group && groups.insert(field.Group->Name.SnakeCase).second) {
      body += FoundationGroupMessages(k, *field.Group);
    }
  }
  return FoundationCommand("translations:define",
                           {{"languages", "pl,en,de,zh"}, {"body", std::move(body)}});
}

}  // namespace

FoundationSources FoundationPersonalSources(std::string_view go_prefix,
                                            const FoundationSurface& surface) {
  const std::string c = surface.ContractName();
  // The dashes are replaced because the model names appended to the prefix use underscores:
  // blog-post-personal gives foundation.blog_post_personal, and first_name then has the key
  // foundation.blog_post_personal.first_name.
  const std::string k = "foundation." + Replaced(c, '-', '_');
  FoundationSources out;
  out.Catalogue = PersonalCatalogue(c, k, surface) + PersonalService(go_prefix, c, surface) +
                  PersonalTranslations(k, surface);
  // The file name repeats the view id, which the destination in the catalogue also refers to;
  // change the three together.
  out.Views.emplace("foundation-" + c + "-details.view.vorn",
                    FoundationPersonalView(c, k, surface.ServiceName(), surface));
  return out;
}

// Builds one view in which the details screen and the edit form share the writer state. The record
// loads on entry, and the form can be opened either with the edit button or by arriving with
// aiAction set to edit.
std::string FoundationPersonalView(std::string_view contract, std::string_view prefix,
                                   std::string_view service, const FoundationSurface& surface) {
  const std::string c(contract);
  const std::string k(prefix);
  // Arriving with aiAction=edit isn't enough: the user must also hold the write permission,
  // otherwise the page just shows the details.
  const std::string asked = FoundationCommand(
      "all", {{"condition", Equals("context.aiAction", "edit") + Equals("access.write", "true")}});
  // The parameter is set back to none before the form opens, so a later successful load no longer
  // meets the condition and doesn't open the form again. sample is passed along because the whole
  // set of arguments is replaced.
  const std::string then =
      FoundationCommand(
          "navigation:replace-parameters",
          {{"arguments", Bind("sample", "context.sample") + Value("aiAction", "none")}}) +
      FoundationCommand("action:use", {{"name", "openEdit"}});
  // The access flag write is declared here because both the condition above and the edit button
  // read access.write. The read permission is required for the page as a whole, whereas write only
  // controls the editing parts.
  std::string body =
      FoundationCommand("catalog:use", {{"id", "core"}}) +
      FoundationCommand("catalog:use", {{"id", "foundation"}}) +
      FoundationCommand("context:use", {{"destination", "foundation." + c + "-details"}}) +
      FoundationCommand("access:require", {{"permission", "foundation." + c + "-read"}}) +
      FoundationCommand("access:use",
                        {{"name", "write"}, {"permission", "foundation." + c + "-write"}}) +
      FoundationWriterState(contract, false, surface) +
      FoundationCommand("action:define",
                        {{"name", "openEdit"}, {"body", FoundationOpenWriter(false, surface)}}) +
      FoundationCommand(
          "resource:add",
          {{"name", "record"},
           {"from", std::string(service) + ".read"},
           {"load", "on-enter"},
           {"concurrency", "latest"},
           {"cache", "none"},
           {"success", FoundationCommand("if", {{"condition", asked}, {"then", then}})}});
  std::string content =
      Component("foundation-status", "core.resource-state",
                FoundationCommand("prop:set", {{"name", "resource"}, {"value", "record"}}));
  // Shows the persisted fields in their declared order, including those the user cannot edit. The
  // label key is the one the translations define from the same prefix.
  for (const FoundationField& field : surface.Persist) {
    content += FoundationFieldCommand("field-" + field.Name, "resource.record.data." + field.Name,
                                      "display", k + "." + field.ModelName);
  }
  // The button is hidden without the write permission, and disabled until the record is available,
  // so the form isn't opened from here before there is data to fill it.
  content += Component(
      "edit", "core.action",
      Text("label", "core.action.edit") + When("visible:when", "access.write", "true") +
          When("enabled:when", "resource.record.available", "true") +
          FoundationCommand("on:activate",
                            {{"body", FoundationCommand("action:use", {{"name", "openEdit"}})}}));
  body += FoundationCommand(
      "screen:add",
      {{"id", "details"},
       {"body", Text("title", k + ".heading") +
                    FoundationCommand("content:set", {{"body", std::move(content)}})}});
  // Takes the same false and the same surface as the writer state and the openEdit action above.
  // Keep the three calls in step, since the screens work with the state and the action that those
  // declare.
  body += FoundationWriterScreens(contract, prefix, service, false, surface);
  return FoundationCommand("view:add", {{"id", "foundation-" + c + "-details"},
                                        {"format", "portable-ui/1.0"},
                                        {"body", std::move(body)}});
}

}  // namespace vorn::viewdocument
