#include "app/command/blockcontentmarkdown/register.h"

#include <string>
#include <utility>

#include "app/command/blockcontentmarkdown/block_content_from_markdown.h"

namespace vorn::blockcontentmarkdown {

void RegisterCommands(terminal::Terminal& terminal, std::istream& in, std::ostream& out,
                      std::shared_ptr<const clock::Clock> clock, types::VideoLookup lookup) {
  terminal.SetCommand(std::string(BlockContentFromMarkdownCommand::kInfo.name),
                      std::make_shared<BlockContentFromMarkdownCommand>(
                          in, out, std::move(clock), std::move(lookup)));
}

}  // namespace vorn::blockcontentmarkdown
