#pragma once
// block-content:from-markdown: reads Markdown from a file or standard input and writes the
// block-content document made of it, indented, to a file or standard output.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/terminal/command_base.h"
#include "app/types/markdown_content.h"
#include "app/types/video_embed.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"

namespace vorn::blockcontentmarkdown {

/// The largest Markdown input read, from a file or the input stream, in bytes (the bound of
/// data:load's files).
inline constexpr std::size_t kMaxMarkdownInputBytes = 64 * 1024 * 1024;

struct Options {
  std::string input = "-";
  std::string output = "-";
};

/// block-content:from-markdown [--input=PATH|-] [--output=PATH|-]. Paths are confined to the
/// working directory; "-" is the stream given at registration. Positional words are ignored.
class BlockContentFromMarkdownCommand
    : public terminal::CommandBase<BlockContentFromMarkdownCommand, Options> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "block-content:from-markdown",
      .short_desc = "Convert Markdown into block_content JSON",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<Options> DescribeOptions();

  /// `in` and `out` (not owned) must outlive the command and its parsed copies; `clock` stamps
  /// the documents; `lookup` decides which bare URL lines become video embeds.
  BlockContentFromMarkdownCommand(std::istream& in, std::ostream& out,
                                  std::shared_ptr<const clock::Clock> clock,
                                  types::VideoLookup lookup);

  /// Reads the input ("read Markdown input: %w"; more than kMaxMarkdownInputBytes fails with
  /// "read Markdown input: read NAME: file too large (over N bytes)" or, from the stream,
  /// "read Markdown input: standard input too large (over N bytes)", both
  /// kResourceExhausted), converts it (ParseMarkdownContent's errors unchanged), indents it by
  /// two spaces per level ("format block content: %w") with a final line feed, and writes it
  /// to the output stream ("write standard output: output stream failed", kDataLoss) or the
  /// file with mode 0644 ("write JSON output: %w"). Nothing is written when reading or
  /// converting fails. Standard output gets the text in chunks as it is indented, so a large
  /// document costs a small multiple of its compact text; a file gets it whole.
  Status Run(const Context& ctx) override;

 private:
  [[nodiscard]] Expected<std::string> ReadInput(const Context& ctx) const;
  [[nodiscard]] Status WriteOutput(const Context& ctx,
                                   const types::MarkdownDocument& document) const;

  std::istream* in_;
  std::ostream* out_;
  std::shared_ptr<const clock::Clock> clock_;
  types::VideoLookup lookup_;
};

}  // namespace vorn::blockcontentmarkdown
