#pragma once
// The state one dashboard read shares between its statements, and the lookups they resolve
// their options with (roles, the entity a widget or link reads from, entity modules written as
// entity.module, the properties of an entity). Internal to appmodulec.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::appmodulec {

/// An entity module named by an entity.module text, with the entity that holds it. Both point
/// into the builder's model.
struct ModuleTarget {
  const gentypes::Structure* entity = nullptr;
  const gentypes::EntityModule* module = nullptr;
};

/// The record of one dashboard read and where its statements append. `model` and `dashboard`
/// are borrowed from ParseDashboard and outlive the read. The indexes are -1 while there is no
/// current group, section or widget (`current_widget` indexes the current section's widgets);
/// each name set is its own name space, widget names shared by all sections.
struct DashboardBuilder {
  const appdef::Model* model = nullptr;
  gentypes::Dashboard* dashboard = nullptr;
  int current_group = -1;
  int current_section = -1;
  int current_widget = -1;
  std::set<std::string, std::less<>> groups;
  std::set<std::string, std::less<>> sections;
  std::set<std::string, std::less<>> widgets;

  /// The role list of a --roles text in the order written: empty for a blank text; items
  /// split at "," and trimmed. An empty or repeated item fails with "invalid roles %q" (the
  /// whole text), then an item that is no declared role's snake-case name (exactly) with
  /// "unknown role %q".
  [[nodiscard]] Expected<std::vector<std::string>> Roles(std::string_view text) const;
  /// The entity a statement reads from: the --entity text found as an entity, or the entity of
  /// the --module text (see Module). Exactly one must be non-blank, else "requires exactly one
  /// of --entity or --module"; an entity not found gives "unknown entity %q".
  [[nodiscard]] Expected<const gentypes::Structure*> Source(std::string_view entity,
                                                            std::string_view module) const;
  /// The entity module of an entity.module text: "module must use entity.module form, got
  /// %q", "module %q has unknown entity", "unknown module %q" (the text as written).
  [[nodiscard]] Expected<ModuleTarget> Module(std::string_view text) const;
  /// The property of `entity` named `field` in any name form (relations are not found), else
  /// "entity %q has no field %q" (the entity's snake-case name, the field as written).
  [[nodiscard]] Expected<const gentypes::Property*> Property(
      std::string_view field, const gentypes::Structure& entity) const;
};

/// `text` split at "," with the blanks around each item removed; "{what} must be non-empty
/// and unique" for an empty or repeated item. Each item is also looked up as a property of
/// `entity`, in order, whose error is returned.
[[nodiscard]] Expected<std::vector<std::string>> FieldList(const DashboardBuilder& builder,
                                                           std::string_view text,
                                                           const gentypes::Structure& entity,
                                                           std::string_view what);

/// The decimal integer (optional sign) `text` when it lies in [1, max], else "limit must be
/// 1..{max}".
[[nodiscard]] Expected<long> ReadLimit(std::string_view text, long max);

}  // namespace vorn::appmodulec
