#pragma once
// SourceWriter: the one way C++ builds a fragment of generated Go or TypeScript that a
// template cannot hold (a list of lines that grows with the model): lines at an indentation,
// blocks that indent what they hold, and string literals quoted as Go quotes them.

#include <string>
#include <string_view>
#include <utility>

namespace vorn::gencommon {

class SourceWriter {
 public:
  /// `indent` is written once per level before each line (Go's tab by default).
  explicit SourceWriter(std::string_view indent = "\t") : indent_(indent) {}

  /// `text` at the current indentation and a line feed; an empty text is an empty line.
  SourceWriter& Line(std::string_view text);
  /// Line(head), then one level deeper until the matching Close.
  SourceWriter& Open(std::string_view head);
  /// One level back, then Line(tail).
  SourceWriter& Close(std::string_view tail = "}");
  /// `text` as it is, without indentation or line feed.
  SourceWriter& Append(std::string_view text);

  /// A double-quoted string literal of `text` as Go's strconv.Quote writes it; TypeScript
  /// reads the same literal for the printable text names, paths and SQL consist of.
  static std::string Quote(std::string_view text);

  const std::string& text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string indent_;
  int depth_ = 0;
  std::string text_;
};

}  // namespace vorn::gencommon
