#pragma once
// The property and relation map texts of app:module:def: one "def" line per field.
//
//   def --name=title --type=web_title --required --default=name
//   extendable
//
//   def --name=customer --to=buyer --default=client --required

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/app_module.h"
#include "scripts/gencommon/gencode/gentypes/entity_module.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::appmodulec {

/// Resolves a type name; nullopt for an unknown one.
using TypeLookup = std::function<std::optional<gentypes::Type>(std::string_view name)>;

/// Reads a property map text: a line "extendable" sets Extendable; every other line must begin
/// with "def" ("expected def or extendable, got %q") and name a field once ("def requires
/// --name", "field %q is defined more than once"). A "--type" is resolved by the first of
/// `lookups` alone, or without any by the built-in types ("field %q has unknown property type
/// %q"); without it the field takes any property type.
[[nodiscard]] Expected<gentypes::EntityModuleMapDef> ParsePropertyDef(
    std::string_view text, std::span<const TypeLookup> lookups);

/// Reads a relation map text: every line names a field ("def requires --name"; its first
/// word is not examined) with "--required", "--default" and "--to" (the target's role). A
/// later line of the same name replaces the earlier one.
[[nodiscard]] Expected<gentypes::AppModuleRelationMapDef> ParseRelationDef(std::string_view text);

}  // namespace vorn::appmodulec
