#pragma once
// What the relation statements of a relation list need of the list under construction: the
// sink that builds and takes each relation and the defaults `def` lines set.

#include <string_view>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"

namespace vorn::smodelcommands::shared {

/// The flags and permissions a relation `add` line takes for each option it does not write.
struct RelationDefaults {
  gentypes::RelationFlags Flags;
  gentypes::NodePermissions Perms;
};

/// The relation list under construction.
class RelationSink {
 public:
  virtual ~RelationSink();

  /// Builds the relation `name` to the entity named `to` and appends it. Fails when the list
  /// knows no such entity (the sink's own message).
  [[nodiscard]] virtual Status AddRelation(std::string_view name, std::string_view to,
                                           std::string_view description,
                                           gentypes::RelationFlags flags,
                                           gentypes::NodePermissions perms) = 0;
  /// The defaults in force.
  virtual ::vorn::smodelcommands::shared::RelationDefaults RelationDefaults() const = 0;
  /// Replaces the defaults in force, whole.
  virtual void SetRelationDefaults(::vorn::smodelcommands::shared::RelationDefaults defaults) = 0;
};

}  // namespace vorn::smodelcommands::shared
