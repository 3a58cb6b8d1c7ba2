// The permission names of a surface, its field permissions, its writer groups, and the
// declaration pieces that bind field permissions into generated views.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/json/fields.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::viewdocument {

namespace {

// Turns first_name into first-name, so the model part of a permission name uses the same separator
// as the rest of it.
std::string Dashed(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// The qualified name of the surface's permission `suffix`.
std::string Permission(const FoundationSurface& surface, std::string_view suffix) {
  // The kind of surface shows only through the contract name: for blog_post, a crud surface gives
  // foundation.blog-post-read and a my_crud surface foundation.blog-post-my-read.
  return "foundation." + surface.ContractName() + "-" + std::string(suffix);
}

// The generated back-end constant of `field`: a relation's, a property's, or one made from the
// model name.
std::string GoFieldOf(const gentypes::Structure& entity, const FoundationField& field) {
  // Relations are searched before properties, so a model name found in both takes the relation's
  // constant. The relation customer gives CustomerIDField, while the property title gives
  // TitleField without the ID part.
  for (const auto& [key, relation] : entity.Relations) {
    if (relation.Name.SnakeCase == field.ModelName) return relation.Name.PascalCase + "IDField";
  }
  for (const auto& [key, property] : entity.Properties) {
    if (property.Name.SnakeCase == field.ModelName) return property.Name.PascalCase + "Field";
  }
  // Columns the entity doesn't list, such as created_by, still need a constant, so the name itself
  // is converted: created_by gives CreatedByField.
  return gencomm::NameFromUnderscore(field.ModelName).PascalCase + "Field";
}

// Builds both names of one permission from the model name, not the contract name. Writing
// first_name on the contract blog-post gives Name blog-post-field-write-first-name and Access
// writeFieldFirstName. Name has no "foundation." prefix here; FoundationFieldAccess adds it when
// it refers to the permission.
FoundationFieldPermission PermissionOf(const FoundationSurface& surface,
                                       const FoundationField& field, bool write) {
  const std::string_view access = write ? "write" : "read";
  return FoundationFieldPermission{
      .Name = surface.ContractName() + "-field-" + std::string(access) + "-" +
              Dashed(field.ModelName),
      .Access =
          gencomm::NameFromUnderscore(std::string(access) + "_field_" + field.ModelName).CamelCase,
      .Field = field,
      .GoField = GoFieldOf(surface.Structure, field),
      .Write = write,
  };
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const json::Record<FoundationWriter>& FoundationWriterJson() {
  using W = FoundationWriter;
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for later callers.
  static const json::Record<W> table = json::Fields<W>("viewdocument.FoundationWriter")
                                           .Text("name", &W::Name)
                                           .List("roles", &W::Roles)
                                           .List("fields", &W::Fields, FoundationFieldJson());
  return table;
}

void BindRecord(gotemplate::Binding<FoundationFieldPermission>& b) {
  using P = FoundationFieldPermission;
  b.Name("viewdocument.FoundationFieldPermission")
      .Field("Name", &P::Name)
      .Field("Access", &P::Access)
      .Field("Field", &P::Field)
      .Field("GoField", &P::GoField)
      .Field("Write", &P::Write);
}

void BindRecord(gotemplate::Binding<FoundationWriter>& b) {
  // The template fields come from the JSON table, so a member added there doesn't have to be
  // listed again here.
  b.Name("viewdocument.FoundationWriter").Fields(FoundationWriterJson().GoFields());
}

// The one switch for field-level permissions: both the kind and the policy must match. A
// nested_crud surface with the role policy gets none, and then the field permissions, the
// conditions and the draft projection all come out empty.
bool UsesFieldMasks(const FoundationSurface& surface) {
  return surface.Kind == "crud" && surface.MaskPolicy == "role";
}

std::string ListPermission(const FoundationSurface& surface) {
  // Browse needs masks and a surface that is writable without credential writes. Setting either
  // ReadOnly or CredentialWrites brings the list back to the plain read permission.
  const bool browse = UsesFieldMasks(surface) && !surface.ReadOnly && !surface.CredentialWrites;
  return Permission(surface, browse ? "browse" : "read");
}

std::string RecordPermission(const FoundationSurface& surface) {
  // Unlike the list, the record doesn't look at ReadOnly: a masked read-only blog_post lists under
  // blog-post-read but opens a record under blog-post-record-read.
  const bool masked = UsesFieldMasks(surface) && !surface.CredentialWrites;
  return Permission(surface, masked ? "record-read" : "read");
}

std::string CreatePermission(const FoundationSurface& surface) {
  // Only CredentialWrites decides here, so a read-only surface still gets a name ending in -write.
  return Permission(surface, surface.CredentialWrites ? "create" : "write");
}

// Gives the read permissions first and the write permissions after them. Callers that need one
// direction filter on Write.
std::vector<FoundationFieldPermission> FieldPermissions(const FoundationSurface& surface) {
  std::vector<FoundationFieldPermission> out;
  if (!UsesFieldMasks(surface)) return out;
  std::set<std::string, std::less<>> read;
  // The list goes first, so its order leads, and a field that is in both lists gets its copy from
  // List. Fields that are only persisted follow.
  for (const auto* fields : {&surface.List, &surface.Persist}) {
    for (const FoundationField& field : *fields) {
      // A password gets no read permission, although it can get a write permission below. Repeated
      // fields are recognised by Name, and the first one wins.
      if (field.Type == "password" || !read.insert(field.Name).second) continue;
      out.push_back(PermissionOf(surface, field, false));
    }
  }
  if (surface.ReadOnly) return out;
  std::set<std::string, std::less<>> written;
  for (const FoundationField& field : WritableFields(surface)) {
    if (!written.insert(field.Name).second) continue;
    out.push_back(PermissionOf(surface, field, true));
  }
  return out;
}

// Groups roles that may write exactly the same fields. Each role's field names are joined into a
// key, and roles with equal keys share a writer. Roles whose fields merely overlap stay apart: an
// admin with title and body and an author with title make two writers.
std::vector<FoundationWriter> Writers(const FoundationSurface& surface) {
  std::vector<FoundationWriter> out;
  if (surface.ReadOnly) return out;
  // The ordered set makes the writer numbers follow the alphabetical order of the roles, not the
  // order in which the fields declare them.
  std::set<std::string, std::less<>> roles;
  for (const FoundationField& field : surface.Persist) {
    // System fields add no roles, so a role that is named only on a system field gets no writer.
    if (!field.System) roles.insert(field.WriteRoles.begin(), field.WriteRoles.end());
  }
  std::map<std::string, size_t, std::less<>> by_key;
  for (const std::string& role : roles) {
    std::vector<FoundationField> fields;
    std::string key;
    // Walking Persist in the same order for each role is what makes the keys comparable: equal
    // field sets give equal text, such as "title,body".
    for (const FoundationField& field : surface.Persist) {
      if (field.System || !Contains(field.WriteRoles, role)) continue;
      if (!fields.empty()) key += ',';
      key += field.Name;
      fields.push_back(field);
    }
    if (fields.empty()) continue;
    // The map keeps an index, not a pointer, because push_back may move the elements of out. The
    // size before the push is the position the new writer will take.
    const auto [it, made] = by_key.try_emplace(key, out.size());
    if (!made) {
      out[it->second].Roles.push_back(role);
      continue;
    }
    // The number in the name equals the writer's index. A new role that sorts early can therefore
    // renumber the writers after it, along with the names derived from them.
    out.push_back(FoundationWriter{.Name = "writer" + std::to_string(out.size()),
                                   .Roles = {role},
                                   .Fields = std::move(fields)});
  }
  return out;
}

// Returns the union of the writers' fields in Persist order. It is empty for a read-only surface,
// since Writers is, and it leaves out a field without write roles.
std::vector<FoundationField> WritableFields(const FoundationSurface& surface) {
  std::set<std::string, std::less<>> written;
  for (const FoundationWriter& writer : Writers(surface)) {
    for (const FoundationField& field : writer.Fields) written.insert(field.Name);
  }
  std::vector<FoundationField> out;
  std::set<std::string, std::less<>> seen;
  for (const FoundationField& field : surface.Persist) {
    if (field.System || !written.contains(field.Name) || !seen.insert(field.Name).second) continue;
    out.push_back(field);
  }
  return out;
}

// Lists the roles that can create a record with its credentials: their writer must cover each
// required password, and the role must read at least one list field. The order is that of the
// writers, then of the roles within each.
std::vector<std::string> CredentialCreateRoles(const FoundationSurface& surface) {
  std::vector<std::string> out;
  if (!surface.CredentialWrites) return out;
  for (const FoundationWriter& writer : Writers(surface)) {
    const bool qualifies = std::ranges::all_of(surface.Persist, [&](const FoundationField& f) {
      // Other required fields don't count. Without a required password each writer qualifies, and
      // only the reading test below remains.
      if (f.Type != "password" || !f.Required) return true;
      return std::ranges::any_of(writer.Fields,
                                 [&](const FoundationField& w) { return w.Name == f.Name; });
    });
    if (!qualifies) continue;
    for (const std::string& role : writer.Roles) {
      const bool reads = std::ranges::any_of(
          surface.List, [&](const FoundationField& f) { return Contains(f.ReadRoles, role); });
      if (reads) out.push_back(role);
    }
  }
  return out;
}

std::string FoundationFieldAccess(bool write, const FoundationSurface& surface) {
  std::string out;
  for (const FoundationFieldPermission& permission : FieldPermissions(surface)) {
    if (permission.Write != write) continue;
    out += FoundationCommand(
        "access:use", {{"name", permission.Access}, {"permission", "foundation." + permission.Name}});
  }
  return out;
}

// Tests the access flag that FoundationFieldAccess declares, so both must be given the same
// surface for the names to agree. The result is empty when the field has no permission in that
// direction, as for reading a password.
std::string FoundationFieldCondition(bool write, const FoundationSurface& surface,
                                     const FoundationField& field) {
  for (const FoundationFieldPermission& permission : FieldPermissions(surface)) {
    if (permission.Write != write || permission.Field.Name != field.Name) continue;
    return FoundationCommand("equals",
                             {{"from", "access." + permission.Access}, {"value", "true"}});
  }
  return "";
}

std::string FoundationMaskedField(std::string_view id, std::string_view from,
                                  std::string_view mode, std::string_view key,
                                  const FoundationSurface& surface, const FoundationField& field,
                                  std::span<const std::string> extra) {
  std::string body = FoundationCommand("text:set", {{"role", "label"}, {"key", std::string(key)}});
  for (const std::string& line : extra) body += line;
  // Only the mode "edit" asks for the write permission; another mode uses the read permission.
  const std::string condition = FoundationFieldCondition(mode == "edit", surface, field);
  // An empty condition means no restriction, so the field is added without the two lines rather
  // than with an empty test.
  if (!condition.empty()) {
    body += FoundationCommand("visible:when", {{"condition", condition}});
    body += FoundationCommand("enabled:when", {{"condition", condition}});
  }
  return FoundationCommand("field:add", {{"id", std::string(id)},
                                         {"from", std::string(from)},
                                         {"mode", std::string(mode)},
                                         {"body", std::move(body)}});
}

// Copies the draft into a fresh input object, each field behind its own write condition, so a
// value the user may not write stays out of the input. Pass fields that have a write permission,
// such as those of a writer; for others the condition would be empty.
std::string FoundationProjectDraft(std::string_view writer, std::span<const FoundationField> fields,
                                   const FoundationSurface& surface) {
  if (!UsesFieldMasks(surface)) return "";
  const std::string input = std::string(writer) + "Input";
  const std::string draft = "state." + std::string(writer) + "Draft.";
  // The reset comes first because the conditional lines only add fields. Without it, a value from
  // an earlier projection could remain.
  std::string out = FoundationCommand("state:set", {{"name", input}, {"value", "{}"}});
  for (const FoundationField& field : fields) {
    const std::string set = FoundationCommand(
        "state:set", {{"name", input + "." + field.Name},
                      {"value", FoundationCommand("from", {{"from", draft + field.Name}})}});
    out += FoundationCommand(
        "if", {{"condition", FoundationFieldCondition(true, surface, field)}, {"then", set}});
  }
  return out;
}

}  // namespace vorn::viewdocument

VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationFieldPermission);
VORN_GOTEMPLATE_RECORD(vorn::viewdocument::FoundationWriter);
