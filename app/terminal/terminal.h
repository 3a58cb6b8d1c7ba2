#pragma once
// Terminal: the command interpreter. A table of named commands with a help command, an input
// and an output; runs one command line (RunCommand), and the per-command decode-and-run step
// (invocation.h) over its table for every command line and every script line (RunInvocation).

#include <cstddef>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app_def.h"
#include "app/terminal/command.h"
#include "app/terminal/deferred_commands.h"
#include "app/terminal/errors.h"
#include "app/terminal/invocation.h"
#include "app/terminal/runners.h"
#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::outside {
struct Outside;
}

namespace vorn::terminal {

class HelpCommand;
class ScriptScope;
struct ScriptLine;

/// The kind of language a terminal runs, described once by what its lines consult. Each
/// language is one value: the model language and its nested bodies run declarations-only,
/// the recipe, module-manifest and scheduler languages full.
struct TerminalDialect {
  /// The built-in script commands are registered, and "help" is the word of the help command
  /// rather than an ordinary command name.
  bool builtins = false;
  /// Script lines are expanded against the running script's scope before they run (options
  /// holding blocks excepted), and "set" lines assign to it; otherwise lines run as read.
  bool expansion = false;
  /// Options take their defaults from environment variables (not in untrusted mode).
  bool environment_fallback = false;

  friend bool operator==(const TerminalDialect&, const TerminalDialect&) = default;
};

/// Built-in commands, expansion, environment fallback: the tool's own terminal, the recipe,
/// module-manifest and scheduler languages.
inline constexpr TerminalDialect kFullDialect{
    .builtins = true, .expansion = true, .environment_fallback = true};
/// None of them: lines run exactly as read, against the language's own commands only.
inline constexpr TerminalDialect kDeclarationsOnlyDialect{};

struct TerminalParams {
  core::AppDef AppDef;
  /// The command table; shared with the caller, not copied. A new empty one when null.
  std::shared_ptr<CommandMap> Commands;
  /// Run for "help" and for an empty command line; a HelpCommand over Commands when null.
  std::shared_ptr<const Command> HelpCommand;
  /// Input of interactive sessions; the outside world's standard input when null (the
  /// process's without one). Not owned.
  std::istream* Stdin = nullptr;
  /// Output of script runs; the outside world's standard output when null (the process's
  /// without one). Not owned.
  std::ostream* Stdout = nullptr;
  /// The outside world of the run: the built-in commands wait on its clock (flow:retry's
  /// delay, run:lock's polls). Required for a dialect with built-ins (NewTerminal raises
  /// vorn::Panic without it). Not owned; must outlive the terminal.
  const outside::Outside* Outside = nullptr;
};

class Terminal final : public BlockRunner, public CommandLineRunner {
 public:
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  /// Adds a command. A name already registered is a defect of the registering code: raises
  /// vorn::Panic("command NAME double defined").
  void SetCommand(std::string name, std::shared_ptr<const Command> command);
  /// One command of a batch for SetCommands.
  struct NamedCommand {
    std::string_view name;
    std::shared_ptr<const Command> command;
  };
  /// SetCommand for each in turn. A batch sorted by name is merged into the table in one pass
  /// instead of a search per command.
  void SetCommands(std::span<const NamedCommand> commands);
  /// Adds a table of commands made on first use (deferred_commands.h): their names are found
  /// and listed as registered ones are, and a group is registered the first time one of its
  /// names is looked up (FindCommand, "help NAME"), or every group when the whole table is
  /// needed (CommandNames, ReplaceCommand, a command line run through the invocation step).
  /// The help listing shows a name not made yet with its row's line. A name the terminal holds
  /// already raises vorn::Panic("command NAME double defined"), as SetCommand does, and so does
  /// SetCommand for a name of the table. A terminal keeps one such table: an earlier one is
  /// registered whole first.
  void DeferCommands(std::span<const DeferredCommand> rows,
                     DeferredCommands::RegisterGroup register_group);
  /// Replaces a registered command. Fails with "command NAME is not registered"
  /// (CommandNotRegistered: kNotFound, kUnknown once the terminal is closed) for a name the
  /// table does not hold, and "command NAME replacement is nil" (kInvalidArgument) for no command.
  [[nodiscard]] Status ReplaceCommand(std::string_view name, std::shared_ptr<const Command> command);
  /// The registered names (in byte order); the deferred table is registered first.
  std::vector<std::string> CommandNames() const;
  /// The command registered under `name`, or null. A name of the deferred table registers its
  /// group first.
  std::shared_ptr<const Command> FindCommand(std::string_view name) const;

  const core::AppDef& AppDef() const { return params_.AppDef; }
  std::istream& Stdin() const { return *params_.Stdin; }
  std::ostream& Stdout() const { return *params_.Stdout; }
  const TerminalDialect& dialect() const { return dialect_; }

  /// Forgets the identity, the command table and the help command.
  void Close();

  /// Runs one command line given as words: no words or "help" runs the help command, "help
  /// NAME" prints NAME's documentation on the process's standard output, anything else runs
  /// through RunInvocation. Words are used as given (no expansion).
  [[nodiscard]] Status RunCommand(const Context& ctx, std::span<const std::string> words) override;

  /// The invocation step: look-up, untrusted policy, a fresh decoder, Parse, Run. Errors carry
  /// the invocation's location prefix; a raised failure becomes "command panic: %v". An
  /// invocation inside kMaxScriptNesting others fails before its look-up with "script nesting
  /// too deep (over N levels)" (kResourceExhausted).
  [[nodiscard]] Status RunInvocation(const Context& ctx, const CommandInvocation& invocation);
  /// As above; the words are released once the command has decoded them, so that a large
  /// block held in an option is not kept a second time while it runs.
  [[nodiscard]] Status RunInvocation(const Context& ctx, CommandInvocation&& invocation);

  // Script runners. Each runs its lines in a clone of the running scope (or a new scope) and
  // stops at the first error; a context cancelled between lines stops the run with its error.
  // The whole text is parsed before its first line runs.

  /// Word lists without locations, in a clone with no script arguments.
  [[nodiscard]] Status RunCommands(const Context& ctx,
                                   std::span<const std::vector<std::string>> lines);
  /// Script text read from `in` (no path, no line numbers).
  [[nodiscard]] Status RunCommandsReader(const Context& ctx, std::istream& in);
  [[nodiscard]] Status RunCommandsString(const Context& ctx, std::string_view text);
  /// Script text whose first line is `location.Line` of `location.Path`.
  [[nodiscard]] Status RunCommandsStringAt(const Context& ctx, std::string_view text,
                                           const SourceLocation& location);
  [[nodiscard]] Status RunCommandsFile(const Context& ctx, const std::string& path);
  /// Reads `path` as given (absolute, or relative to the process's working directory; the
  /// caller confines it) through the context's file system, parses it with the path and first
  /// line 1, and runs it in a scope made from `args`. Read errors (naming `path`) and parse
  /// errors are returned unchanged.
  [[nodiscard]] Status RunCommandsFileWithArgs(const Context& ctx, const std::string& path,
                                               std::vector<std::string> args);
  /// Runs a nested block in a clone with the same script arguments whose variables are
  /// `variables`; what the block sets is not seen after it. The text is released once it is
  /// parsed: a caller that runs a block once moves it in, so that the text of deeply nested
  /// blocks is not held once per level.
  [[nodiscard]] Status RunScriptBlock(
      const Context& ctx, std::string text, const SourceLocation& location,
      const std::map<std::string, std::string>& variables) override;

 private:
  friend std::unique_ptr<Terminal> NewTerminal(const TerminalDialect& dialect,
                                               TerminalParams params);
  Terminal(TerminalParams params, const TerminalDialect& dialect);
  Status RunHelp(const Context& ctx);
  // What the invocation step consults in `ctx`: the table, the prefix, the fallback.
  InvocationRules Rules(const Context& ctx) const;
  // Runs the lines in order; the words of each line are moved out as it runs (a line runs
  // once), so the caller hands over lines it no longer needs.
  Status RunLines(const Context& ctx, std::shared_ptr<ScriptScope> scope,
                  std::vector<ScriptLine> lines);

  // True when option defaults may come from the environment in `ctx`.
  bool UsesEnvironment(const Context& ctx) const;

  // A name of the deferred table whose group is not registered yet, or null.
  const DeferredCommand* Deferred(std::string_view name) const;
  // Registers whatever the deferred table still holds. Registering changes what the terminal
  // holds, not what it answers: the lookups that need it are const.
  void RegisterDeferred() const;

  TerminalParams params_;
  TerminalDialect dialect_;
  std::unique_ptr<DeferredCommands> deferred_;
  // The help command this terminal made itself (it lists the deferred table), or null.
  HelpCommand* own_help_ = nullptr;
};

/// A terminal of `dialect`; with its built-ins, they are registered first.
std::unique_ptr<Terminal> NewTerminal(const TerminalDialect& dialect, TerminalParams params);
/// A full terminal (kFullDialect).
std::unique_ptr<Terminal> NewTerminal(TerminalParams params);
/// A declarations-only terminal (kDeclarationsOnlyDialect): no built-in commands, "help" is an
/// ordinary name, lines run as read, and options never fall back to environment variables.
std::unique_ptr<Terminal> NewDeclarationTerminal(TerminalParams params);

}  // namespace vorn::terminal
