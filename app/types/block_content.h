#pragma once
// BlockContent: the rich text of records, one JSON document in the saved-data format of the
// Editor.js block editor (a time stamp, the editor version and a list of typed blocks), held as
// its raw bytes; with the rules every block type meets and its JSON and SQL forms.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/types/errors.h"
#include "platform/base/error.h"
#include "platform/sql/value.h"

namespace vorn::json {
class Value;
}  // namespace vorn::json

namespace vorn::types {

/// A block-content value: no bytes, or one JSON text, stored unchanged (nothing re-encodes
/// it). A plain value; the patterns its rules use are compiled once and only read.
/// Whether one element of a document's "blocks" ({"type": ..., "data": ...}) is read and meets
/// the rule of its type as BlockContent::Valid judges the elements of a whole document.
bool ValidBlockContentBlock(const json::Value& block);

class BlockContent {
 public:
  BlockContent() = default;
  explicit BlockContent(std::string bytes) : bytes_(std::move(bytes)) {}

  /// Empty when the value is valid, otherwise the one error IncorrectErr(): the bytes are not
  /// JSON (null and no bytes are valid); the document cannot be read as a record (its
  /// members matched without regard to case, the last repeat counting, a member of the wrong
  /// JSON type unreadable, "time" an integer); "time" is below 0, "version" is empty or
  /// absent, "blocks" is absent or null; or a block breaks the rule of its type.
  I18NErrors Valid() const;
  /// True for bytes that are empty or only white space, and for the literal null.
  bool Empty() const;
  /// True when there are no bytes.
  bool IsZero() const { return bytes_.empty(); }
  /// The bytes as text.
  const std::string& String() const { return bytes_; }

  /// The JSON literal null for no bytes, the bytes unchanged when they are JSON, otherwise
  /// "invalid JSON for BlockContent" (kInvalidArgument).
  [[nodiscard]] Expected<std::string> MarshalJSON() const;
  /// null (white space around it allowed) gives no bytes; other JSON becomes a copy of
  /// `data`; anything else fails with "invalid JSON for BlockContent" and changes nothing.
  [[nodiscard]] Status UnmarshalJSON(std::string_view data);
  /// SQL NULL gives no bytes; a text or byte string that is JSON becomes a copy of it; one
  /// that is not fails with "invalid JSON for BlockContent"; any other kind with "invalid type
  /// for BlockContent" (both kInvalidArgument, the value unchanged).
  [[nodiscard]] Status Scan(const sql::Value& value);
  /// SQL NULL for no bytes, the bytes as a byte string when they are JSON, otherwise "invalid
  /// JSON for BlockContent".
  [[nodiscard]] Expected<sql::Value> Value() const;
  /// The value itself, as the one column it maps to.
  std::vector<BlockContent> Values() const { return {*this}; }
  /// The value's address, as the one column it is scanned from.
  std::vector<BlockContent*> Pointers() { return {this}; }

  friend bool operator==(const BlockContent&, const BlockContent&) = default;

 private:
  std::string bytes_;
};

/// An image URL a block may show: an HTTPS URL (an absolute request target with the scheme
/// https, any letter case, and a host), a path under /static/ whose segments start with a
/// letter, digit, "_" or "-", or an uploaded editor image /media/editor_media/ID/image.
bool ValidBlockImageURL(std::string_view url);

/// A contact-form name: 1 to 64 bytes, a lower-case letter a to z first, then a to z, 0 to 9
/// and single "-" between them (never last, never two in a row).
bool ValidContactFormName(std::string_view name);

/// Whether the text shows something once its tags are removed: every "<" with everything up
/// to the next ">" (or the end) goes, every other ">" goes, "&nbsp;" counts as a space, and
/// white space is trimmed; other character references count as visible.
bool HasVisibleText(std::string_view text);

/// An absolute URL in the form of a request target whose scheme is https and whose host is
/// not empty.
bool IsHTTPSURL(std::string_view text);

}  // namespace vorn::types
