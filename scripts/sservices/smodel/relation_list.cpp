/*
 * Turns the text of a relation list or of unique constraints into values. ParseRelations accepts
 * two forms: command lines, which a statement table runs against a RelationBuilder, and compact
 * comma-separated specs, which are parsed directly. Both forms find their target through
 * FindEntity and keep a copy of it in the relation. Unique constraints have the command form only.
 * Each call works on a builder or list of its own, so defaults do not leak from one list to the
 * next, and the first error discards what was gathered before it.
 */
#include "scripts/sservices/smodel/relation_list.h"

#include <memory>
#include <utility>

#include "app/terminal/statement.h"
#include "platform/base/ascii.h"
#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/sservices/smodel/property_list.h"
#include "scripts/sservices/smodel/smodelcommands/relationaddc/relation_add.h"
#include "scripts/sservices/smodel/smodelcommands/relationdefc/relation_def.h"
#include "scripts/sservices/smodel/smodelcommands/shared/relation_sink.h"
#include "scripts/sservices/smodel/smodelcommands/uniqueaddc/unique_add.h"

namespace vorn::smodel {
namespace {

namespace shared = smodelcommands::shared;
namespace relationaddc = smodelcommands::relationaddc;
namespace relationdefc = smodelcommands::relationdefc;
namespace uniqueaddc = smodelcommands::uniqueaddc;

// Shared by both syntaxes, so an unknown target reads the same whichever form the list uses.
Error UnknownRelationEntity(std::string_view name) {
  return InvalidArgument("unknown relation entity {}", gosem::Quote(name));
}

// The one RelationSink: the relations of one list in line order, their targets found among
// the entities the list may point at, and the defaults its `def` lines set.
class RelationBuilder final : public shared::RelationSink {
 public:
  // Only the span is kept, so the entities must outlive the builder.
  explicit RelationBuilder(std::span<const gentypes::Structure> entities) : entities_(entities) {}

  // Looks the target up before storing anything, so a failing line adds no relation. The stored
  // defaults are not applied here: flags and permissions are taken as the statement passes them.
  Status AddRelation(std::string_view name, std::string_view to, std::string_view description,
                     gentypes::RelationFlags flags, gentypes::NodePermissions perms) override {
    const gentypes::Structure* target = FindEntity(entities_, to);
    if (target == nullptr) return Fail(UnknownRelationEntity(to));
    // The relation owns a copy of the target, so it stays valid after the entity list is gone, and
    // later changes to that entity do not reach it.
    relations_.push_back(
        gentypes::Relation{.Name = gencomm::NameFromUnderscore(name),
                           .Doc = std::string(description),
                           .Flags = flags,
                           .To = std::make_shared<const gentypes::Structure>(*target),
                           .Perms = std::move(perms)});
    return Ok();
  }
  shared::RelationDefaults RelationDefaults() const override { return defaults_; }
  // Replaces the whole set; nothing is merged with the earlier defaults.
  void SetRelationDefaults(shared::RelationDefaults defaults) override {
    defaults_ = std::move(defaults);
  }

  // Moves the list out, so it is to be called once, after the run has succeeded.
  std::vector<gentypes::Relation> TakeRelations() { return std::move(relations_); }

 private:
  std::span<const gentypes::Structure> entities_;
  std::vector<gentypes::Relation> relations_;
  shared::RelationDefaults defaults_;
};

// The one uniqueaddc::Sink: the constraints of one text in line order.
class UniqueConstraintBuilder final : public uniqueaddc::Sink {
 public:
  // Stores the field names as given. Whether they exist or repeat an earlier constraint is not
  // checked at this point.
  Status AddUniqueConstraint(std::vector<std::string> fields) override {
    constraints_.push_back(std::move(fields));
    return Ok();
  }
  std::vector<std::vector<std::string>> TakeConstraints() { return std::move(constraints_); }

 private:
  std::vector<std::vector<std::string>> constraints_;
};

// One compact spec: name:entity[:flag...].
Expected<gentypes::Relation> ParseRelationSpec(std::string_view spec,
                                               std::span<const gentypes::Structure> entities) {
  // "owner:user:onremove" gives the name "owner", the entity "user" and one flag. "owner" alone
  // has too few parts and is refused.
  const std::vector<std::string> parts = SplitAndTrim(spec, ":");
  if (parts.size() < 2) {
    return FailInvalid("invalid relation spec {}, expected name:entity[:onremove][:system]",
                       gosem::Quote(spec));
  }
  const gentypes::Structure* target = FindEntity(entities, parts[1]);
  if (target == nullptr) return Fail(UnknownRelationEntity(parts[1]));
  gentypes::RelationFlags flags;
  // Flags start at the third part, in any order and letter case; repeating one changes nothing.
  for (std::size_t i = 2; i < parts.size(); ++i) {
    const std::string flag = gosem::ToLowerString(parts[i]);
    // An empty part is no error, so a trailing colon as in "owner:user:" is accepted.
    if (flag.empty()) continue;
    if (flag == "onremove") {
      flags.OnRemove = true;
    } else if (flag == "system") {
      flags.System = true;
    } else {
      return FailInvalid("unknown relation flag {}", gosem::Quote(parts[i]));
    }
  }
  // The compact form has no place for a description or permissions, so Doc and Perms keep their
  // default values.
  return gentypes::Relation{.Name = gencomm::NameFromUnderscore(parts[0]),
                            .Flags = flags,
                            .To = std::make_shared<const gentypes::Structure>(*target)};
}

}  // namespace

// Reduces a name to its ASCII letters and digits in lower case, so "Order_Item", "order-item" and
// " orderItem " all become "orderitem". Other bytes, including those of non-ASCII letters, are
// dropped.
std::string NormalizeEntityLookupName(std::string_view name) {
  std::string lookup;
  for (const char c : gosem::TrimSpace(name)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) lookup.push_back(AsciiToLower(c));
  }
  return lookup;
}

// Compares the normalized name with three spellings of each entity and returns the first match in
// list order, or null. The pointer refers to an element of the span, so it is valid only as long
// as that storage is.
const gentypes::Structure* FindEntity(std::span<const gentypes::Structure> entities,
                                      std::string_view name) {
  const std::string lookup = NormalizeEntityLookupName(name);
  for (const gentypes::Structure& entity : entities) {
    if (NormalizeEntityLookupName(entity.Name.InnerName) == lookup ||
        NormalizeEntityLookupName(entity.Name.Key) == lookup ||
        NormalizeEntityLookupName(entity.Name.SnakeCase) == lookup) {
      return &entity;
    }
  }
  return nullptr;
}

Expected<std::vector<gentypes::Relation>> ParseRelations(
    const Context& ctx, std::string_view text, std::span<const gentypes::Structure> entities,
    std::span<const gentypes::Role> roles) {
  text = gosem::TrimSpace(text);
  // A blank text means no relations and is not an error.
  if (text.empty()) return std::vector<gentypes::Relation>{};
  // Context and roles matter to the command form only; the compact form below uses neither.
  if (UsesCommandSyntax(text)) return ParseRelationsCommands(ctx, text, entities, roles);
  std::vector<gentypes::Relation> relations;
  for (const std::string_view spec : gosem::SplitString(text, ",")) {
    // The first bad spec ends the parse, and the relations read before it are dropped.
    VORN_ASSIGN_OR_RETURN(gentypes::Relation relation, ParseRelationSpec(spec, entities), "");
    relations.push_back(std::move(relation));
  }
  return relations;
}

Expected<std::vector<gentypes::Relation>> ParseRelationsCommands(
    const Context& ctx, std::string_view text, std::span<const gentypes::Structure> entities,
    std::span<const gentypes::Role> roles) {
  RelationBuilder builder(entities);
  terminal::StatementTable<shared::RelationSink> table;
  // Both statements work on the same builder, which is how defaults set by one line can reach the
  // lines after it.
  table.Add(relationaddc::Command(roles)).Add(relationdefc::Command(roles));
  VORN_TRY(table.Run(ctx, builder, text), "");
  return builder.TakeRelations();
}

Expected<std::vector<std::vector<std::string>>> ParseUniqueConstraintsCommands(
    const Context& ctx, std::string_view text) {
  // The same handling of blank text as for relations, but whatever remains is run as commands
  // without a check of its syntax.
  text = gosem::TrimSpace(text);
  if (text.empty()) return std::vector<std::vector<std::string>>{};
  UniqueConstraintBuilder builder;
  terminal::StatementTable<uniqueaddc::Sink> table;
  table.Add(uniqueaddc::Command());
  VORN_TRY(table.Run(ctx, builder, text), "");
  return builder.TakeConstraints();
}

}  // namespace vorn::smodel
