#pragma once
// What the property statements of a property list need of the list under construction: the
// sink that takes the properties, the defaults that `def` lines set for the `add` lines after
// them, and the optional type lookup a sink may offer.

#include <optional>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::smodelcommands::shared {

/// The flags and permissions an `add` line takes for each option it does not write.
struct PropertyDefaults {
  gentypes::PropertyFlags Flags;
  gentypes::NodePermissions Perms;
};

/// The property list under construction.
class PropertySink {
 public:
  virtual ~PropertySink();

  /// Appends `property` to the list.
  [[nodiscard]] virtual Status AddProperty(gentypes::Property property) = 0;
  /// The defaults in force.
  virtual ::vorn::smodelcommands::shared::PropertyDefaults PropertyDefaults() const = 0;
  /// Replaces the defaults in force, whole.
  virtual void SetPropertyDefaults(::vorn::smodelcommands::shared::PropertyDefaults defaults) = 0;
};

/// A type lookup a PropertySink may offer as well: when the sink of an `add` line has it, its
/// answer (found or not) decides the line's type.
class PropertyTypeLookup {
 public:
  virtual ~PropertyTypeLookup();

  /// The type named `name`, or nullopt when there is none.
  virtual std::optional<gentypes::Type> LookupType(std::string_view name) const = 0;
};

}  // namespace vorn::smodelcommands::shared
