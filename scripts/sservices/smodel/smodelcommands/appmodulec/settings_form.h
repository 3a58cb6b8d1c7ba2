#pragma once
// The settings form of a "settings" application module: typed fields in the "properties" text,
// links to entities in the "relations" text, and which roles may read and change each.
//
//   def --read=admin,editor --write=admin
//   add --name=site_title --type=web_title --required
//
//   add --name=home_page --to=page

#include <string_view>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::appmodulec {

/// The form as a structure named "settings_form". Lines of both texts: "def" (--read,
/// --write: comma-separated snake-case role names) replaces the current role lists, which
/// carry on into the relations text; "add" adds a field (--name, --type, --required, --list,
/// --doc) or a link (--name, --to, --required, --onremove, --doc). Errors: "unknown role %q",
/// "add requires --name and --type", "unknown property type %q", "field %q is duplicated",
/// "relation add requires --name and --to", "relation %q references unknown entity %q",
/// "relation %q target %q needs a label property", "relation %q target %q has an unknown label
/// property", "relation %q is duplicated", "relation %q conflicts with a property", "expected
/// def or add, got %q", "settings form requires at least one property or relation". A name
/// that does not begin with a letter raises vorn::Panic.
[[nodiscard]] Expected<gentypes::Structure> ParseSettingsForm(const appdef::Model& model,
                                                              std::string_view properties,
                                                              std::string_view relations);

}  // namespace vorn::appmodulec
