// The management surfaces of a model: which modules give a surface, the nested surfaces of the
// crud children and the fields with their read and write roles. Their JSON tables and template
// bindings are in foundation_surfaces_records.cpp.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "platform/base/context.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/provider.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/foundation_access.h"
#include "scripts/viewdocument/foundation_read.h"

namespace vorn::viewdocument {

// PortableType wins when it is set. Otherwise the choice goes by type name alone: created_at and
// modified_at both become "instant", role becomes "foundation.role", and other names pass through,
// so date_time stays "date_time". Because names decide, a model type that merely shares the name
// modified_at is an "instant" too, though IsDateTimeType does not count it as a date.
std::string FoundationField::ContractType() const {
  if (!PortableType.empty()) return PortableType;
  if (Type == "created_at" || Type == "modified_at") return "instant";
  if (Type == "role") return "foundation.role";
  return Type;
}

namespace {

// The read and write roles of one property or relation, both sorted.
struct FieldRoles {
  std::vector<std::string> read;
  std::vector<std::string> write;
};

// Grants count only under the mask policy "role". Under "owner" or "personal" every role of the
// model reads the field, and every role writes it unless one of the three blocks below applies.
FieldRoles RolesOf(const appdef::Model& model, const gentypes::NodePermissions& perms,
                   bool system, bool parent_link, std::string_view mask_policy, bool read_only) {
  FieldRoles out;
  const bool by_role = mask_policy == "role";
  // A system field, the link to the parent or a read-only entity empties the write list under
  // every policy, even for the super role; reading is untouched.
  const bool writable = !system && !parent_link && !read_only;
  for (const gentypes::Role& role : model.Roles.All) {
    if (!by_role || perms.CanRead(role)) out.read.push_back(role.Name.SnakeCase);
    if (writable && (!by_role || perms.CanWrite(role))) out.write.push_back(role.Name.SnakeCase);
  }
  // Roles arrive in the model's declaration order; viewer, admin, editor becomes admin, editor,
  // viewer.
  std::sort(out.read.begin(), out.read.end());
  std::sort(out.write.begin(), out.write.end());
  return out;
}

std::vector<std::string> SortedRoleNames(const appdef::Model& model) {
  std::vector<std::string> names;
  for (const gentypes::Role& role : model.Roles.All) names.push_back(role.Name.SnakeCase);
  std::sort(names.begin(), names.end());
  return names;
}

// Compares whole types, not names: a type with an extension of its own differs from the built-in
// even when both are called modified_at.
bool IsDateTimeType(const gentypes::Type& type) {
  using gentypes::Builtin;
  using gentypes::BuiltinType;
  return type == Builtin(BuiltinType::kDateTime) || type == Builtin(BuiltinType::kCreatedAt) ||
         type == Builtin(BuiltinType::kModifiedAt);
}

template <class Node>
bool AnyReadable(const gentypes::Role& role, std::span<const Node> nodes) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const Node& n) { return n.Perms.CanRead(role); });
}

// The list `name` of a module's lists; absent is empty.
template <class V>
std::span<const V> ListOf(const gentypes::TextMap<std::vector<V>>& lists, std::string_view name) {
  // The span views the vector inside the map, so the module has to outlive it.
  const auto it = lists.find(name);
  if (it == lists.end()) return {};
  return it->second;
}

bool IsReadOnly(const gentypes::Structure& entity) {
  return gentypes::ModuleForType(entity, "read_only").second ||
         gentypes::ModuleForType(entity, "traffic").second;
}

}  // namespace

// Properties come first, then relations, each in input order, and a field name is given out once.
// A property author_id and a relation author both make authorId, so the property stays and the
// relation is dropped. Callers pass an empty parent_relation for a top-level surface.
std::vector<FoundationField> FoundationFields(std::span<const gentypes::Property> properties,
                                              std::span<const gentypes::Relation> relations,
                                              std::string_view mask_policy, bool read_only,
                                              const appdef::Model& model,
                                              const gentypes::Structure& /*entity*/,
                                              std::string_view parent_relation) {
  std::vector<FoundationField> out;
  std::set<std::string, std::less<>> made;
  for (const gentypes::Property& p : properties) {
    // Among properties just an optional date or time is nullable; an optional text is neither
    // required nor nullable.
    FoundationField field{.Unique = p.Flags.Unique,
                          .Nullable = !p.Flags.Required && IsDateTimeType(p.Type),
                          .Name = p.Name.CamelCase,
                          .ModelName = p.Name.SnakeCase,
                          .Type = p.Type.Name.SnakeCase,
                          .Required = p.Flags.Required,
                          .System = p.Flags.System,
                          .Group = p.Group};
    if (!made.insert(field.Name).second) continue;
    FieldRoles roles = RolesOf(model, p.Perms, p.Flags.System, false, mask_policy, read_only);
    field.ReadRoles = std::move(roles.read);
    field.WriteRoles = std::move(roles.write);
    // Has to follow the role assignment above, which would fill the list again. The write roles
    // stay, so a password can be set by those granted it but is readable by no role.
    if (field.Type == "password") field.ReadRoles.clear();
    if (field.Type == "role") field.Options = SortedRoleNames(model);
    out.push_back(std::move(field));
  }
  for (const gentypes::Relation& r : relations) {
    // The field stands for the ID of the related record, hence the type "id" and the suffix. A
    // relation without a target leaves Relation empty, and JSON then omits the key.
    FoundationField field{.Name = r.Name.CamelCase + "Id",
                          .ModelName = r.Name.SnakeCase,
                          .Type = "id",
                          .Required = r.Flags.Required,
                          .System = r.Flags.System,
                          .Relation = r.To != nullptr ? r.To->Name.SnakeCase : std::string()};
    field.Nullable = !r.Flags.Required;
    if (!made.insert(field.Name).second) continue;
    // In a nested surface the path already fixes the parent, so its relation is shown but gets no
    // writers.
    const bool parent_link = r.Name.SnakeCase == parent_relation;
    FieldRoles roles =
        RolesOf(model, r.Perms, r.Flags.System, parent_link, mask_policy, read_only);
    field.ReadRoles = std::move(roles.read);
    field.WriteRoles = std::move(roles.write);
    out.push_back(std::move(field));
  }
  return out;
}

// A role counts when the model lets it read at least one listed or persisted property or relation,
// or the entity's id. Mask policy and read-only state play no part. For a post whose one field has
// no grants, the result is just the super role.
std::vector<std::string> FoundationRootReadRoles(const appdef::Model& model,
                                                 const gentypes::Structure& entity,
                                                 const gentypes::EntityModule& crud) {
  std::vector<gentypes::Property> properties;
  for (std::string_view list : {"list", "persist"}) {
    const auto some = ListOf(crud.PropertyList, list);
    properties.insert(properties.end(), some.begin(), some.end());
  }
  // The id counts even if neither list names it; an entity without one adds nothing.
  if (const auto id = entity.Properties.find("id"); id != entity.Properties.end()) {
    properties.push_back(id->second);
  }
  std::vector<gentypes::Relation> relations;
  for (std::string_view list : {"list", "persist"}) {
    const auto some = ListOf(crud.RelationList, list);
    relations.insert(relations.end(), some.begin(), some.end());
  }
  std::vector<std::string> out;
  for (const gentypes::Role& role : model.Roles.All) {
    if (AnyReadable<gentypes::Property>(role, properties) ||
        AnyReadable<gentypes::Relation>(role, relations)) {
      out.push_back(role.Name.SnakeCase);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---- surfaces -----------------------------------------------------------------------------------

namespace {

// What the nested surfaces below one crud surface share.
struct NestedScope {
  // Both references must outlive the whole recursion. The access roles come from the top entity,
  // so nested surfaces at every depth carry the same ones, whatever their own entity grants.
  const appdef::Model& model;
  const gentypes::Structure& top;
  std::vector<std::string> access_roles;
};

// Adds the surfaces of `children` (and, before each, those of its own children) to `out`;
// returns the children's IDs. The depth is bounded by the child resolution's ancestor limit.
std::vector<std::string> AddNested(const NestedScope& scope,
                                   const std::vector<gentypes::CRUDChild>& children,
                                   const std::string& parent_id, const std::string& parent_path,
                                   const std::vector<FoundationContext>& context,
                                   std::vector<FoundationSurface>& out) {
  std::vector<std::string> ids;
  for (const gentypes::CRUDChild& child : children) {
    FoundationSurface s;
    // IDs and paths grow by one step per level: below foundation.post.crud at /admin/post, the
    // child comments gets foundation.post.crud.comments at /admin/post/:postId/comments, and its
    // own child reactions appends /:commentId/reactions.
    s.ID = parent_id + "." + child.Alias;
    s.Context = context;
    s.Context.push_back(FoundationContext{.Surface = parent_id,
                                          .Name = child.Parent.Name.CamelCase + "Id",
                                          .Entity = child.Parent.Name.SnakeCase,
                                          .Relation = child.Relation.Name.SnakeCase});
    // The path parameter must stay the same text as the Name of the context entry just added, or
    // the two no longer match up.
    s.Path = parent_path + "/:" + child.Parent.Name.CamelCase + "Id/" + child.Alias;
    s.ReadOnly = IsReadOnly(child.Entity);
    s.Kind = "nested_crud";
    s.MaskPolicy = "role";
    s.Entity = child.Entity.Name.SnakeCase;
    s.Module = child.Alias;
    s.Root = scope.top.Name.SnakeCase;
    s.Parent = parent_id;
    s.Structure = child.Entity;
    s.RootStructure = scope.top;
    // The child belongs to a resolved tree that is a temporary of FoundationSurfaces, so the
    // surface keeps its own copy.
    s.Nested = std::make_shared<const gentypes::CRUDChild>(child);
    s.AccessRoles = scope.access_roles;
    const std::string& link = child.Relation.Name.SnakeCase;
    s.List = FoundationFields(child.ListProperties, child.ListRelations, "role", s.ReadOnly,
                              scope.model, child.Entity, link);
    s.Persist = FoundationFields(child.PersistProperties, child.PersistRelations, "role",
                                 s.ReadOnly, scope.model, child.Entity, link);
    // Runs while s still holds its ID, path and context, since s is moved away below. Descendants
    // reach out before s; the sort in FoundationSurfaces settles the final order.
    s.Children = AddNested(scope, child.Children, s.ID, s.Path, s.Context, out);
    ids.push_back(s.ID);
    out.push_back(std::move(s));
  }
  return ids;
}

}  // namespace

Expected<std::vector<FoundationSurface>> FoundationSurfaces(const appdef::Model& model) {
  std::vector<FoundationSurface> out;
  for (const gentypes::Structure& entity : model.Entities) {
    // Structure::Modules is ordered by key in byte order.
    for (const auto& [key, stored] : entity.Modules) {
      const auto [module, found] = gentypes::ModuleForType(entity, key);
      // An untyped module goes by its key, so an empty module under crud is a crud surface, as is
      // one of type crud under admin; one of type notify is skipped.
      const std::string kind = module.Type.empty() ? key : module.Type;
      if (kind != "crud" && kind != "my_crud" && kind != "personal_row_crud") continue;
      FoundationSurface s;
      s.MaskPolicy = "role";
      // The ID carries the module key but the paths below carry just the entity, so two crud
      // modules of one entity differ in ID and clash in path.
      s.ID = "foundation." + entity.Name.SnakeCase + "." + key;
      s.Entity = entity.Name.SnakeCase;
      s.Module = key;
      s.Kind = kind;
      s.Structure = entity;
      if (const auto label = entity.Properties.find(entity.Label);
          label != entity.Properties.end()) {
        s.LabelField = label->second.Name.CamelCase;
      }
      if (kind == "crud") {
        s.Path = "/admin/" + entity.Name.KebabCase;
        VORN_ASSIGN_OR_RETURN(s.Summaries, FoundationSummaries(entity), "");
        if (!s.Summaries.empty()) {
          for (const gentypes::Role& role : model.Roles.All) {
            // Looks at all of the entity's properties and relations, not just the module's lists.
            // An entity with neither gives no summary role, not even the super role.
            const bool reads =
                std::any_of(entity.Properties.begin(), entity.Properties.end(),
                            [&](const auto& p) { return p.second.Perms.CanRead(role); }) ||
                std::any_of(entity.Relations.begin(), entity.Relations.end(),
                            [&](const auto& r) { return r.second.Perms.CanRead(role); });
            if (reads) s.SummaryRoles.push_back(role.Name.SnakeCase);
          }
          std::sort(s.SummaryRoles.begin(), s.SummaryRoles.end());
        }
      } else if (kind == "my_crud") {
        s.Path = "/my/" + entity.Name.KebabCase;
        s.OwnerRelation = module.OwnerRelation;
        s.MaskPolicy = "owner";
      } else {
        s.Path = "/personal/" + entity.Name.KebabCase;
        s.MaskPolicy = "personal";
      }
      if (const auto query = module.Queries.find("for"); query != module.Queries.end()) {
        s.Scope = query->second.Where;
      }
      s.ReadOnly = IsReadOnly(entity);
      s.List = FoundationFields(ListOf(module.PropertyList, "list"),
                                ListOf(module.RelationList, "list"), s.MaskPolicy, s.ReadOnly,
                                model, entity, "");
      const std::vector<gentypes::Property> persist =
          gentypes::PersistProperties(ListOf(module.PropertyList, "persist"), entity);
      s.Persist = FoundationFields(persist, ListOf(module.RelationList, "persist"), s.MaskPolicy,
                                   s.ReadOnly, model, entity, "");
      // Replaces the list built above, so a personal module's own "list" entries have no effect.
      // It must come after Persist is filled.
      if (kind == "personal_row_crud") s.List = s.Persist;
      if (kind == "crud") {
        const NestedScope scope{.model = model,
                                .top = entity,
                                .access_roles = FoundationRootReadRoles(model, entity, module)};
        // Needs s.ID and s.Path, so it runs before s is moved into out.
        s.Children = AddNested(scope, gentypes::ResolveCRUDChildren(model.Entities, entity), s.ID,
                               s.Path, {}, out);
      }
      out.push_back(std::move(s));
    }
  }
  // A parent sorts ahead of its children, as its ID is a prefix of theirs. Sorting before the path
  // check also fixes which ID a collision names first.
  std::sort(out.begin(), out.end(), [](const FoundationSurface& a, const FoundationSurface& b) {
    return a.ID < b.ID;
  });
  // The views point into the strings of out, which must not be reordered or grown while the map is
  // in use.
  std::map<std::string_view, std::string_view> paths;
  for (const FoundationSurface& s : out) {
    const auto [at, added] = paths.emplace(s.Path, s.ID);
    if (!added) {
      return FailInvalid("foundation route collision {}: {} and {}", s.Path, at->second, s.ID);
    }
  }
  return out;
}

Expected<appdef::Model> ResolveFoundationModel(
    std::span<const modeldocument::Document> documents) {
  // Reason and command must both match: files:copy is dropped for the reason
  // module_build_declaration, but without that reason it reaches the parser, which refuses it.
  static const std::set<std::pair<std::string_view, std::string_view>> kDropped = {
      {"resolved_import", "run:script"},
      {"resolved_import", "module:model"},
      {"module_build_declaration", "files:copy"},
      {"module_build_declaration", "module:generate"},
      {"module_build_declaration", "module:translations"},
  };
  std::vector<modeldocument::Document> kept;
  kept.reserve(documents.size());
  for (const modeldocument::Document& document : documents) {
    // The copy carries declarations alone, and a document that loses all of them stays as an empty
    // one.
    modeldocument::Document& copy = kept.emplace_back();
    for (const modeldocument::Declaration& d : document.Declarations) {
      if (!kDropped.contains({d.Reason, d.Command})) copy.Declarations.push_back(d);
    }
  }
  // The model depends on the declarations alone: nothing cancels its reading.
  return smodel::ParseDeclarations(Context::Background(), kept);
}

Expected<std::vector<FoundationSurface>> ResolveFoundation(
    std::span<const modeldocument::Document> documents) {
  // The model ends with this call, so a surface must not keep a reference into it.
  VORN_ASSIGN_OR_RETURN(const appdef::Model model, ResolveFoundationModel(documents), "");
  return FoundationSurfaces(model);
}

}  // namespace vorn::viewdocument
