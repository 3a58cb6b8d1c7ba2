/*
 * Resolves the texts of dashboard options (roles, entities, entity.module names, fields, limits)
 * against the model or fails with a message that names the bad part. The lookups change neither
 * model nor builder, so a statement can run them before it appends anything. The pointers they
 * return lead into the model and hold only while its entities and modules stay in place. Source
 * relies on Module for the entity.module form, and FieldList checks each item through Property.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard_builder.h"

#include <algorithm>
#include <cstdint>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/find_entity.h"

namespace vorn::appmodulec {
namespace {

bool IsBlank(std::string_view text) { return gosem::TrimSpace(text).empty(); }

}  // namespace

// Works in two passes, so the form of the whole list is judged before any role is looked up:
// `admin,admin,nosuch` fails as invalid roles, not as an unknown role. ` admin, editor ` gives
// `admin` and `editor`.
Expected<std::vector<std::string>> DashboardBuilder::Roles(std::string_view text) const {
  std::vector<std::string> roles;
  if (IsBlank(text)) return roles;
  for (const std::string_view raw : gosem::SplitString(text, ",")) {
    const std::string_view item = gosem::TrimSpace(raw);
    if (item.empty() || std::find(roles.begin(), roles.end(), item) != roles.end()) {
      return FailInvalid("invalid roles {}", gosem::Quoted(text));
    }
    roles.emplace_back(item);
  }
  for (const std::string& item : roles) {
    const auto& all = model->Roles.All;
    const bool known = std::any_of(all.begin(), all.end(), [&](const gentypes::Role& role) {
      return role.Name.SnakeCase == item;
    });
    if (!known) return FailInvalid("unknown role {}", gosem::Quoted(item));
  }
  return roles;
}

Expected<const gentypes::Structure*> DashboardBuilder::Source(std::string_view entity,
                                                              std::string_view module) const {
  // Equal answers mean that both texts are blank or both are filled, and either is refused.
  if (IsBlank(entity) == IsBlank(module)) {
    return FailInvalid("requires exactly one of --entity or --module");
  }
  if (!entity.empty()) {
    const gentypes::Structure* found = FindEntity(model->Entities, entity);
    if (found == nullptr) return FailInvalid("unknown entity {}", gosem::Quoted(entity));
    return found;
  }
  VORN_ASSIGN_OR_RETURN(const ModuleTarget target, Module(module), "");
  return target.entity;
}

Expected<ModuleTarget> DashboardBuilder::Module(std::string_view text) const {
  const std::vector<std::string_view> parts = gosem::SplitString(gosem::TrimSpace(text), ".");
  // `order.crud` splits into two parts and passes; `order` gives one part and `a.b.c` three, so
  // both are refused before any lookup.
  if (parts.size() != 2 || IsBlank(parts[0]) || IsBlank(parts[1])) {
    return FailInvalid("module must use entity.module form, got {}", gosem::Quoted(text));
  }
  const gentypes::Structure* entity = FindEntity(model->Entities, parts[0]);
  if (entity == nullptr) return FailInvalid("module {} has unknown entity", gosem::Quoted(text));
  const auto it = entity->Modules.find(parts[1]);
  if (it == entity->Modules.end()) return FailInvalid("unknown module {}", gosem::Quoted(text));
  return ModuleTarget{.entity = entity, .module = &it->second};
}

Expected<const gentypes::Property*> DashboardBuilder::Property(
    std::string_view field, const gentypes::Structure& entity) const {
  // Properties are keyed by inner name, so the field is converted to that form first; looking up
  // the raw text would miss other spellings of the same name.
  const auto it = entity.Properties.find(gencomm::NameFromUnderscore(field).InnerName);
  if (it == entity.Properties.end()) {
    return FailInvalid("entity {} has no field {}", gosem::Quoted(entity.Name.SnakeCase),
                       gosem::Quoted(field));
  }
  return &it->second;
}

Expected<std::vector<std::string>> FieldList(const DashboardBuilder& builder, std::string_view text,
                                             const gentypes::Structure& entity,
                                             std::string_view what) {
  std::vector<std::string> fields;
  for (const std::string_view raw : gosem::SplitString(text, ",")) {
    const std::string_view item = gosem::TrimSpace(raw);
    if (item.empty() || std::find(fields.begin(), fields.end(), item) != fields.end()) {
      return FailInvalid("{} must be non-empty and unique", what);
    }
    // Only the check matters here: the property found is dropped, and the list keeps the item as
    // written.
    VORN_TRY(builder.Property(item, entity), "");
    fields.emplace_back(item);
  }
  return fields;
}

// Text that is no number, a number that overflows and one out of range all give the same message.
// With a max of 50, `1` and `50` pass while `0`, `51` and `-3` fail.
Expected<long> ReadLimit(std::string_view text, long max) {
  const Expected<int64_t> limit = gosem::ParseInt(text, 10, 0);
  // The failed parse must be tested first, since *limit may be read only when a value is present.
  // The upper bound also makes the cast below lossless, because max is itself a long.
  if (!limit || *limit < 1 || *limit > max) return FailInvalid("limit must be 1..{}", max);
  return static_cast<long>(*limit);
}

}  // namespace vorn::appmodulec
