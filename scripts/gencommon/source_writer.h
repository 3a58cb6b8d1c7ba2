#pragma once
// SourceWriter: the one way C++ builds a fragment of generated Go or TypeScript that a
// template cannot hold (a list of lines that grows with the model): lines at an indentation,
// blocks that indent what they hold. String literals are quoted by gosem::Quote (Go's
// strconv.Quote, which TypeScript reads the same for the printable texts of names, paths and SQL).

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

  const std::string& text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string indent_;
  int depth_ = 0;
  std::string text_;
};

}  // namespace vorn::gencommon
