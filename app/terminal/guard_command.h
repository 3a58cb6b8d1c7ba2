#pragma once
// The built-in guarded-block commands flow:try (a block with failure and unconditional
// clean-up) and run:lock (a block run while an operating-system file lock is held): one
// command type whose registered name selects its options and behaviour.

#include <chrono>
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

/// How long the clean-up blocks of a cancelled flow:try may run, catch and finally together.
inline constexpr std::chrono::seconds kCleanupBudget{30};
/// How often run:lock tries a busy lock again until its --timeout.
inline constexpr std::chrono::milliseconds kLockPollInterval{25};

/// flow:try --body [--catch] [--finally] and run:lock --path [--timeout] --body. The values
/// of --body, --catch and --finally are blocks, expanded only as they run. Keeps a reference
/// to the terminal, which must outlive the command.
class GuardCommand : public Command, public ParsedCommand, public DeferredScriptCommand {
 public:
  /// `name` is flow:try or run:lock; any other name is a defect of the registering code and
  /// raises vorn::Panic.
  GuardCommand(Terminal& terminal, std::string name);

  std::string Doc() const override;
  /// Declares the options of this name and decodes them. An empty --body (not trimmed), a
  /// positional argument, a negative --timeout or run:lock without --path fails with
  /// "invalid NAME arguments".
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const override;
  std::string ShortDesc() const override { return "Execute a guarded Vorn block"; }
  std::vector<std::string> DeferredScriptArgs() const override {
    return {"body", "catch", "finally"};
  }

  /// flow:try runs the body, then the catch block when the body failed, then the finally
  /// block; the result joins whichever of the three errors occurred (one message per line,
  /// each still in the chain), so a successful catch never hides the body's error. When the
  /// context is or becomes cancelled, the clean-up blocks run in a context detached from it
  /// that ends kCleanupBudget after the detachment, one budget for both blocks.
  ///
  /// run:lock opens or creates the lock file (mode 0600, never truncated, written or
  /// removed) inside the working directory, takes an exclusive advisory lock on it, retrying
  /// a busy lock every kLockPollInterval until --timeout ("lock is busy", kUnavailable, when
  /// the timeout is zero or has passed; the context's error when it is cancelled first), runs
  /// the body and releases the lock and closes the file on every way out.
  Status Run(const Context& ctx) override;

 private:
  enum class Kind { kTry, kLock };

  static const OptionFields<GuardCommand>& Fields(Kind kind);
  // Each block runs at most once (a parsed command runs once), so it is moved into the run.
  [[nodiscard]] Status RunBlock(const Context& ctx, const std::string& option,
                                std::string text) const;
  [[nodiscard]] Status RunTry(const Context& ctx);
  [[nodiscard]] Status RunLock(const Context& ctx);

  Terminal* terminal_;
  std::string name_;
  Kind kind_;
  std::string body_;
  std::string catch_;
  std::string finally_;
  std::string path_;
  std::chrono::nanoseconds timeout_{0};
  /// Where the values of body, catch and finally were written.
  std::map<std::string, SourceLocation> sources_;
};

}  // namespace vorn::terminal
