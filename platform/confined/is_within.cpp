/*
 * Decides containment from the relative path between the two names.
 */
#include "platform/confined/is_within.h"

#include <string>

#include "platform/base/error.h"
#include "platform/gosem/path.h"

namespace vorn::confined {

bool IsWithin(std::string_view base, std::string_view target) {
  const Expected<std::string> rel = gosem::Rel(base, target);
  if (!rel) return false;
  if (*rel == "..") return false;
  // The slash matters: "..b" is an ordinary name inside.
  return !rel->starts_with("../");
}

}  // namespace vorn::confined
