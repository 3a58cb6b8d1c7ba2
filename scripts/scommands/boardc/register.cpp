/*
 * Builds one Command per entry of kActions in a single shared array and hands the terminal a
 * name-sorted table of pointers into it.
 */
#include "scripts/scommands/boardc/register.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "scripts/scommands/boardc/board_command.h"

namespace vorn::boardc {
namespace {

// Taken from kActions, so a new action there is registered without a change here.
constexpr std::size_t kCount = std::size(kActions);

// The eleven registered values in one allocation, so that every start pays for the block
// once rather than per name.
template <std::size_t... I>
std::shared_ptr<const std::array<Command, kCount>> MakeCommands(const outside::Outside& world,
                                                                std::index_sequence<I...>) {
  return std::make_shared<const std::array<Command, kCount>>(
      std::array<Command, kCount>{Command(world, std::string(kActions[I]))...});
}

}  // namespace

void RegisterCommands(terminal::Terminal& terminal, const outside::Outside& world) {
  const auto commands = MakeCommands(world, std::make_index_sequence<kCount>());
  std::array<terminal::Terminal::NamedCommand, kCount> named;
  for (std::size_t i = 0; i < kCount; ++i) {
    // Each pointer aims at one element but shares ownership of the whole array, which is therefore
    // freed only when the last of them is gone.
    named[i] = {kActions[i], std::shared_ptr<const terminal::Command>(commands, &(*commands)[i])};
  }
  std::sort(named.begin(), named.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  terminal.SetCommands(named);
}

}  // namespace vorn::boardc
