#pragma once
// The definition text of translate:json: one "key = quoted text" per line, "#" comments and
// blank lines ignored, plural forms as keys ending in .zero, .one, .two, .few, .many or .other.

#include <string_view>

#include "platform/base/error.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translate {

/// The definitions of `text` (keys not validated; hashes left empty). The quoted text is one
/// Go string literal ("...", `...` or '...'). Errors (kInvalidArgument): "line %d: expected
/// key = quoted text"; "line %d: invalid syntax"; "line %d: duplicate key %s"; "key %s is
/// both text and plural". No partial result.
[[nodiscard]] Expected<Definitions> ParseDefinitions(std::string_view text);

}  // namespace vorn::translate
