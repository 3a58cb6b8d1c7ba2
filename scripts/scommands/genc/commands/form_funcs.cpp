#include "scripts/scommands/genc/commands/form_funcs.h"

#include <map>
#include <memory>

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/scommands/genc/commands/model_funcs.h"

namespace vorn::commands {

namespace {

using gentypes::Property;
using gentypes::Structure;

void AppendPersist(const gentypes::EntityModule& module, std::vector<Property>& out) {
  const auto it = module.PropertyList.find("persist");
  if (it != module.PropertyList.end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

// The group's checkbox property: of the built-in bool type, named after the group.
bool IsCheckbox(const Property& p, const gentypes::PropertyGroup& group) {
  return p.Type == gentypes::Builtin(gentypes::BuiltinType::kBool) &&
         p.Name.SnakeCase == group.Name.SnakeCase + "_checkbox";
}

std::string MaskTerm(const Property& p) { return "mask().write['" + p.Name.CamelCase + "']"; }

}  // namespace

std::pair<std::vector<Property>, bool> ConfiguredFormProperties(const Structure& entity) {
  std::vector<Property> list;
  bool configured = false;
  // The crud module by key only; the owner modules by type.
  if (const auto it = entity.Modules.find("crud"); it != entity.Modules.end()) {
    AppendPersist(it->second, list);
    configured = true;
  }
  for (const std::string_view type : {"my_crud", "personal_row_crud"}) {
    const auto [module, found] = gentypes::ModuleForType(entity, type);
    if (!found) continue;
    AppendPersist(module, list);
    configured = true;
  }
  if (!configured) return {{}, false};
  return {gentypes::PersistProperties(list, entity), true};
}

std::vector<Property> FormProperties(const Structure& entity) {
  auto [list, configured] = ConfiguredFormProperties(entity);
  if (configured) return std::move(list);
  return Properties(entity);
}

std::vector<FormPropertyGroup> FormPropertyGroups(const Structure& entity) {
  std::vector<FormPropertyGroup> sections;
  // Group inner name to the index of its section.
  std::map<std::string, std::size_t, std::less<>> named;
  for (const Property& p : FormProperties(entity)) {
    if (p.Group == nullptr) {
      if (sections.empty() || !sections.back().Name.empty()) sections.emplace_back();
      sections.back().Properties.push_back(p);
      continue;
    }
    const gentypes::PropertyGroup& group = *p.Group;
    auto [at, added] = named.try_emplace(group.Name.InnerName, sections.size());
    if (added) {
      sections.push_back({.Name = group.Name.InnerName,
                          .Label = group.Label.empty() ? group.Name.PascalCase : group.Label,
                          .Optional = group.Optional});
    }
    FormPropertyGroup& section = sections[at->second];
    if (IsCheckbox(p, group)) {
      section.Checkbox = std::make_shared<const Property>(p);
    } else {
      section.Properties.push_back(p);
    }
  }
  return sections;
}

std::string FormGroupMaskCondition(const FormPropertyGroup& group) {
  std::string out;
  const auto add = [&](const Property& p) {
    if (p.Flags.System) return;
    if (!out.empty()) out += " || ";
    out += MaskTerm(p);
  };
  if (group.Checkbox != nullptr) add(*group.Checkbox);
  for (const Property& p : group.Properties) add(p);
  return out.empty() ? "false" : out;
}

}  // namespace vorn::commands
