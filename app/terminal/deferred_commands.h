#pragma once
// A command table made on first use (Terminal::DeferCommands): the names and command-list lines
// of its commands as fixed data, each naming the group (usually a package) whose registration
// makes it. A terminal lists these names without making any command, and registers a group
// only when one of its names is looked up, so what a start costs does not grow with the table.

#include <bitset>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace vorn::terminal {

class Terminal;

/// One command of a deferred table.
struct DeferredCommand {
  std::string_view name;
  /// The command's line of the command list: the ShortDesc of the command its group makes.
  std::string_view short_desc;
  std::size_t group = 0;
};

/// A deferred table and which of its groups are registered.
class DeferredCommands {
 public:
  /// Groups are numbered below kMaxGroups.
  static constexpr std::size_t kMaxGroups = 64;
  /// Registers every command of one group on the terminal (SetCommand, SetCommands).
  using RegisterGroup = std::function<void(std::size_t group, Terminal& terminal)>;

  /// `rows` sorted by name, each name once, and held for as long as the table (usually a
  /// constant table).
  DeferredCommands(std::span<const DeferredCommand> rows, RegisterGroup register_group);

  std::span<const DeferredCommand> rows() const { return rows_; }
  /// The row named `name`, or null.
  const DeferredCommand* Find(std::string_view name) const;
  bool registered(std::size_t group) const { return registered_.test(group); }
  /// True when every group is registered.
  bool all_registered() const { return pending_ == 0; }

  /// Registers `group` on `terminal` unless it is registered already. The group counts as
  /// registered before its registration runs, so that its commands are added as any others.
  void Register(std::size_t group, Terminal& terminal);
  /// Registers every group not registered yet, in the order of their numbers.
  void RegisterAll(Terminal& terminal);

 private:
  std::span<const DeferredCommand> rows_;
  RegisterGroup register_group_;
  std::bitset<kMaxGroups> registered_;
  std::size_t pending_ = 0;  // groups named by a row and not registered
};

}  // namespace vorn::terminal
