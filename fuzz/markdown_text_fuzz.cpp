// The Markdown translator's text operations over any document: protection, chunking and the
// checks of an answer end in a result or an error with a message, every chunk returned
// unchanged passes its checks, and the protected document, restored, is the document byte for
// byte (text that reads as a token included).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/scommands/translatec/markdown_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = vorn::translatec;
  const std::string_view input = vorn::fuzz::AsText(data, size);
  const t::ProtectedMarkdown protected_text = t::ProtectMarkdownLiterals(input);
  const std::vector<std::string> chunks = t::SplitMarkdownChunks(protected_text.text, 3500);
  // A translation that changes nothing passes every check of its chunk (with one language
  // for both sides, so that a documentation link of the source language may stay).
  for (const std::string& chunk : chunks) {
    const vorn::Expected<t::MarkdownPair> pair =
        t::PrepareMarkdownReview(chunk, chunk, protected_text.literals);
    VORN_CHECK(pair.has_value(), "an unchanged chunk refused");
    VORN_CHECK(pair->source == pair->translation, "one text restored two ways");
    const vorn::Status valid =
        t::ValidateTranslatedMarkdown(pair->source, pair->translation, "en", "en");
    VORN_CHECK(valid.has_value(), "an unchanged chunk fails the structure check");
    const vorn::Status other =
        t::ValidateTranslatedMarkdown(pair->source, pair->translation, "en", "pl");
    VORN_CHECK(other || !other.error().message().empty(), "a failure without a message");
  }
  // The whole protected text restores to the input, token texts of its own included.
  const vorn::Expected<std::string> restored =
      t::RestoreMarkdownLiterals(protected_text.text, protected_text.literals);
  VORN_CHECK(restored.has_value(), "the protected text does not restore");
  VORN_CHECK(*restored == input, "restoration does not give the document back");
  // Any text as a model's answer.
  const vorn::Expected<std::string> cleaned = t::CleanGeneratedMarkdown(input, input);
  if (!cleaned) VORN_CHECK(!cleaned.error().message().empty(), "a failure without a message");
  const std::vector<std::string> mappings{std::string(input.substr(0, 16)) + "=x"};
  const vorn::Expected<std::string> rewritten = t::RewriteMarkdownLinks(input, mappings);
  if (!rewritten) VORN_CHECK(!rewritten.error().message().empty(), "a failure without a message");
  return 0;
}
