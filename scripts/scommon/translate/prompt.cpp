/*
 * Builds the prompt as one string in a fixed order, with the text last so that nothing follows it.
 */
#include "scripts/scommon/translate/prompt.h"

#include "platform/gosem/strings.h"

namespace vorn::translate {

std::string TranslationPrompt(std::string_view source, std::string_view target,
                              std::string_view context, std::string_view instructions,
                              std::string_view text) {
  std::string prompt = "Translate from ";
  prompt += gosem::ToUpperString(source);
  prompt += " to ";
  prompt += gosem::ToUpperString(target);
  prompt += ".\n";
  // Trimming serves only this test: a context of blanks is dropped, any other is added with its
  // own spaces.
  if (!gosem::TrimSpace(context).empty()) {
    prompt += "Context (do not translate): ";
    prompt += context;
    prompt += '\n';
  }
  prompt += instructions;
  prompt += "Text to translate:\n";
  prompt += text;
  return prompt;
}

}  // namespace vorn::translate
