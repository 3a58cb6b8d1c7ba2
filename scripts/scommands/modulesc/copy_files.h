#pragma once
// The template values of module file copies: ${...} in a copy's paths and replacements is a
// Go template action over the application model.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/appdef/model.h"

namespace vorn::modulesc {

/// `text` with every "${X}" whose X holds no brace turned into "{{X}}", parsed as a template
/// named "arg" (no extra functions) and executed on a record whose one field, Model, is
/// `model`. Parse and execution errors are returned as the template engine gives them.
[[nodiscard]] Expected<std::string> Render(std::string_view text, const appdef::Model& model);

}  // namespace vorn::modulesc
