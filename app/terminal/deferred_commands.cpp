/*
 * Tracks a deferred table with one bit for each registered group and a count of groups still
 * pending, kept in step by Register. RegisterAll goes through Register too, so a group's callback
 * is started once at most.
 */
#include "app/terminal/deferred_commands.h"

#include <algorithm>
#include <utility>

#include "platform/base/error.h"

namespace vorn::terminal {

DeferredCommands::DeferredCommands(std::span<const DeferredCommand> rows,
                                   RegisterGroup register_group)
    : rows_(rows), register_group_(std::move(register_group)) {
  std::bitset<kMaxGroups> named;
  for (const DeferredCommand& row : rows_) {
    VORN_CHECK(row.group < kMaxGroups, "deferred command group out of range");
    named.set(row.group);
  }
  pending_ = named.count();
  // Groups no row names count as registered: nothing would ever ask for them.
  registered_ = ~named;
}

const DeferredCommand* DeferredCommands::Find(std::string_view name) const {
  const auto it = std::lower_bound(
      rows_.begin(), rows_.end(), name,
      [](const DeferredCommand& row, std::string_view wanted) { return row.name < wanted; });
  // The search stops at the first name not less than the wanted one: "b" lands on "beta", hence
  // the equality check.
  return it != rows_.end() && it->name == name ? &*it : nullptr;
}

void DeferredCommands::Register(std::size_t group, Terminal& terminal) {
  if (group >= kMaxGroups || registered_.test(group)) return;
  // Marked before the callback, so a nested Register of the same group returns at once.
  registered_.set(group);
  --pending_;
  register_group_(group, terminal);
}

void DeferredCommands::RegisterAll(Terminal& terminal) {
  for (std::size_t group = 0; group < kMaxGroups && pending_ > 0; ++group) {
    Register(group, terminal);
  }
}

}  // namespace vorn::terminal
