#pragma once
// BlockCommand: the base of the built-in commands whose options hold nested script blocks
// (flow:if, flow:for, flow:retry, run:scope, flow:try, run:lock). It is CommandBase with the
// block runner the command was registered with, the options that hold blocks (which are not
// expanded when the line is read) and RunBlock, which runs a block from where its option was
// written.

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/runners.h"

namespace vorn::terminal {

/// The block options of the flow commands (flow:if, flow:for, flow:retry, run:scope), each
/// of which names all three.
inline constexpr std::array<std::string_view, 3> kFlowBlockOptions = {"then", "else", "body"};
/// The block options of the guarded-block commands (flow:try, run:lock).
inline constexpr std::array<std::string_view, 3> kGuardBlockOptions = {"body", "catch", "finally"};

/// The fixed help text of a flow command: "Command: NAME\nDescription: DESC\nUsage: NAME
/// USAGE" and the closing line the four flow commands share.
std::string FlowCommandDoc(std::string_view name, std::string_view short_desc,
                           std::string_view usage);

/// `Derived` provides, besides what CommandBase asks, `static constexpr ... kBlockOptions`
/// (a range of option names). The runner must outlive the command.
template <class Derived, class Options>
class BlockCommand : public CommandBase<Derived, Options>, public DeferredScriptCommand {
 public:
  std::vector<std::string> DeferredScriptArgs() const override {
    return {Derived::kBlockOptions.begin(), Derived::kBlockOptions.end()};
  }

 protected:
  explicit BlockCommand(BlockRunner& runner) : runner_(&runner) {}

  /// Runs the value of block option `option` (moved in: a parsed command runs once, and a
  /// block run several times hands over a copy for the runs before the last) with
  /// `variables`, from the location where the option was written.
  [[nodiscard]] Status RunBlock(const Context& ctx, std::string_view option, std::string text,
                                const std::map<std::string, std::string>& variables = {}) const {
    return runner_->RunScriptBlock(ctx, std::move(text), this->OptionSource(option), variables);
  }

 private:
  BlockRunner* runner_;
};

}  // namespace vorn::terminal
