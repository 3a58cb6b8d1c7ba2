#pragma once
// The tool's own identity and version.

#include <string>

#include "app/core/app_def.h"

namespace vorn::appdef {

/// The tool's version text.
std::string Version();

/// The tool's identity: name "vorn", the tool's version, environment prefix "VORN".
core::AppDef ToolAppDef();

}  // namespace vorn::appdef
