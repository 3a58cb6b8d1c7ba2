#include "scripts/sservices/smodel/smodelcommands/shared/provider.h"

namespace vorn::shared {

Provider::~Provider() = default;

}  // namespace vorn::shared
