#pragma once
// Unicode normalization over libutf8proc (its tables, Unicode 15 for libutf8proc 2.8).

#include <string>
#include <string_view>

namespace vorn::unicode {

/// `text` in normalization form NFC (canonical decomposition, then canonical composition).
/// Text that is not valid UTF-8 is returned unchanged.
std::string NormalizeNFC(std::string_view text);

}  // namespace vorn::unicode
