#include "app/command/blockcontentmarkdown/block_content_from_markdown.h"

#include <functional>
#include <istream>
#include <ostream>
#include <string_view>
#include <utility>

#include "app/terminal/working_dir.h"
#include "app/types/markdown_content.h"
#include "platform/confined/file_info.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::blockcontentmarkdown {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// How much indented text is gathered before it goes to the output stream.
constexpr std::size_t kWriteChunkBytes = 64 * 1024;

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

// The pieces of text a writer is handed, in order.
using Emit = std::function<Status(std::string_view)>;

// The converted document indented as json::WriteIndented indents the whole document, written
// one block at a time: each block is read back from its compact text and indented on its own
// inside the frame of a document that holds a single placeholder block, so that the document
// is never held as values.
Status EmitIndented(const types::MarkdownDocument& document, const Emit& emit) {
  const auto frame = [&document](json::Array blocks) {
    return json::WriteIndented(json::Value(json::Object{
        {"blocks", json::Value(std::move(blocks))},
        {"time", json::Value(document.time_millis)},
        {"version", json::Value(types::kMarkdownEditorVersion)}}));
  };
  if (document.blocks.empty()) return emit(frame(json::Array{}));
  // An element of "blocks" sits on a line of its own after four spaces; the elements are
  // separated by a comma and a line feed.
  constexpr std::string_view kPlaceholder = "\n    0\n";
  constexpr std::string_view kElementPrefix = "    ";
  const std::string text = frame(json::Array{json::Value(0)});
  const std::size_t at = text.find(kPlaceholder);
  VORN_TRY(emit(std::string_view(text).substr(0, at + kPlaceholder.size() - 2)), "");
  bool first = true;
  for (const std::string& chunk : document.blocks) {
    for (std::string_view rest = chunk; !rest.empty(); first = false) {
      const std::size_t feed = rest.find('\n');
      VORN_ASSIGN_OR_RETURN(const json::Value block, json::Parse(rest.substr(0, feed)),
                            "format block content");
      rest.remove_prefix(feed + 1);
      if (!first) VORN_TRY(emit(",\n" + std::string(kElementPrefix)), "");
      VORN_TRY(emit(json::WriteIndented(block, kElementPrefix)), "");
    }
  }
  return emit(std::string_view(text).substr(at + kPlaceholder.size() - 1));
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
                                                    const types::MarkdownDocument& document) const {
  // The blocks were written by the same writer, so reading and writing them again keeps their
  // escapes and number texts and only changes the layout.
  if (options().output != "-") {
    // The file is filled in chunks as the document is indented, never held whole.
    const auto content = [&document](const confined::ContentSink& sink) -> Status {
      std::string chunk;
      VORN_TRY(EmitIndented(document,
                            [&chunk, &sink](std::string_view piece) -> Status {
                              chunk.append(piece);
                              if (chunk.size() < kWriteChunkBytes) return Ok();
                              VORN_TRY(sink(chunk), "");
                              chunk.clear();
                              return Ok();
                            }),
               "");
      chunk += '\n';
      return sink(chunk);
    };
    VORN_TRY(terminal::WriteFileWithinFrom(ctx, options().output, content, 0644),
             "write JSON output");
    return Ok();
  }
  // Standard output is written in chunks as the document is indented.
  std::string chunk;
  const auto flush = [this, &chunk]() -> Status {
    out_->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.clear();
    if (!*out_) return Fail("write standard output: output stream failed", ErrorCode::kDataLoss);
    return Ok();
  };
  VORN_TRY(EmitIndented(document,
                        [&chunk, &flush](std::string_view piece) {
                          chunk.append(piece);
                          return chunk.size() < kWriteChunkBytes ? Ok() : flush();
                        }),
           "");
  chunk += '\n';
  VORN_TRY(flush(), "");
  out_->flush();
  if (!*out_) return Fail("write standard output: output stream failed", ErrorCode::kDataLoss);
  return Ok();
}

Status BlockContentFromMarkdownCommand::Run(const Context& ctx) {
  types::MarkdownDocument document;
  {
    VORN_ASSIGN_OR_RETURN(const std::string markdown, ReadInput(ctx), "read Markdown input");
    VORN_ASSIGN_OR_RETURN(document, types::ConvertMarkdownContent(markdown, *clock_, lookup_),
                          "");
  }
  return WriteOutput(ctx, document);
}

}  // namespace vorn::blockcontentmarkdown
