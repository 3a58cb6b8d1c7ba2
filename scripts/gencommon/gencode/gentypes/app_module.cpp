#include "scripts/gencommon/gencode/gentypes/app_module.h"

namespace vorn::gentypes {

std::pair<EntityModuleValue, bool> AppModule::Value(std::string_view name) const {
  return FindModuleValue(Property, name);
}

}  // namespace vorn::gentypes
