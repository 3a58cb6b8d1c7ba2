/*
 * Defines the virtual destructors of the two provider interfaces out of line.
 */
#include "scripts/sservices/smodel/smodelcommands/shared/provider.h"

namespace vorn::smodelcommands::shared {

Provider::~Provider() = default;
SourceAwareProvider::~SourceAwareProvider() = default;

}  // namespace vorn::smodelcommands::shared
