#include "app/envfiles/envfiles.h"

namespace vorn::envfiles {

// TODO: read through the project's dotenv reader (issue 4); until then nothing is loaded.
Status Load(const std::string& /*directory*/, std::initializer_list<Kind> /*kinds*/) {
  return Ok();
}

}  // namespace vorn::envfiles
