/*
 * Reads the two texts of a settings form into one structure of typed properties and of relations
 * to entities. Each text is cut into lines whose first word selects the work: "def" swaps the
 * current role lists, "add" goes to the handler passed in for that text. Properties must be read
 * before relations, because the role lists carry over and a relation name is checked against the
 * properties already there. The first error ends the parse and the half-built form is dropped.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/settings_form.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/find_entity.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/line_language.h"

namespace vorn::appmodulec {
namespace {

// The role lists current while the texts are read; every "def" line replaces both.
struct RoleLists {
  std::vector<gentypes::Role> read;
  std::vector<gentypes::Role> write;
};

// Resolves a comma-separated list against the model's roles, by exact snake-case name. Empty items
// are skipped, while order and repeats are kept: "admin,editor,,admin" gives three roles. An empty
// text gives an empty list, not an error.
Expected<std::vector<gentypes::Role>> ReadRoles(const appdef::Model& model, std::string_view text) {
  std::vector<gentypes::Role> out;
  for (const std::string_view raw : gosem::SplitString(text, ",")) {
    const std::string_view item = gosem::TrimSpace(raw);
    if (item.empty()) continue;
    // Points into the model's own list and is used only until the role is copied out below.
    const gentypes::Role* found = nullptr;
    for (const gentypes::Role& role : model.Roles.All) {
      if (role.Name.SnakeCase == item) {
        found = &role;
        break;
      }
    }
    if (found == nullptr) return FailInvalid("unknown role {}", gosem::Quoted(item));
    out.push_back(*found);
  }
  return out;
}

// Both lists are read before either is replaced. An option left out gives an empty list rather
// than keeping the old one: "def --read=editor" after "def --write=admin" leaves no write roles.
Status ReadDef(const appdef::Model& model, std::string_view line, RoleLists& lists) {
  VORN_ASSIGN_OR_RETURN(std::vector<gentypes::Role> read, ReadRoles(model, Option(line, "read")),
                        "");
  VORN_ASSIGN_OR_RETURN(std::vector<gentypes::Role> write,
                        ReadRoles(model, Option(line, "write")), "");
  lists = RoleLists{.read = std::move(read), .write = std::move(write)};
  return Ok();
}

// Copies the lists, so a later "def" doesn't change the fields and links already added.
gentypes::NodePermissions Perms(const RoleLists& lists) {
  return gentypes::NodePermissions{.R = lists.read, .RW = lists.write};
}

Status AddField(const appdef::Model& model, std::string_view line, const RoleLists& lists,
                gentypes::Structure& form) {
  const std::string name = Option(line, "name");
  const std::string type_name = Option(line, "type");
  // Option gives an empty string both for a missing option and for one without a value, so this
  // test covers the two.
  if (name.empty() || type_name.empty()) return FailInvalid("add requires --name and --type");
  const gentypes::Type* type = model.LookupType(type_name);
  if (type == nullptr) return FailInvalid("unknown property type {}", gosem::Quoted(type_name));
  gentypes::Property field{.Name = gencomm::NameFromUnderscore(name),
                           .Type = *type,
                           .Doc = Option(line, "doc"),
                           .Flags = {.Required = HasFlag(line, "--required"),
                                     .List = HasFlag(line, "--list")},
                           .Perms = Perms(lists)};
  // Fields are keyed by inner name, in which site_title and SiteTitle are both "sitetitle" and
  // therefore collide. The message quotes the name as it was written.
  if (form.Properties.contains(field.Name.InnerName)) {
    return FailInvalid("field {} is duplicated", gosem::Quoted(name));
  }
  form.AddProperty(std::move(field));
  return Ok();
}

// Builds a relation to an entity of the model. The target must have a label that is one of its
// properties, and the target is checked before the link's own name is compared with those in the
// form.
Status AddLink(const appdef::Model& model, std::string_view line, const RoleLists& lists,
               gentypes::Structure& form) {
  const std::string name = Option(line, "name");
  const std::string to = Option(line, "to");
  if (name.empty() || to.empty()) return FailInvalid("relation add requires --name and --to");
  const gentypes::Structure* target = FindEntity(model.Entities, to);
  if (target == nullptr) {
    return FailInvalid("relation {} references unknown entity {}", gosem::Quoted(name),
                       gosem::Quoted(to));
  }
  if (target->Label.empty()) {
    return FailInvalid("relation {} target {} needs a label property", gosem::Quoted(name),
                       gosem::Quoted(to));
  }
  // A label can also name a relation of the target, so being non-empty isn't enough.
  if (!target->Properties.contains(target->Label)) {
    return FailInvalid("relation {} target {} has an unknown label property", gosem::Quoted(name),
                       gosem::Quoted(to));
  }
  // The link owns a copy of the target as it is now; later changes to the model's entity don't
  // reach the form.
  gentypes::Relation link{.Name = gencomm::NameFromUnderscore(name),
                          .Doc = Option(line, "doc"),
                          .Flags = {.OnRemove = HasFlag(line, "--onremove"),
                                    .Required = HasFlag(line, "--required")},
                          .To = std::make_shared<const gentypes::Structure>(*target),
                          .Perms = Perms(lists)};
  if (form.Relations.contains(link.Name.InnerName)) {
    return FailInvalid("relation {} is duplicated", gosem::Quoted(name));
  }
  // One check on this side is enough, since no property is added once the relations text is being
  // read.
  if (form.Properties.contains(link.Name.InnerName)) {
    return FailInvalid("relation {} conflicts with a property", gosem::Quoted(name));
  }
  form.AddRelation(std::move(link));
  return Ok();
}

// Reads one of the two texts; `add` handles its "add" lines.
template <class Add>
Status ReadText(const appdef::Model& model, std::string_view text, RoleLists& lists,
                gentypes::Structure& form, Add add) {
  for (const std::string_view line : Lines(text)) {
    // Taking the first word needs a line that has one; Lines leaves out blank lines, so the list
    // of words isn't empty here.
    const std::string_view keyword = gosem::Fields(line).front();
    if (keyword == "def") {
      VORN_TRY(ReadDef(model, line, lists), "");
    } else if (keyword == "add") {
      VORN_TRY(add(model, line, lists, form), "");
    } else {
      return FailInvalid("expected def or add, got {}", gosem::Quoted(keyword));
    }
  }
  return Ok();
}

}  // namespace

Expected<gentypes::Structure> ParseSettingsForm(const appdef::Model& model,
                                                std::string_view properties,
                                                std::string_view relations) {
  gentypes::Structure form = gentypes::NewStructure("settings_form");
  // Starts empty, so an "add" ahead of any "def" gets no read and no write roles. The same object
  // goes through both calls below.
  RoleLists lists;
  VORN_TRY(ReadText(model, properties, lists, form, AddField), "");
  VORN_TRY(ReadText(model, relations, lists, form, AddLink), "");
  // Reached also by texts that hold only comments or "def" lines, which set roles but add nothing.
  if (form.Properties.empty() && form.Relations.empty()) {
    return FailInvalid("settings form requires at least one property or relation");
  }
  return form;
}

}  // namespace vorn::appmodulec
