#include "scripts/viewdocument/foundation_compile.h"

namespace vorn::viewdocument {

// Interim definition, replaced by the compiler.
Expected<GeneratedFoundation> CompileFoundation(const Project&, std::string_view) {
  return std::unexpected(
      Error("foundation compilation is not available in this build", ErrorCode::kUnimplemented));
}

}  // namespace vorn::viewdocument
