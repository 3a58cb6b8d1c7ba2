#pragma once
// Compiling herd/views/foundation.vorn against a project's model: the selected surfaces, the
// generated views and the one foundation catalogue they compile against.

#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/foundation.h"
#include "scripts/viewdocument/project.h"

namespace vorn::viewdocument {

/// The foundation `text` (the bytes of foundation.vorn) generates for `project`, which is read
/// (ResolvedModels, LocalModelPaths, GoPrefix) and not changed.
[[nodiscard]] Expected<GeneratedFoundation> CompileFoundation(const Project& project,
                                                              std::string_view text);

}  // namespace vorn::viewdocument
