#pragma once
// The form property functions: which properties an entity's edit form edits, how they fall
// into sections (its property groups, each optionally behind a checkbox, and runs of properties
// of no group), and the front-end condition under which a section is editable. None fails.

#include <string>
#include <utility>
#include <vector>

#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"

namespace vorn::commands {

/// The "persist" lists of the module under the key "crud", then of the my_crud and the
/// personal_row_crud modules (found by type), through PersistProperties; true when one of the
/// three modules exists (the list may then be empty), else an empty list and false.
std::pair<std::vector<gentypes::Property>, bool> ConfiguredFormProperties(
    const gentypes::Structure& entity);
/// The configured list, else every property: "id" first, then by inner name.
std::vector<gentypes::Property> FormProperties(const gentypes::Structure& entity);
/// The sections of FormProperties in the order they begin: a group's section where its first
/// property stands, holding the group's checkbox property apart; runs of properties of no group
/// in unnamed sections.
std::vector<FormPropertyGroup> FormPropertyGroups(const gentypes::Structure& entity);
/// "mask().write['<camel>']" of the checkbox and of every property that is not a system
/// property, joined by " || "; "false" when there are none.
std::string FormGroupMaskCondition(const FormPropertyGroup& group);

}  // namespace vorn::commands
