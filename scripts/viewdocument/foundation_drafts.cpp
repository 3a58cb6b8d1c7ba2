// The draft and input types of a writable surface, its create, update and delete methods, and
// the initial values and draft records every writer form starts from.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// Works on its own copy, so the caller's model name keeps its underscores: "unit_price" comes back
// as "unit-price". The definition and the use of a required type both build the name through here,
// which keeps the two spellings equal.
std::string Dashed(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// `fields` is command text that is already rendered, so callers build a type by concatenating
// field commands, and an empty string gives a type with no fields.
std::string ObjectType(std::string name, std::string fields) {
  return FoundationCommand("type:object:add",
                           {{"name", std::move(name)}, {"fields", std::move(fields)}});
}

std::string Permission(std::string name) {
  return FoundationCommand("permission:define", {{"name", std::move(name)}});
}

// Sets required but never nullable; a field that needs both, like the entry id, has to be written
// out as its own command.
std::string RequiredField(std::string_view name, std::string type) {
  return FoundationCommand(
      "add", {{"name", std::string(name)}, {"type", std::move(type)}, {"required", "true"}});
}

// `fields` with every password optional and nullable: how credentials travel when they may be
// left unchanged.
std::vector<FoundationField> OptionalPasswords(std::span<const FoundationField> fields) {
  // Edits a copy, because the span only views fields that belong to the caller. Clearing Required
  // makes FoundationDraftFields fall back to the plain contract type, and setting Nullable makes
  // FoundationInitial answer null.
  std::vector<FoundationField> out(fields.begin(), fields.end());
  for (FoundationField& field : out) {
    if (field.Type != "password") continue;
    field.Required = false;
    field.Nullable = true;
  }
  return out;
}

// `fields` with each lookup field taking the type its lookup offers.
std::vector<FoundationField> LookupTyped(const FoundationSurface& surface,
                                         std::vector<FoundationField> fields) {
  // The vector arrives by value, so retyping it leaves the surface and its writers untouched. A
  // field without a lookup keeps the type it had.
  for (FoundationField& field : fields) {
    if (const FoundationLookup* lookup = FoundationLookupOf(surface, field)) {
      field.PortableType = lookup->Type;
    }
  }
  return fields;
}

// Decides by field type alone, so a secret stored under another type would be treated as ordinary
// data by the entry drafts and by FoundationDraftValue.
bool Credential(const FoundationField& field) { return field.Type == "password"; }

constexpr std::string_view kCredentialDoc =
    "Apply the existing model mutation; credential input is Web-only and ephemeral.";

}  // namespace

// The order of the tests matters: nullable wins over the type, so a nullable "integer" starts at
// null and not at 0. A type that no branch names ends as the empty string.
json::Value FoundationInitial(const FoundationField& field) {
  const std::string& type = field.Type;
  if (field.Nullable) return nullptr;
  if (type == "role") {
    // A new draft starts at a role the field can hold ("user" when it can), so the draft is a
    // value of the role enum; "" only for a field without roles.
    const bool user = std::ranges::find(field.Options, "user") != field.Options.end();
    if (user) return "user";
    // With options "admin" and "editor" and no "user", the draft starts at "admin", so the order
    // of the options matters here.
    return field.Options.empty() ? json::Value("") : json::Value(field.Options.front());
  }
  if (type == "bool") return false;
  if (type == "number" || type == "integer" || type == "quantity" || type == "stock_quantity") {
    return 0;
  }
  if (type == "money") return json::Object{{"value", 0}, {"currency", ""}};
  if (type == "position") return json::Object{{"lat", 0}, {"lon", 0}};
  if (type == "image" || type == "file_set") return json::Object{{"tmpId", ""}};
  if (type == "block_content") {
    return json::Object{{"time", 0}, {"version", "1"}, {"blocks", json::Array{}}};
  }
  // Unlike roles, both statuses start at a fixed word without looking at the field's options.
  if (type == "order_status") return "pending";
  if (type == "product_status") return "draft";
  return "";
}

std::string FoundationInitialText(const FoundationField& field) {
  json::Value value = FoundationInitial(field);
  // Sorting makes the text independent of the order in which the object was built: money is
  // written as {"currency":"","value":0}. The result is JSON text, so a string value keeps its
  // quotes.
  value.SortKeysDeep();
  return json::WriteCompact(value);
}

// `mark_required` controls only the "required" option. A required field gets its constrained type
// either way, so a draft can leave the key optional and still constrain the value when it is
// there.
std::string FoundationDraftFields(std::span<const FoundationField> fields, bool mark_required,
                                  std::string_view prefix, std::string_view contract) {
  std::string out;
  for (const FoundationField& field : fields) {
    std::string type = field.ContractType();
    if (field.Required) {
      // For contract "shop" and model name "unit_price" this gives
      // "foundation.shop-required-unit-price". FoundationMutableCatalogue defines that name from
      // the surface's Persist list, so a required field passed in here needs a required
      // counterpart there.
      type = "foundation." + std::string(contract) + "-required-" + Dashed(field.ModelName);
    }
    std::vector<Option> options = {{"name", field.Name},
                                   {"type", std::move(type)},
                                   {"label-key", std::string(prefix) + "." + field.ModelName}};
    if (field.Required && mark_required) options.push_back({"required", "true"});
    if (field.Nullable) options.push_back({"nullable", "true"});
    out += FoundationCommand("add", options);
  }
  return out;
}

std::string FoundationEntryDraftType(const FoundationSurface& surface) {
  // This condition must stay equal to the one under which FoundationMutableCatalogue defines the
  // "-entry-draft" type; otherwise the entry and the destination would name a type that is not
  // defined.
  const bool entry = surface.CredentialWrites || surface.Media.has_value();
  return "foundation." + surface.ContractName() + (entry ? "-entry-draft" : "-draft");
}

std::string FoundationMutableCatalogue(std::string_view contract, std::string_view prefix,
                                       const FoundationSurface& surface) {
  const std::string c(contract);
  std::string out;
  const std::string constraint = FoundationCommand(
      "constraint:add", {{"kind", "required"}, {"message-key", "core.error.validation"}});
  for (const FoundationField& field : surface.Persist) {
    // Optional fields use their contract type directly, so they need no type of their own.
    if (!field.Required) continue;
    out += FoundationCommand("type:simple:add",
                             {{"name", c + "-required-" + Dashed(field.ModelName)},
                              {"base", field.ContractType()},
                              {"body", constraint}});
  }
  std::vector<FoundationField> writable = WritableFields(surface);
  if (surface.CredentialWrites) {
    // Has to happen before the drafts are built. Create and update share one draft type, and an
    // update must be able to leave the password unchanged.
    writable = OptionalPasswords(writable);
    out += Permission(c + "-create");
  }
  if (surface.CredentialWrites || surface.Media) {
    // The entry draft drops passwords and media. It is also the type of the destination's
    // "aiDraft" parameter, so neither kind of field has a place there.
    std::vector<FoundationField> entry;
    for (const FoundationField& field : writable) {
      if (!Credential(field) && !IsMedia(field)) entry.push_back(field);
    }
    out += ObjectType(c + "-entry-draft", FoundationDraftFields(entry, false, prefix, contract));
  }
  out += ObjectType(c + "-draft", FoundationDraftFields(writable, false, prefix, contract));
  const std::string scope = FoundationScopeFields(surface);
  const std::string draft = RequiredField("draft", "foundation." + c + "-draft");
  out += ObjectType(c + "-create", scope + draft);
  out += ObjectType(c + "-update", scope + RequiredField("id", "id") + draft);
  out += Permission(c + "-write");
  const std::string entry_type = FoundationEntryDraftType(surface);
  // Required and nullable together: the id key has to be present, but its value may be null, as
  // for a record that does not exist yet.
  const std::string id = FoundationCommand(
      "add", {{"name", "id"}, {"type", "id"}, {"required", "true"}, {"nullable", "true"}});
  out += ObjectType(c + "-entry", id + RequiredField("action", "foundation.entry-action") +
                                      RequiredField("draft", entry_type));
  // Each writer gets its own permission and a draft of just its fields. Here required fields are
  // marked as such, unlike in the broad drafts above.
  for (const FoundationWriter& writer : Writers(surface)) {
    const std::string w = c + "-" + writer.Name;
    out += Permission(w);
    out += ObjectType(w + "-draft",
                      FoundationDraftFields(LookupTyped(surface, writer.Fields), true, prefix,
                                            contract));
    if (surface.CredentialWrites) {
      // The edit variant differs from the writer's draft only in its passwords, which become
      // optional and nullable.
      const std::vector<FoundationField> fields =
          LookupTyped(surface, OptionalPasswords(writer.Fields));
      out += ObjectType(w + "-draft-edit", FoundationDraftFields(fields, true, prefix, contract));
    }
  }
  // "sample" and "aiDraft" each appear both as a parameter and as a default, so a change to one
  // list needs the same change in the other.
  out += FoundationCommand(
      "destination:define",
      {{"name", c + "-create"},
       {"view", "foundation-" + c + "-create"},
       {"path", surface.Path + "/new"},
       {"access", "authenticated"},
       {"permission", CreatePermission(surface)},
       {"parameters", scope + FoundationCommand("add", {{"name", "sample"}, {"type", "bool"}}) +
                          RequiredField("aiDraft", entry_type)},
       {"defaults", FoundationScopeDefaults(surface) + Value("sample", "false") +
                        Value("aiDraft", "{}")}});
  return out;
}

std::string FoundationMutationMethods(std::string_view service, std::string_view contract,
                                      const FoundationSurface& surface) {
  const std::string c(contract);
  const std::string s(service);
  const bool mine = surface.Kind == "my_crud";
  std::string out;
  // The operation word becomes part of the input type, adapter and tool names. For contract
  // "shop", "create" takes "foundation.shop-create", which the catalogue defines, so renaming an
  // operation breaks that link.
  for (const std::string op : {"create", "update", "delete"}) {
    const bool remove = op == "delete";
    // Delete needs only a record id: the shared type serves a surface without context, and one
    // with context uses a type of its own.
    const std::string input = !remove                 ? "foundation." + c + "-" + op
                              : surface.Context.empty() ? "foundation.record-id"
                                                        : "foundation." + c + "-record-id";
    const std::string output = remove ? "bool" : "foundation." + c + "-row";
    const std::string errors = FoundationCommand("error:add", {{"code", "validation"}}) +
                               FoundationCommand("error:add", {{"code", "not_found"}});
    // Create and update that carry credentials are published to the web alone, with no MCP tool
    // and no idempotency setting. Delete carries no password, so it takes the general path below
    // even on such a surface.
    if (surface.CredentialWrites && !remove) {
      const std::string permission =
          op == "create" ? CreatePermission(surface) : "foundation." + c + "-write";
      const std::string web = FoundationCommand("web:publish", {{"access", "authenticated"},
                                                                {"permission", permission},
                                                                {"adapter", s + "-" + op},
                                                                {"attempts", "memory"}});
      out += FoundationCommand("method:add", {{"name", op},
                                              {"kind", "write"},
                                              {"input", input},
                                              {"output", output},
                                              {"doc", std::string(kCredentialDoc)},
                                              {"body", web + errors}});
      continue;
    }
    // Deletes on "my_crud" and credential surfaces ask for a second scope; the scopes are joined
    // by a space in a single string.
    const bool wide = remove && (mine || surface.CredentialWrites);
    std::vector<Option> mcp = {{"name", op + "_" + FoundationToolName(surface)},
                               {"scopes", wide ? "models:write resources:delete" : "models:write"}};
    if (surface.CredentialWrites && remove) mcp.push_back({"critical", "true"});
    // Delete input holds no draft, so there are no money paths to report for it.
    if (!remove) mcp.push_back({"content-paths", FoundationMoneyPaths(op, surface)});
    std::vector<Option> web = {{"access", "authenticated"},
                               {"permission", "foundation." + c + "-write"},
                               {"adapter", s + "-" + op},
                               {"resolve", "foundation-receipt"}};
    // Raises the limit to 1 MiB (1024 * 1024 bytes) for the two operations that send a draft; a
    // delete keeps the default.
    if (surface.BlockEditor && !remove) web.push_back({"max-body-bytes", "1048576"});
    const std::string doc =
        mine ? "Apply " + op + " through the existing owner-scoped " + surface.Entity +
                   " MyService in the caller's authenticated receipt transaction."
             : "Apply " + op + " through the existing " + surface.Entity +
                   " MutationService in the caller's authenticated receipt transaction.";
    std::vector<Option> method = {
        {"name", op},
        {"kind", "write"},
        {"idempotency", "required"},
        {"input", input},
        {"output", output},
        {"doc", doc},
        {"body", FoundationCommand("web:publish", web) + FoundationCommand("mcp:publish", mcp) +
                     errors}};
    if (mine && op == "create") method.push_back({"result-authorization", "required"});
    out += FoundationCommand("method:add", method);
  }
  return out;
}

// An empty `source` gives a fresh draft of initial values; otherwise each field is bound to the
// source, so "title" with source "row" reads "row.title".
std::string FoundationDraftValue(const FoundationWriter& writer, std::string_view source) {
  std::string fields;
  for (const FoundationField& field : writer.Fields) {
    // Passwords are never bound to the source, even when editing. They start at null when nullable
    // and at an empty string otherwise, so a stored value does not flow back into a form.
    if (source.empty() || Credential(field)) {
      fields += Value(field.Name, FoundationInitialText(field));
    } else {
      fields += Bind(field.Name, std::string(source) + "." + field.Name);
    }
  }
  return FoundationCommand("record", {{"fields", std::move(fields)}});
}

}  // namespace vorn::viewdocument
