#pragma once
// The built-in flow commands flow:if, flow:for, flow:retry and run:scope: one command type
// whose registered name selects its options and behaviour. Each runs its nested script
// blocks (option values, usually heredocs) through the terminal that registered it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/source_location.h"

namespace vorn::terminal {

class Terminal;

/// flow:if (a conditional block), flow:for (a block per item of a JSON array), flow:retry (a
/// block retried up to --attempts times) and run:scope (a block with environment overrides).
/// The values of --then, --else and --body are blocks: they are not expanded when the line is
/// read but line by line as the block runs, against a copy of the running script's scope, so
/// what a block sets never reaches the lines after it. Keeps a reference to the terminal,
/// which must outlive the command.
class FlowCommand : public Command, public ParsedCommand, public DeferredScriptCommand {
 public:
  /// `name` is flow:if, flow:for, flow:retry or run:scope; any other name is a defect of the
  /// registering code and raises vorn::Panic.
  FlowCommand(Terminal& terminal, std::string name);

  std::string Doc() const override;
  /// Declares the options of this name, decodes them and checks them; the first failed check
  /// is the error (see the messages in the .cpp's Validate). Options of other names are
  /// undeclared here.
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const override;
  std::string ShortDesc() const override;
  std::vector<std::string> DeferredScriptArgs() const override { return {"then", "else", "body"}; }

  /// Runs the command. Errors of nested blocks come back unchanged (flow:if, run:scope) or
  /// wrapped: "iteration %d (%s=%q): %w" (flow:for), "failed after %d attempts: %w"
  /// (flow:retry). A cancelled context stops flow:for and flow:retry before the next block
  /// and interrupts a retry delay, with the context's error. flow:for prepares the variables
  /// of every element before the first block runs; together they are held to
  /// kMaxFlattenedBytes ("--items: flattened JSON exceeds N bytes", kResourceExhausted).
  Status Run(const Context& ctx) override;

 private:
  enum class Kind { kIf, kFor, kRetry, kScope };

  static const OptionFields<FlowCommand>& Fields(Kind kind);
  [[nodiscard]] Status Validate(std::span<const std::string> positional) const;
  // A block is moved into its last run (a parsed command runs once); flow:for and flow:retry
  // hand over a copy for the runs before.
  [[nodiscard]] Status RunBlock(const Context& ctx, const std::string& option, std::string text,
                                const std::map<std::string, std::string>& variables) const;
  [[nodiscard]] Expected<bool> Test(const Context& ctx) const;
  [[nodiscard]] Status RunIf(const Context& ctx);
  [[nodiscard]] Status RunFor(const Context& ctx);
  [[nodiscard]] Status RunRetry(const Context& ctx);
  [[nodiscard]] Status RunScope(const Context& ctx);

  Terminal* terminal_;
  std::string name_;
  Kind kind_;
  // flow:if
  std::string test_;
  std::string left_;
  std::string right_;
  std::string path_;
  std::string env_name_;  // --name
  // flow:for
  std::string variable_;  // --var
  std::string items_;
  // flow:if blocks
  std::string then_;
  std::string otherwise_;  // --else
  // flow:for, flow:retry, run:scope
  std::string body_;
  // run:scope
  std::vector<std::string> env_;
  std::vector<std::string> env_prefixes_;
  std::string env_file_;
  // flow:retry
  int64_t attempts_ = 0;
  std::chrono::nanoseconds delay_{0};
  /// Where the values of then, else and body were written (lower-cased option name).
  std::map<std::string, SourceLocation> sources_;
};

}  // namespace vorn::terminal
