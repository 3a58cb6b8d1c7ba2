#pragma once
// The Markdown import: a Markdown text converted into a block-content document (headings,
// paragraphs, lists, quotes, fenced code, tables, dividers, images, video embeds and custom
// ":::" blocks, with a small set of inline formats written as HTML inside the texts).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/types/video_embed.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"

namespace vorn::types {

/// The editor version the converted documents carry.
inline constexpr std::string_view kMarkdownEditorVersion = "2.31.6";
/// The longest line the converter reads, in bytes, its line feed included.
inline constexpr std::size_t kMaxMarkdownLineBytes = 2'000'000;
/// How deeply list items may nest below a top-level item.
inline constexpr int kMaxMarkdownListNesting = 100;

/// Converts `markdown` into the compact JSON of a block-content document: members in byte
/// order, "<", ">" and "&" written as \u003c, \u003e and \u0026, "time" the milliseconds of
/// `clock.Now()` since the Unix epoch, "version" kMarkdownEditorVersion. Bare HTTPS URL lines
/// where a block starts are offered to `lookup` one after the other on the caller's thread;
/// a refused URL (std::nullopt), like a refused image URL, leaves the line to the later rules.
/// Bytes that are not valid UTF-8 are read as U+FFFD. Fails with kInvalidArgument and:
///   "Markdown line %d exceeds 2000000 bytes" (the line and its line feed over
///     kMaxMarkdownLineBytes);
///   "Markdown list at line %d nests too deep (over 100 levels)";
///   "custom Markdown block at line %d has an empty type", "... is not closed" (the opening
///     line), "... has an invalid property", "... uses reserved property %q", "... repeats
///     property %q" (the property's line);
///   "converted Markdown is invalid: [%s]" with the error texts of BlockContent::Valid.
/// Nothing is kept between calls.
[[nodiscard]] Expected<std::string> ParseMarkdownContent(std::string_view markdown,
                                                         const clock::Clock& clock,
                                                         const VideoLookup& lookup);

/// A converted document in the pieces a writer can stream: a large document costs a small
/// multiple of its compact text, never the values of all its blocks at once.
struct MarkdownDocument {
  /// Each block's compact JSON (as ParseMarkdownContent writes it) followed by a line feed,
  /// which compact JSON never holds, in document order, in chunks of about a mebibyte that
  /// each hold whole blocks (one growing text would be copied, twice its size at once, each
  /// time it outgrew its room).
  std::vector<std::string> blocks;
  /// The document's "time".
  std::int64_t time_millis = 0;
};

/// ParseMarkdownContent's conversion, with its errors, before the document is put together.
[[nodiscard]] Expected<MarkdownDocument> ConvertMarkdownContent(std::string_view markdown,
                                                                const clock::Clock& clock,
                                                                const VideoLookup& lookup);
/// The compact document ParseMarkdownContent gives for the converted `document`.
std::string WriteMarkdownDocument(MarkdownDocument document);

}  // namespace vorn::types
