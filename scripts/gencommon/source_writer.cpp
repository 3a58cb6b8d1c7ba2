/*
 * Builds the text in one string with a depth counter, which Open raises after its line and Close
 * lowers before its own, so both lines stand at the outer level.
 */
#include "scripts/gencommon/source_writer.h"

namespace vorn::gencommon {

SourceWriter& SourceWriter::Line(std::string_view text) {
  if (!text.empty()) {
    for (int i = 0; i < depth_; ++i) text_ += indent_;
    text_ += text;
  }
  text_ += '\n';
  return *this;
}

SourceWriter& SourceWriter::Open(std::string_view head) {
  Line(head);
  ++depth_;
  return *this;
}

SourceWriter& SourceWriter::Close(std::string_view tail) {
  if (depth_ > 0) --depth_;
  return Line(tail);
}

SourceWriter& SourceWriter::Append(std::string_view text) {
  text_ += text;
  return *this;
}

}  // namespace vorn::gencommon
