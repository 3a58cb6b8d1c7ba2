#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_add.h"

#include "app/terminal/statement.h"
#include "platform/gosem/strings.h"

namespace vorn::moduleaddc {

Status ParseSystemAt(const Context& ctx, std::string_view text,
                     const terminal::SourceLocation& location, gentypes::Structure& entity,
                     const gentypes::TextMap<gentypes::EntityModuleDef>& definitions,
                     std::span<const gentypes::Role> roles) {
  if (gosem::TrimSpace(text).empty()) return Ok();
  static_cast<void>(definitions);
  static_cast<void>(roles);
  terminal::StatementTable<gentypes::Structure> table;
  return table.Run(ctx, entity, text, location);
}

}  // namespace vorn::moduleaddc
