/*
 * Resolves the nested CRUD children that an entity's "crud" module declares into a tree of
 * CRUDChild records. ResolveCRUDChildren starts from the top entity, and ResolveChildren finds
 * each child's entity and relation, picks its field lists and calls itself for the level below.
 * ModuleForType supplies modules whose fields are refreshed from the structure. Depth is bounded
 * by the length of the ancestor list, and the total by one budget shared across the recursion. A
 * child whose entity or relation cannot be found is left out silently, while an exhausted budget
 * throws.
 */
#include "scripts/gencommon/gencode/gentypes/crud_child.h"

#include <algorithm>
#include <string>

#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
#include "scripts/gencommon/gencode/gencomm/name.h"

namespace vorn::gentypes {
namespace {

// Word breaks of the title rule: ASCII letters, digits and "_" never break a
// word, other ASCII always does; beyond ASCII, letters and digits do not and
// white space does.
bool IsWordBreak(char32_t r) {
  if (r <= 0x7F) {
    const bool word =
        (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || r == '_';
    return !word;
  }
  // What is neither letter, digit nor white space beyond ASCII, such as a long dash, does not
  // break a word.
  if (gosem::IsLetter(r) || gosem::IsDigit(r)) return false;
  return gosem::IsSpace(r);
}

// Title case of one rune. It equals upper case except for the Latin digraphs
// (whose title form is the mixed-case letter) and Georgian Mkhedruli (which has
// no separate title form).
char32_t ToTitle(char32_t r) {
  // The range holds three groups of three: upper, title and lower case. The division picks the
  // group: for 0x1C9, (0x1C9 - 0x1C4) / 3 is 1, which gives 0x1C8.
  if (r >= 0x1C4 && r <= 0x1CC) return 0x1C5 + 3 * ((r - 0x1C4) / 3);
  if (r >= 0x1F1 && r <= 0x1F3) return 0x1F2;
  if ((r >= 0x10D0 && r <= 0x10FA) || (r >= 0x10FD && r <= 0x10FF)) return r;
  return gosem::ToUpper(r);
}

// Names are compared in this form, so declared names must pass through it before they are looked
// up in the field maps.
std::string InnerNameOf(std::string_view name) {
  return gencomm::NameFromUnderscore(name).InnerName;
}

// Replaces each entry by the structure's field of the same inner name, so later changes to that
// field show up. An entry the structure lacks stays as it is.
template <class V>
void ResolveEntries(std::vector<V>& entries, const std::map<std::string, V, std::less<>>& current) {
  for (V& entry : entries) {
    const auto it = current.find(entry.Name.InnerName);
    if (it != current.end()) entry = it->second;
  }
}

// Matches by the entry's own name, not by its map key; the key is kept and only the value is
// replaced.
template <class V>
void ResolveEntries(TextMap<V>& entries, const std::map<std::string, V, std::less<>>& current) {
  for (auto& [key, entry] : entries) {
    const auto it = current.find(entry.Name.InnerName);
    if (it != current.end()) entry = it->second;
  }
}

// Returns the first match as a pointer into `structures`, valid only as long as that storage is.
const Structure* FindEntity(std::span<const Structure> structures, std::string_view name) {
  const std::string inner = InnerNameOf(name);
  for (const Structure& s : structures) {
    if (s.Name.InnerName == inner) return &s;
  }
  return nullptr;
}

// The named entries of `fields`, in the order given; names it lacks are left
// out.
template <class V>
std::vector<V> FieldsByName(std::span<const std::string> names,
                            const std::map<std::string, V, std::less<>>& fields) {
  std::vector<V> out;
  for (const std::string& name : names) {
    const auto it = fields.find(InnerNameOf(name));
    if (it != fields.end()) out.push_back(it->second);
  }
  return out;
}

// The declared list under `key`, else the CRUD module's list under it, else
// empty.
template <class V>
std::vector<V> ChildFields(const TextMap<std::vector<std::string>>& declared,
                           const TextMap<std::vector<V>>* module_lists, std::string_view key,
                           const std::map<std::string, V, std::less<>>& fields) {
  // A declared key wins even when its list is empty, so an empty declaration yields no fields
  // instead of the module's list.
  if (const auto it = declared.find(key); it != declared.end()) {
    return FieldsByName<V>(it->second, fields);
  }
  if (module_lists != nullptr) {
    if (const auto it = module_lists->find(key); it != module_lists->end()) return it->second;
  }
  return {};
}

// Aliases are the keys of one map and therefore distinct, so the unstable sort has just one
// possible result.
void SortByAlias(std::vector<CRUDChild>& children) {
  std::sort(children.begin(), children.end(),
            [](const CRUDChild& a, const CRUDChild& b) { return a.Alias < b.Alias; });
}

// What one resolution may still make: the children left of kMaxCRUDChildren and the entity
// whose tree it is, for the message.
struct ChildBudget {
  std::size_t left = kMaxCRUDChildren;
  std::string top;
};

// Resolves one level and, through recursion, all below it. `ancestors` must not be null and does
// not include the top entity; `budget` is passed by reference, so siblings and their descendants
// draw on the same count.
std::vector<CRUDChild> ResolveChildren(
    std::span<const Structure> structures, const TextMap<EntityCRUDChild>& declared,
    const Structure& parent, const std::shared_ptr<const std::vector<CRUDChild>>& ancestors,
    ChildBudget& budget) {
  // Ends declarations that run in a circle, such as two entities naming each other as children: no
  // child gets more than kMaxCRUDAncestors ancestors.
  if (ancestors->size() > kMaxCRUDAncestors) return {};
  std::vector<CRUDChild> result;
  for (const auto& [alias, decl] : declared) {
    const Structure* entity = FindEntity(structures, decl.Entity);
    if (entity == nullptr) continue;
    const auto relation = entity->Relations.find(InnerNameOf(decl.Relation));
    if (relation == entity->Relations.end()) continue;
    // Tested before the decrement, so the unsigned count cannot wrap. Exactly kMaxCRUDChildren
    // children fit and the next one throws; skipped declarations cost nothing.
    if (budget.left == 0) {
      throw Panic("nested CRUD children of " + budget.top + " exceed " +
                  std::to_string(kMaxCRUDChildren) + " entries");
    }
    --budget.left;
    const auto [crud, has_crud] = ModuleForType(*entity, "crud");
    // These point into the local `crud` copy and are used only within this pass of the loop. Null
    // means the entity has no CRUD module to fall back on.
    const auto* props = has_crud ? &crud.PropertyList : nullptr;
    const auto* rels = has_crud ? &crud.RelationList : nullptr;

    CRUDChild child{
        .Alias = alias,
        .Parent = parent,
        .Entity = *entity,
        .Relation = relation->second,
        .ListProperties = ChildFields(decl.PropertyList, props, "list", entity->Properties),
        .PersistProperties = ChildFields(decl.PropertyList, props, "persist", entity->Properties),
        .ListRelations = ChildFields(decl.RelationList, rels, "list", entity->Relations),
        .PersistRelations = ChildFields(decl.RelationList, rels, "persist", entity->Relations),
        .Ancestors = ancestors,
        .Children = {},
    };
    // Children declared in place take precedence; without them, the child entity's own CRUD module
    // supplies the next level.
    const TextMap<EntityCRUDChild>& below =
        decl.Children.empty() && has_crud ? crud.Children : decl.Children;
    // Each child gets its own copy of the chain, so siblings never appear among each other's
    // ancestors. The child is added before its Children are filled, so the entry in the chain has
    // none, and the shared pointers form no cycle.
    auto chain = std::make_shared<std::vector<CRUDChild>>(*ancestors);
    chain->push_back(child);
    child.Children = ResolveChildren(structures, below, *entity, chain, budget);
    result.push_back(std::move(child));
  }
  SortByAlias(result);
  return result;
}

}  // namespace

// Underscores become spaces, the first rune of each word is put in title case, and the spaces are
// dropped: "order_items" turns into "order items" and then "OrderItems". Later letters keep their
// case, so "myURL_list" gives "MyURLList".
std::string CRUDChild::AliasPascal() const {
  std::string spaced = Alias;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::string out;
  out.reserve(spaced.size());
  // Starting after an imaginary space makes the first rune count as the start of a word.
  char32_t prev = ' ';
  std::string_view rest = spaced;
  while (!rest.empty()) {
    const gosem::DecodedRune d = gosem::DecodeRune(rest);
    rest.remove_prefix(d.size);
    const char32_t r = IsWordBreak(prev) ? ToTitle(d.rune) : d.rune;
    prev = d.rune;
    // Only plain spaces are dropped. Other word breaks stay in the result, so "a-b" gives "A-B".
    if (r != ' ') gosem::EncodeRune(out, r);
  }
  return out;
}

const std::vector<CRUDChild>& CRUDChild::AncestorList() const {
  // The empty list is static because a reference to it is returned; it stands in for a null
  // Ancestors.
  static const std::vector<CRUDChild> kNone;
  return Ancestors ? *Ancestors : kNone;
}

// Finds a module stored under the type's name or, failing that, the first one in key order that
// has the type. The result is a separate, refreshed module; false means none was found.
std::pair<EntityModule, bool> ModuleForType(const Structure& structure,
                                            std::string_view module_type) {
  const EntityModule* found = nullptr;
  if (const auto it = structure.Modules.find(module_type); it != structure.Modules.end()) {
    found = &it->second;
  } else {
    // The map is ordered by key in byte order.
    for (const auto& [key, module] : structure.Modules) {
      if (module.Type == module_type) {
        found = &module;
        break;
      }
    }
  }
  if (found == nullptr) return {EntityModule{}, false};
  // The refresh below writes to the entries, so it works on a clone and leaves `structure`
  // unchanged.
  EntityModule module = found->Clone();
  for (auto& [key, list] : module.PropertyList) ResolveEntries(list, structure.Properties);
  for (auto& [key, map] : module.PropertyMap) ResolveEntries(map, structure.Properties);
  for (auto& [key, list] : module.RelationList) ResolveEntries(list, structure.Relations);
  for (auto& [key, map] : module.RelationMap) ResolveEntries(map, structure.Relations);
  return {std::move(module), true};
}

std::vector<CRUDChild> ResolveCRUDChildren(std::span<const Structure> structures,
                                           const Structure& top) {
  const auto [crud, has_crud] = ModuleForType(top, "crud");
  if (!has_crud) return {};
  ChildBudget budget{.top = top.Name.InnerName};
  // The top level passes an empty list, not a null pointer, because ResolveChildren reads its size
  // at once.
  return ResolveChildren(structures, crud.Children, top,
                         std::make_shared<const std::vector<CRUDChild>>(), budget);
}

}  // namespace vorn::gentypes

namespace vorn::gentypes {

// ---- template bindings ------------------------------------------------------------------------

void BindRecord(gotemplate::Binding<CRUDChild>& b) {
  // Ancestors is bound through AncestorList because the member is a shared pointer; templates see
  // a plain list, empty when the pointer is null.
  b.Name("gentypes.CRUDChild")
      .Field("Alias", &CRUDChild::Alias)
      .Field("Parent", &CRUDChild::Parent)
      .Field("Entity", &CRUDChild::Entity)
      .Field("Relation", &CRUDChild::Relation)
      .Field("ListProperties", &CRUDChild::ListProperties)
      .Field("PersistProperties", &CRUDChild::PersistProperties)
      .Field("ListRelations", &CRUDChild::ListRelations)
      .Field("PersistRelations", &CRUDChild::PersistRelations)
      .Field("Ancestors",
             [](const CRUDChild& c) -> const std::vector<CRUDChild>& { return c.AncestorList(); })
      .Field("Children", &CRUDChild::Children)
      .Method("AliasPascal", &CRUDChild::AliasPascal);
}

}  // namespace vorn::gentypes

VORN_GOTEMPLATE_RECORD(vorn::gentypes::CRUDChild);
