#pragma once
// Nested CRUD children: the children an entity's CRUD module declares, resolved
// against the model's entities into a tree that carries, for each nesting
// level, the parent and child entities, the linking relation, the fields to
// list and to save, the enclosing children and the children below. Also the
// look-up of an attached module by key or type.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::gentypes {

/// Enclosing children beyond this many are not resolved: at most this many plus
/// one levels of children sit below the top entity, so a hierarchy that
/// inherits itself ends.
inline constexpr std::size_t kMaxCRUDAncestors = 40;
/// The most children one resolution makes, all levels together. Children that inherit
/// children of their own multiply at every level, so a model whose entities declare two
/// children of themselves would otherwise ask for about 2^41 of them.
inline constexpr std::size_t kMaxCRUDChildren = 1000;

/// One resolved child.
struct CRUDChild {
  /// The key under which the child was declared.
  std::string Alias;
  /// The entity whose records own the child records: the top entity or the
  /// enclosing child's.
  Structure Parent;
  Structure Entity;
  /// The relation of the child entity that links each child record to its
  /// parent record.
  gentypes::Relation Relation;
  std::vector<Property> ListProperties;
  std::vector<Property> PersistProperties;
  std::vector<gentypes::Relation> ListRelations;
  std::vector<gentypes::Relation> PersistRelations;
  /// The enclosing children, outermost first; each a copy taken before its own
  /// children were resolved, so with empty Children. Null or empty for a child
  /// of the top entity. Shared and never changed: every ancestor holds its own
  /// chain, so chains copied by value would grow exponentially with the depth.
  /// Read it with AncestorList.
  std::shared_ptr<const std::vector<CRUDChild>> Ancestors;
  /// Sorted by Alias.
  std::vector<CRUDChild> Children;

  /// Alias in PascalCase: "_" becomes a word break, every word's first letter
  /// is upper-cased (the rest keeps its case) and the breaks are dropped, so
  /// order_items is OrderItems.
  std::string AliasPascal() const;
  /// The enclosing children (an empty list when Ancestors is null).
  const std::vector<CRUDChild>& AncestorList() const;
};

/// The module of `structure` stored under the key `module_type`, else the first
/// by key (in byte order) whose Type is `module_type`, with every property and
/// relation of its lists and maps replaced by the structure's current one of
/// the same inner name (entries the structure no longer has stay). Works on a
/// clone: the stored module is not changed. An empty module and false when
/// there is none.
std::pair<EntityModule, bool> ModuleForType(const Structure& structure,
                                            std::string_view module_type);

/// The children declared by the CRUD module of `top`, resolved against
/// `structures` (entities found by inner name, first in list order) and sorted
/// by Alias at every level. Declarations naming an unknown entity or relation
/// are skipped, unknown field names left out. Empty when `top` has no CRUD
/// module or it declares no children. Raises vorn::Panic with "nested CRUD
/// children of %s exceed %d entries" past kMaxCRUDChildren.
std::vector<CRUDChild> ResolveCRUDChildren(std::span<const Structure> structures,
                                           const Structure& top);

// ---- template bindings
// ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<CRUDChild>& b);

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::gentypes::CRUDChild);
