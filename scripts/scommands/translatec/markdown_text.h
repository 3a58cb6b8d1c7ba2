#pragma once
// The model-free half of the Markdown translator: block and chunk splitting, protection of the
// literals that must reach the output byte for byte (code fences, inline code, link targets,
// shell commands) behind "ZXQLITERAL<n>QXZ" tokens, the checks of a model's answer against its
// source, restoration, link rewriting and the atomic write of the result. Lengths are bytes.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::translatec {

/// The text a token stands for is entry n of the document's literal list.
std::string MarkdownLiteralToken(size_t n);

/// The blocks of `text`, each trimmed: runs of lines ended by a blank line outside a code
/// fence (``` or ~~~, a fence closed only by its own marker).
std::vector<std::string> SplitMarkdownBlocks(std::string_view text);
/// Whole blocks joined by "\n\n" into chunks of at most `limit` bytes (a larger block alone).
std::vector<std::string> SplitMarkdownChunks(std::string_view text, size_t limit);

struct ProtectedMarkdown {
  std::string text;
  /// Entry n is what token n replaced.
  std::vector<std::string> literals;
};
/// Three passes: code fences (left for the model when translatable, shell commands one by one
/// when the fence has comment lines, else whole), inline code, then link and image targets.
/// Text that already reads as a token ("ZXQLITERAL", with a number and "QXZ" when it has them)
/// is protected too, numbered after the rest, so that it comes back as written. Every literal
/// is text of the document as written (never holding a token) and every token stands once in
/// the protected text, so restoring it gives `text` back.
ProtectedMarkdown ProtectMarkdownLiterals(std::string_view text);

/// A ```-fence whose text goes to the model: mermaid, or a text fence of prose.
bool IsTranslatableFence(std::string_view fence);
/// A fence of sh, zsh, bash or shell.
bool IsShellFence(std::string_view fence);
/// Two or more words with letters, not all in capitals.
bool IsNaturalLanguageText(std::string_view line);
/// Appends a literal and returns its token.
using ProtectLiteral = std::function<std::string(std::string literal)>;
/// A shell fence with its command lines protected one by one and its comment lines kept; a
/// fence without comment lines protected whole.
std::string ProtectShellFenceCommands(std::string_view fence, const ProtectLiteral& protect);

/// A source and its translation with their literals restored.
struct MarkdownPair {
  std::string source;
  std::string translation;
};
/// Every token as often in the translation as in the source, then restored in both (an
/// inserted literal is not looked into again); both texts are read once, whatever the length
/// of the list. Errors: "model changed protected Markdown literal %s: expected %d
/// occurrence(s), got %d"; "review input contains an unknown Markdown literal token" (a token
/// prefix in either text that is part of no token of the list).
[[nodiscard]] Expected<MarkdownPair> PrepareMarkdownReview(std::string_view source,
                                                           std::string_view translation,
                                                           std::span<const std::string> literals);
/// PrepareMarkdownReview, then ValidateTranslatedMarkdown of the restored pair.
[[nodiscard]] Expected<MarkdownPair> ValidateMarkdownPart(std::string_view source,
                                                          std::string_view translation,
                                                          std::span<const std::string> literals,
                                                          std::string_view source_language,
                                                          std::string_view target_language);
/// The structure checks, each comparing the translation with the source (which may itself
/// leave a fence open), the first failure ending them: "code fence structure changed";
/// "code fence delimiter was moved into prose"; "code fence order or language changed";
/// "translation introduced escaped HTML artifact %q"; "translation retained a source-language
/// documentation link containing %q"; "translation lost or changed internal link %q".
[[nodiscard]] Status ValidateTranslatedMarkdown(std::string_view source,
                                                std::string_view translation,
                                                std::string_view source_language,
                                                std::string_view target_language);
/// Every line that, trimmed, is at least three bytes and begins with ```, trimmed.
std::vector<std::string> MarkdownFenceMarkers(std::string_view text);
/// Every token exactly once, replaced by its literal (an inserted literal is not looked into
/// again), in one pass over the text. Errors: "model did not preserve protected Markdown literal %s exactly once";
/// "translated output contains an unknown Markdown literal token".
[[nodiscard]] Expected<std::string> RestoreMarkdownLiterals(std::string_view text,
                                                            std::span<const std::string> literals);
/// Each "source=destination" mapping in turn replaces every occurrence of its source. A
/// mapping without "=" or with a blank side: "invalid --link-map %q: expected
/// source=destination".
[[nodiscard]] Expected<std::string> RewriteMarkdownLinks(std::string_view text,
                                                         std::span<const std::string> mappings);
/// The "source=destination" mappings of the link-map file for the two languages, in file
/// order; none for a blank path. The file is read inside the working directory. Errors: "read
/// Markdown link map: %w"; "decode Markdown link map %s: %w"; "Markdown link map %s has no
/// source language %q"; "Markdown link map %s has no %s to %s mapping".
[[nodiscard]] Expected<std::vector<std::string>> LoadMarkdownLinkMappings(
    const Context& ctx, std::string_view path, std::string_view source_language,
    std::string_view target_language);
/// The answer without its <think> blocks, trimmed. Errors: "model returned no usable content";
/// "model reasoning leaked into the output".
[[nodiscard]] Expected<std::string> CleanModelOutput(std::string_view answer);
/// CleanModelOutput, then a ```markdown or ```md wrapper removed when its two fences are
/// surplus to those of `chunk`.
[[nodiscard]] Expected<std::string> CleanGeneratedMarkdown(std::string_view answer,
                                                           std::string_view chunk);
/// Replaces `path` (inside the working directory) atomically: parents made 0755, a
/// ".translate-markdown-" temporary file beside it, mode 0644, renamed over it; nothing is
/// left behind on failure. Errors: ResolvePath's; "create output directory: %w"; "write
/// Markdown output: %w".
[[nodiscard]] Status WriteFileAtomically(const Context& ctx, std::string_view path,
                                         std::string_view data);

/// The <think>…</think> blocks of a model's answer removed (case ignored, across lines).
std::string RemoveReasoningBlocks(std::string_view answer);

}  // namespace vorn::translatec
