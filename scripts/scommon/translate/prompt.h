#pragma once
// The prompt both machine-translation providers send for one text.

#include <string>
#include <string_view>

namespace vorn::translate {

/// "Translate from SRC to DST.\n" (codes upper-cased), "Context (do not translate): C\n" when
/// the context is not blank, then `instructions` (the provider's own lines, each ending in
/// "\n") and "Text to translate:\n" followed by the text.
std::string TranslationPrompt(std::string_view source, std::string_view target,
                              std::string_view context, std::string_view instructions,
                              std::string_view text);

}  // namespace vorn::translate
