#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

json::Value ToJson(const TypeColumn& column) { return TypeColumnJson().Write(column); }

Expected<json::Value> ToJson(const TypeExtension& extension) {
  return TypeExtensionJson().Write(extension);
}

}  // namespace vorn::gentypes
