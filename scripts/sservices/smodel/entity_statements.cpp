// The entity operations of the provider: an entity is assembled from its property, relation
// and constraint texts (and its base), its system block run over it, and stored last.

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/gosem/strconv.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/sservices/smodel/property_list.h"
#include "scripts/sservices/smodel/provider.h"
#include "scripts/sservices/smodel/relation_list.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_add.h"

namespace vorn::smodel {
namespace {

using smodelcommands::shared::EntityArgs;

// Holds the parsed parts of a statement until the entity is built. All three lists are parsed
// before that, so a malformed part ends the statement early.
struct Nodes {
  std::vector<gentypes::Property> properties;
  std::vector<gentypes::Relation> relations;
  std::vector<std::vector<std::string>> constraints;
};

// Stores `entity` in `list`: in place of the element of the same inner name, else appended.
void Store(std::vector<gentypes::Structure>& list, const gentypes::Structure& entity) {
  // Replacing in place keeps the position of the first declaration. With user and post stored, a
  // later User has the same inner name as user and takes index 0, while post stays at 1.
  for (gentypes::Structure& held : list) {
    if (held.Name.InnerName == entity.Name.InnerName) {
      held = entity;
      return;
    }
  }
  list.push_back(entity);
}

// Quoting keeps an empty name visible: overwrite without a base reports base entity "" not found.
Status BaseNotFound(std::string_view base) {
  return FailInvalid("base entity {} not found", gosem::Quote(base));
}

}  // namespace

// The common path of all six entity operations. `derivation` chooses how the base is used, and
// `ordinary` decides whether the entity also enters Entities. Errors return before the Store calls
// at the end, so a refused statement adds no entity. The order of the steps decides which error is
// reported when a statement has several.
Status Provider::DeclareEntity(const Context& ctx, Derivation derivation, bool ordinary,
                               const EntityArgs& args,
                               const terminal::SourceLocation& system_source) {
  // Must come first, since the steps below read model_.
  EnsureModel();
  // Extend and overwrite need their base before the body is read.
  std::optional<gentypes::Structure> base;
  if (derivation != Derivation::kAdd) {
    const gentypes::Structure* found = FindEntity(model_.BaseEntities, args.Base);
    if (found == nullptr) return BaseNotFound(args.Base);
    // Filled for extend and overwrite only, which is what allows their branches below to
    // dereference it without another check.
    base = *found;
  }
  Nodes nodes;
  VORN_ASSIGN_OR_RETURN(
      nodes.properties,
      ParsePropertiesLocal(ctx, args.Props, model_.Roles.All,
                           [this](std::string_view name) { return LookupType(name); }),
      "");
  // Targets are looked up among the ordinary entities stored so far. A base-only entity, or one
  // declared further down, is not found.
  VORN_ASSIGN_OR_RETURN(nodes.relations,
                        ParseRelations(ctx, args.Relations, model_.Entities, model_.Roles.All), "");
  VORN_ASSIGN_OR_RETURN(nodes.constraints, ParseUniqueConstraintsCommands(ctx, args.Constraints),
                        "");

  gentypes::Structure entity;
  switch (derivation) {
    case Derivation::kAdd: {
      // Runs even when a base is given and the result is replaced below, so a name or property
      // list that NewStructure refuses is refused before the base is looked up.
      entity = gentypes::NewStructure(args.Name, nodes.properties);
      if (!args.Base.empty()) {
        // An add looks up its base only here, after the body was parsed. With both a bad property
        // and a missing base, the property is reported. The pointer stays valid because the list
        // does not change before Store.
        const gentypes::Structure* found = FindEntity(model_.BaseEntities, args.Base);
        if (found == nullptr) return BaseNotFound(args.Base);
        entity = found->NewExtended(args.Name, nodes.properties, nodes.relations);
      } else {
        entity.Doc = args.Description;
        // NewStructure takes properties only, so the relations are added one by one. NewExtended
        // takes both.
        for (const gentypes::Relation& relation : nodes.relations) entity.AddRelation(relation);
      }
      break;
    }
    case Derivation::kExtend:
      entity = base->NewExtended(args.Name, nodes.properties, nodes.relations);
      break;
    case Derivation::kOverwrite:
      entity = base->NewOverwrited(args.Name, nodes.properties, nodes.relations);
      break;
  }
  // An empty description leaves the doc taken from the base in place.
  if (!args.Description.empty()) entity.Doc = args.Description;
  // Runs once the fields are complete, so a constraint may name fields that come from the base. It
  // adds to the base's constraints: one inherited and one declared make two.
  for (const std::vector<std::string>& fields : nodes.constraints) {
    VORN_TRY(entity.AddUniqueConstraint(fields), "");
  }
  // An added entity labels only what its own statement names; a derived one keeps the base's
  // label unless the statement names another.
  if (derivation == Derivation::kAdd || !args.Label.empty()) {
    // The label must name an existing field, so this follows the building of the entity. For an
    // add without a label the empty text is set on purpose, which clears the label inherited from
    // a base.
    VORN_TRY(entity.SetLabel(args.Label), "");
  }
  // Comes after the fields, constraints and label, and before storing. The lists receive copies,
  // so a later change to `entity` would not reach them.
  VORN_TRY(moduleaddc::ParseSystemAt(ctx, args.System, system_source, entity, model_.ModuleDefs,
                                     model_.Roles.All),
           "");
  if (ordinary) Store(model_.Entities, entity);
  // Ordinary entities are stored here too, because bases are looked up in this list alone. That is
  // how one ordinary entity can extend another.
  Store(model_.BaseEntities, entity);
  return Ok();
}

// The forms without a location pass an empty one on to their At counterparts.
Status Provider::AddEntity(const Context& ctx, const EntityArgs& args) {
  return AddEntityAt(ctx, args, {});
}
Status Provider::AddBaseEntity(const Context& ctx, const EntityArgs& args) {
  return AddBaseEntityAt(ctx, args, {});
}
Status Provider::ExtendEntity(const Context& ctx, const EntityArgs& args) {
  return ExtendEntityAt(ctx, args, {});
}
Status Provider::ExtendBaseEntity(const Context& ctx, const EntityArgs& args) {
  return ExtendBaseEntityAt(ctx, args, {});
}
Status Provider::OverwriteEntity(const Context& ctx, const EntityArgs& args) {
  return OverwriteEntityAt(ctx, args, {});
}
Status Provider::OverwriteBaseEntity(const Context& ctx, const EntityArgs& args) {
  return OverwriteBaseEntityAt(ctx, args, {});
}

// The At forms differ only in the derivation and the `ordinary` flag they pass. The Base variants
// pass false, which keeps their entity out of Entities.
Status Provider::AddEntityAt(const Context& ctx, const EntityArgs& args,
                             const terminal::SourceLocation& at) {
  return DeclareEntity(ctx, Derivation::kAdd, true, args, at);
}
Status Provider::AddBaseEntityAt(const Context& ctx, const EntityArgs& args,
                                 const terminal::SourceLocation& at) {
  return DeclareEntity(ctx, Derivation::kAdd, false, args, at);
}
Status Provider::ExtendEntityAt(const Context& ctx, const EntityArgs& args,
                                const terminal::SourceLocation& at) {
  return DeclareEntity(ctx, Derivation::kExtend, true, args, at);
}
Status Provider::ExtendBaseEntityAt(const Context& ctx, const EntityArgs& args,
                                    const terminal::SourceLocation& at) {
  return DeclareEntity(ctx, Derivation::kExtend, false, args, at);
}
Status Provider::OverwriteEntityAt(const Context& ctx, const EntityArgs& args,
                                   const terminal::SourceLocation& at) {
  return DeclareEntity(ctx, Derivation::kOverwrite, true, args, at);
}
Status Provider::OverwriteBaseEntityAt(const Context& ctx, const EntityArgs& args,
                                       const terminal::SourceLocation& at) {
  return DeclareEntity(ctx, Derivation::kOverwrite, false, args, at);
}

}  // namespace vorn::smodel
