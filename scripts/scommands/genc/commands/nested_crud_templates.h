#pragma once
// The nested CRUD model functions: the nested trees of CRUD entities, the
// collections that hold an entity, one collection per child entity, the names
// the nested API source forms for a collection, and the front-end item routes.
// None of them fails or changes the model.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gotemplate/value.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::commands {

/// The entity's nested tree over the model's entities.
std::vector<gentypes::CRUDChild> CRUDChildren(const appdef::Model& model,
                                              const gentypes::Structure& entity);
/// Every collection of every entity's tree whose child entity is `entity`,
/// ordered by the parent's and the relation's inner names (records that share
/// both keep the walk's order).
std::vector<gentypes::CRUDChild> CRUDIncomingChildren(const appdef::Model& model,
                                                      const gentypes::Structure& entity);
/// The list and every collection below it, in pre-order.
std::vector<gentypes::CRUDChild> FlattenNestedCRUDChildren(
    std::span<const gentypes::CRUDChild> children);
/// The first collection of each child entity, in input order.
std::vector<gentypes::CRUDChild> UniqueNestedCRUDEntities(
    std::span<const gentypes::CRUDChild> children);
/// One collection per child entity over the model (the last met wins), by child
/// inner name.
std::vector<gentypes::CRUDChild> NestedCRUDEntities(const appdef::Model& model);
/// The repository interface name of a collection.
std::string NestedCRUDName(const gentypes::Structure& parent, const gentypes::Structure& entity,
                           const gentypes::Relation& relation);
/// `text` split at "_", "-" and blanks, each word's first character
/// upper-cased, joined.
std::string NestedAliasPascal(std::string_view text);
/// The item route of every collection of the entity's tree, in pre-order.
std::vector<std::string> NestedCRUDRoutes(const appdef::Model& model,
                                          const gentypes::Structure& entity);

// ---- names of one collection ----
/// "nested" and the AliasPascal of every ancestor and of the collection.
std::string NestedMethodBase(const gentypes::CRUDChild& child);
/// The method base with "Nested" in front.
std::string NestedExportedName(const gentypes::CRUDChild& child);
/// The snake-case name followed by "NestedModel": the import alias of an
/// entity's models.
std::string NestedModelAlias(const gentypes::Structure& entity);
/// The camel-case name followed by "Id".
std::string NestedIdentifierName(const gentypes::Structure& entity);

/// Adds the nested CRUD functions that read `model` to `table`.
void AddNestedCRUDFuncs(gotemplate::FuncMap& table, std::shared_ptr<const appdef::Model> model);

}  // namespace vorn::commands
