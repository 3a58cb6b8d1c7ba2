/*
 * Holds the option table and the dispatch shared by the six entity statements. EntityCommand
 * decodes a line through EntityArgFields, stores the source of the system text in its Validate,
 * and its Run passes the arguments to RunEntityOperation, which picks the provider method.
 */
#include "scripts/sservices/smodel/smodelcommands/shared/entity_statement.h"

namespace vorn::smodelcommands::shared {

terminal::OptionFields<EntityArgs> EntityArgFields() {
  return terminal::OptionFields<EntityArgs>()
      .Option("Name", &EntityArgs::Name, "name", "entity name")
      .Option("Base", &EntityArgs::Base, "base", "base entity name")
      .Option("Label", &EntityArgs::Label, "label", "optional field name to use as entity label")
      .Option("Description", &EntityArgs::Description, "doc",
              "optional English description for the entity")
      .Option("Props", &EntityArgs::Props, "properties", "comma-separated properties")
      .Option("Relations", &EntityArgs::Relations, "relations", "comma-separated relations")
      .Option("Constraints", &EntityArgs::Constraints, "constraints", "constraint subcommands")
      .Option("System", &EntityArgs::System, "system", "system subcommands");
}

Status RunEntityOperation(const Context& ctx, Provider& provider, EntityOperation operation,
                          const EntityArgs& args) {
  // SourceAwareProvider is not derived from Provider, so this is a cross-cast: it succeeds only
  // when the provider object implements both interfaces, and gives null otherwise.
  if (auto* located = dynamic_cast<SourceAwareProvider*>(&provider)) {
    const terminal::SourceLocation& at = args.SystemSource;
    // Each operation listed returns from this switch. A new EntityOperation needs a case in both
    // switches: without one here, a located provider would get the plain call and lose the
    // location.
    switch (operation) {
      case EntityOperation::kAdd: return located->AddEntityAt(ctx, args, at);
      case EntityOperation::kAddBase: return located->AddBaseEntityAt(ctx, args, at);
      case EntityOperation::kExtend: return located->ExtendEntityAt(ctx, args, at);
      case EntityOperation::kExtendBase: return located->ExtendBaseEntityAt(ctx, args, at);
      case EntityOperation::kOverwrite: return located->OverwriteEntityAt(ctx, args, at);
      case EntityOperation::kOverwriteBase: return located->OverwriteBaseEntityAt(ctx, args, at);
    }
  }
  switch (operation) {
    case EntityOperation::kAdd: return provider.AddEntity(ctx, args);
    case EntityOperation::kAddBase: return provider.AddBaseEntity(ctx, args);
    case EntityOperation::kExtend: return provider.ExtendEntity(ctx, args);
    case EntityOperation::kExtendBase: return provider.ExtendBaseEntity(ctx, args);
    case EntityOperation::kOverwrite: return provider.OverwriteEntity(ctx, args);
    case EntityOperation::kOverwriteBase: return provider.OverwriteBaseEntity(ctx, args);
  }
  // Reached only by a value with no case above; it reports success without calling the provider.
  return Ok();
}

}  // namespace vorn::smodelcommands::shared
