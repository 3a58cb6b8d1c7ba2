#pragma once
// The form side of value and contract types: the editor node tree of a type, the generic value
// editor component every field component uses, and the Angular field component of a type.

#include <string>
#include <string_view>

#include "platform/json/value.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::commands {

/// The deepest editor node tree; nodes below are left as text nodes.
inline constexpr int kMaxValueEditorDepth = 40;

/// The editor node of the type named `name` at `depth` (callers start at 0): an object with the
/// keys element, fields, kind, name, required and type where they apply.
json::Value ValueEditorTree(std::string_view name, int depth, const appdef::Model& model);

/// The source of the generic value editor component that every field component uses.
std::string_view ValueEditorComponent();

/// The Angular form-field component of `type` (a value type or a scalar contract type).
std::string ValueFieldSource(const appdef::Model& model, const gentypes::Type& type);

}  // namespace vorn::commands
