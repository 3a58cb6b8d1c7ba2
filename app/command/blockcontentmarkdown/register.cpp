/*
 * Puts one command on a terminal under the name held in the command's own kInfo; the overload that
 * takes the outside world assembles the arguments and hands them to the first.
 */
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

// The aliasing pointer has no control block, so dropping its copies never deletes the clock.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  // The clock is the world's: shared without an owner.
  RegisterCommands(terminal, world.in, world.out,
                   std::shared_ptr<const clock::Clock>(std::shared_ptr<const void>(), &world.clock),
                   types::NewVideoLookup(world.http));
}

}  // namespace vorn::blockcontentmarkdown
