/*
 * Turns the CRUD child trees of a model's entities into the lists, names and routes that templates
 * ask for. Functions that take the model resolve the trees anew on each call, then walk them
 * parent first and return copies, so no result is cached. AddNestedCRUDFuncs offers some of them
 * to templates through closures that share ownership of the model.
 */
#include "scripts/scommands/genc/commands/nested_crud_templates.h"

#include <algorithm>
#include <map>

#include "platform/gosem/strings.h"
#include "scripts/scommands/genc/commands/nested_services.h"

namespace vorn::commands {

namespace {

using gentypes::CRUDChild;
using gotemplate::Function;

// Each entry is copied with its own subtree, so the flat list still carries Children. The output
// must not be the list being walked, since growing it could move the elements.
void AppendPreOrder(std::span<const CRUDChild> children, std::vector<CRUDChild>& out) {
  for (const CRUDChild& child : children) {
    out.push_back(child);
    AppendPreOrder(child.Children, out);
  }
}

// The route so far is the prefix for the level below. Alias "lines" over camel-case "orderLine"
// gives "/lines/:orderLineId", and "notes" over "note" beneath it gives
// "/lines/:orderLineId/notes/:noteId".
void AppendRoutes(std::span<const CRUDChild> children, const std::string& prefix,
                  std::vector<std::string>& out) {
  for (const CRUDChild& child : children) {
    std::string route = prefix + "/" + child.Alias + "/:" + NestedIdentifierName(child.Entity);
    out.push_back(route);
    AppendRoutes(child.Children, route, out);
  }
}

}  // namespace

std::vector<CRUDChild> CRUDChildren(const appdef::Model& model, const gentypes::Structure& entity) {
  return gentypes::ResolveCRUDChildren(model.Entities, entity);
}

std::vector<CRUDChild> CRUDIncomingChildren(const appdef::Model& model,
                                            const gentypes::Structure& entity) {
  std::vector<CRUDChild> taken;
  for (const gentypes::Structure& root : model.Entities) {
    // The loop owns the flattened copies, so matches can be moved out of it. Duplicates stay: a
    // collection met in several trees is taken at each meeting.
    for (CRUDChild& child : FlattenNestedCRUDChildren(CRUDChildren(model, root))) {
      if (child.Entity.Name.InnerName == entity.Name.InnerName) taken.push_back(std::move(child));
    }
  }
  const auto key = [](const CRUDChild& c) {
    return c.Parent.Name.InnerName + "." + c.Relation.Name.InnerName;
  };
  std::stable_sort(taken.begin(), taken.end(),
                   [&](const CRUDChild& a, const CRUDChild& b) { return key(a) < key(b); });
  return taken;
}

std::vector<CRUDChild> FlattenNestedCRUDChildren(std::span<const CRUDChild> children) {
  std::vector<CRUDChild> out;
  AppendPreOrder(children, out);
  return out;
}

// Looks only at the list itself, not at Children, so a caller that wants deeper levels must pass a
// flattened list.
std::vector<CRUDChild> UniqueNestedCRUDEntities(std::span<const CRUDChild> children) {
  std::vector<CRUDChild> out;
  for (const CRUDChild& child : children) {
    const bool seen = std::any_of(out.begin(), out.end(), [&](const CRUDChild& c) {
      return c.Entity.Name.InnerName == child.Entity.Name.InnerName;
    });
    if (!seen) out.push_back(child);
  }
  return out;
}

std::vector<CRUDChild> NestedCRUDEntities(const appdef::Model& model) {
  std::map<std::string, CRUDChild, std::less<>> last;
  for (const gentypes::Structure& root : model.Entities) {
    for (CRUDChild& child : FlattenNestedCRUDChildren(CRUDChildren(model, root))) {
      // The key is copied out first, because the child it comes from is moved in the next
      // statement.
      std::string key = child.Entity.Name.InnerName;
      last.insert_or_assign(std::move(key), std::move(child));
    }
  }
  std::vector<CRUDChild> out;
  out.reserve(last.size());
  // The map's order makes the result sorted by inner name.
  for (auto& [key, child] : last) out.push_back(std::move(child));
  return out;
}

std::string NestedCRUDName(const gentypes::Structure& parent, const gentypes::Structure& entity,
                           const gentypes::Relation& relation) {
  return parent.Name.PascalCase + entity.Name.PascalCase + relation.Name.PascalCase +
         "NestedCRUDRepository";
}

// Only the first character of a word changes: "order-line items" gives "OrderLineItems" and
// "orderLINE" gives "OrderLINE". Runs of separators count as one, and text made only of separators
// gives an empty string.
std::string NestedAliasPascal(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t begin = text.find_first_not_of("_- ", i);
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of("_- ", begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(begin, end - begin);
    // The first character is one UTF-8 sequence: its lead byte gives its length.
    const auto lead = static_cast<unsigned char>(word[0]);
    const std::size_t first = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The length is capped at the word's size for a sequence cut short at its end; the next line's
    // test likewise keeps substr from starting past the end, which would throw.
    out += gosem::ToUpperString(word.substr(0, std::min(first, word.size())));
    if (first < word.size()) out += word.substr(first);
    i = end;
  }
  return out;
}

std::vector<std::string> NestedCRUDRoutes(const appdef::Model& model,
                                          const gentypes::Structure& entity) {
  std::vector<std::string> out;
  AppendRoutes(CRUDChildren(model, entity), "", out);
  return out;
}

// With ancestor part "Lines" and own part "Notes" the result is "nestedLinesNotes".
std::string NestedMethodBase(const CRUDChild& child) {
  std::string base = "nested";
  for (const CRUDChild& ancestor : child.AncestorList()) base += ancestor.AliasPascal();
  return base + child.AliasPascal();
}

std::string NestedExportedName(const CRUDChild& child) {
  // Six is the length of "nested", the prefix set in NestedMethodBase; change both together.
  // "nestedLinesNotes" becomes "NestedLinesNotes".
  return "Nested" + NestedMethodBase(child).substr(6);
}

std::string NestedModelAlias(const gentypes::Structure& entity) {
  return entity.Name.SnakeCase + "NestedModel";
}

// AppendRoutes uses this name as the route parameter, so a change here also changes every item
// route.
std::string NestedIdentifierName(const gentypes::Structure& entity) {
  return entity.Name.CamelCase + "Id";
}

// Each closure holds its own shared pointer, so the model lives as long as the table's functions
// do. The model must not be null, and entries already under these names are replaced.
void AddNestedCRUDFuncs(gotemplate::FuncMap& table, std::shared_ptr<const appdef::Model> model) {
  using Entity = const gentypes::Structure&;
  const auto children = [model](Entity entity) { return CRUDChildren(*model, entity); };
  table.insert_or_assign("crudChildren", Function::Of(children));
  // Two template names for the same function.
  table.insert_or_assign("nestedCRUDChildren", Function::Of(children));
  table.insert_or_assign("hasCRUDChildren", Function::Of([model](Entity entity) {
                           return !CRUDChildren(*model, entity).empty();
                         }));
  table.insert_or_assign("crudIncomingChildren", Function::Of([model](Entity entity) {
                           return CRUDIncomingChildren(*model, entity);
                         }));
  table.insert_or_assign("nestedCRUDAPI", Function::Of([model](Entity entity) {
                           return NestedCRUDAPI(*model, entity);
                         }));
  table.insert_or_assign("nestedCRUDRoutes", Function::Of([model](Entity entity) {
                           return NestedCRUDRoutes(*model, entity);
                         }));
}

}  // namespace vorn::commands
