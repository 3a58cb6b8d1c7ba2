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

Status RunEntityOperation(Provider& provider, EntityOperation operation,
                          const EntityArgs& args) {
  if (auto* located = dynamic_cast<SourceAwareProvider*>(&provider)) {
    const terminal::SourceLocation& at = args.SystemSource;
    switch (operation) {
      case EntityOperation::kAdd: return located->AddEntityAt(args, at);
      case EntityOperation::kAddBase: return located->AddBaseEntityAt(args, at);
      case EntityOperation::kExtend: return located->ExtendEntityAt(args, at);
      case EntityOperation::kExtendBase: return located->ExtendBaseEntityAt(args, at);
      case EntityOperation::kOverwrite: return located->OverwriteEntityAt(args, at);
      case EntityOperation::kOverwriteBase: return located->OverwriteBaseEntityAt(args, at);
    }
  }
  switch (operation) {
    case EntityOperation::kAdd: return provider.AddEntity(args);
    case EntityOperation::kAddBase: return provider.AddBaseEntity(args);
    case EntityOperation::kExtend: return provider.ExtendEntity(args);
    case EntityOperation::kExtendBase: return provider.ExtendBaseEntity(args);
    case EntityOperation::kOverwrite: return provider.OverwriteEntity(args);
    case EntityOperation::kOverwriteBase: return provider.OverwriteBaseEntity(args);
  }
  return Ok();
}

}  // namespace vorn::smodelcommands::shared
