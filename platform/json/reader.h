#pragma once
// Reading JSON text into a Value: a strict RFC 8259 reader that decodes strings the way Go's
// encoding/json does (bad UTF-8 and lone surrogate escapes become U+FFFD) and reports syntax
// errors with Go's wording and the byte offset.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace vorn::json {

/// What follows the first value in the text.
enum class TrailingData {
  kRefuse,  ///< only white space may follow; anything else is a kTrailingData error
  kIgnore,  ///< the text after the first complete value is not looked at
};

/// What a key that appears twice in one object does.
enum class DuplicateKeys {
  kKeep,    ///< both members are kept, in order; the caller decides (Find gives the last)
  kRefuse,  ///< the second one is a kDuplicateKey error
};

struct ParseOptions {
  TrailingData trailing_data = TrailingData::kRefuse;
  DuplicateKeys duplicate_keys = DuplicateKeys::kKeep;
  /// Arrays and objects nested deeper than this fail with kTooDeep; Go's limit.
  std::size_t max_depth = 10000;
};

/// The detail attached to every error Parse returns (find it with error.As<SyntaxError>()).
class SyntaxError : public ErrorDetail {
 public:
  enum class Kind {
    kSyntax,        ///< malformed text, or the text ends inside a value
    kTrailingData,  ///< something other than white space follows the value
    kTooDeep,       ///< nesting deeper than ParseOptions::max_depth
    kDuplicateKey,  ///< a key repeated in one object, with DuplicateKeys::kRefuse
  };

  SyntaxError(Kind kind, std::string reason, std::size_t offset)
      : kind_(kind), reason_(std::move(reason)), offset_(offset) {}
  ~SyntaxError() override;

  Kind kind() const { return kind_; }
  /// The problem without its position, worded as Go's encoding/json words it
  /// ("invalid character 'x' looking for beginning of value", "unexpected end of JSON input",
  /// "exceeded max depth"); "trailing data after top-level value" for kTrailingData.
  const std::string& reason() const { return reason_; }
  /// Byte offset of the offending byte in the text; the text's length when it ended early.
  std::size_t offset() const { return offset_; }

 private:
  Kind kind_;
  std::string reason_;
  std::size_t offset_;
};

/// Reads one JSON value. Numbers keep their literal text; strings are decoded with bytes that
/// are not valid UTF-8 and unpaired surrogate escapes replaced by U+FFFD, as Go does. Fails
/// with kInvalidArgument and a message "<reason> at offset <n>" carrying a SyntaxError detail.
/// Never recurses, so deep input is an error and not a crash.
[[nodiscard]] Expected<Value> Parse(std::string_view text, const ParseOptions& options = {});

/// The value read from the start of a text and the offset just past it.
struct ParsedPrefix {
  Value value;
  std::size_t end = 0;
};

/// Reads the first value of `text` and stops after it, as a Go json.Decoder reads one value
/// from a stream; ParseOptions::trailing_data is not used. Errors as for Parse.
[[nodiscard]] Expected<ParsedPrefix> ParseFirst(std::string_view text,
                                                const ParseOptions& options = {});

/// True when the text is exactly one JSON value with optional white space around it.
bool Valid(std::string_view text);

}  // namespace vorn::json
