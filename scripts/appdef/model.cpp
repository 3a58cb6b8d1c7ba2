#include "scripts/appdef/model.h"

#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

namespace vorn::appdef {

const gentypes::Type* Model::LookupType(std::string_view name) const {
  if (const auto it = Types.find(name); it != Types.end()) return &it->second;
  return gentypes::LookupBuiltinType(name);
}

}  // namespace vorn::appdef
