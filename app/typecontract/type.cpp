#include "app/typecontract/type.h"

namespace vorn::typecontract {

std::string ConstraintCode(std::string_view constraint_kind) {
  std::string code(constraint_kind);
  for (char& c : code) {
    if (c == '-') c = '_';
  }
  return code;
}

}  // namespace vorn::typecontract
