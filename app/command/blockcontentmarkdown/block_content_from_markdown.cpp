#include "app/command/blockcontentmarkdown/block_content_from_markdown.h"

#include <istream>
#include <ostream>
#include <utility>

#include "app/terminal/working_dir.h"
#include "app/types/markdown_content.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::blockcontentmarkdown {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Everything from `in`, refused once it grows past kMaxMarkdownInputBytes.
Expected<std::string> ReadStream(std::istream& in) {
  std::string text;
  while (true) {
    const std::size_t old_size = text.size();
    text.resize(old_size + kReadChunkBytes);
    in.read(text.data() + old_size, static_cast<std::streamsize>(kReadChunkBytes));
    text.resize(old_size + static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return Fail("input stream failed", ErrorCode::kDataLoss);
    if (text.size() > kMaxMarkdownInputBytes) {
      return Fail(fmt::format("standard input too large (over {} bytes)", kMaxMarkdownInputBytes),
                  ErrorCode::kResourceExhausted);
    }
    if (in.eof()) return text;
    if (in.fail()) return Fail("input stream failed", ErrorCode::kDataLoss);
  }
}

}  // namespace

terminal::OptionFields<Options> BlockContentFromMarkdownCommand::DescribeOptions() {
  return terminal::OptionFields<Options>()
      .Option("Input", &Options::input, "input", "Markdown input path, or - for standard input")
      .Option("Output", &Options::output, "output", "JSON output path, or - for standard output");
}

BlockContentFromMarkdownCommand::BlockContentFromMarkdownCommand(
    std::istream& in, std::ostream& out, std::shared_ptr<const clock::Clock> clock,
    types::VideoLookup lookup)
    : in_(&in), out_(&out), clock_(std::move(clock)), lookup_(std::move(lookup)) {}

Expected<std::string> BlockContentFromMarkdownCommand::ReadInput(const Context& ctx) const {
  if (options().input == "-") return ReadStream(*in_);
  return terminal::ReadFileWithin(ctx, options().input, kMaxMarkdownInputBytes);
}

Status BlockContentFromMarkdownCommand::WriteOutput(const Context& ctx,
                                                    const std::string& text) const {
  if (options().output != "-") {
    VORN_TRY(terminal::WriteFileWithin(ctx, options().output, text, 0644), "write JSON output");
    return Ok();
  }
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  out_->flush();
  if (!*out_) return Fail("write standard output: output stream failed", ErrorCode::kDataLoss);
  return Ok();
}

Status BlockContentFromMarkdownCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const std::string markdown, ReadInput(ctx), "read Markdown input");
  VORN_ASSIGN_OR_RETURN(const std::string document,
                        types::ParseMarkdownContent(markdown, *clock_, lookup_), "");
  // The document was written by the same writer, so reading and writing it again keeps its
  // escapes and number texts and only changes the layout.
  VORN_ASSIGN_OR_RETURN(const json::Value value, json::Parse(document), "format block content");
  std::string text = json::WriteIndented(value);
  text += '\n';
  return WriteOutput(ctx, text);
}

}  // namespace vorn::blockcontentmarkdown
