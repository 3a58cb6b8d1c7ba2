#pragma once
// The registration of block-content:from-markdown on a terminal.

#include <iosfwd>
#include <memory>

#include "app/terminal/terminal.h"
#include "app/types/video_embed.h"
#include "platform/clock/clock.h"
#include "platform/outside/outside.h"

namespace vorn::blockcontentmarkdown {

/// Registers block-content:from-markdown reading `in` and writing `out` for "-" (not owned;
/// they must outlive the terminal), stamping documents with `clock` and embedding the videos
/// `lookup` accepts. Raises vorn::Panic when the name is already registered.
void RegisterCommands(terminal::Terminal& terminal, std::istream& in, std::ostream& out,
                      std::shared_ptr<const clock::Clock> clock, types::VideoLookup lookup);

/// The registration above over the outside world, which must outlive the terminal: its
/// standard streams and clock, and videos looked up through its HTTP client.
void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world);

}  // namespace vorn::blockcontentmarkdown
