/*
 * Builds command terminals, keeps their command table and carries one command line from words to a
 * status. Commands enter the table one at a time, in a merged batch, or as a deferred table whose
 * groups are registered when a look-up needs them. RunCommand serves the empty line and the help
 * forms itself and sends other lines through RunInvocation, which adds the table and the
 * environment rules of the context. After Close, registration raises a panic while look-ups find
 * nothing.
 */
#include "app/terminal/terminal.h"

#include <ostream>

#include <fmt/format.h>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/builtins.h"
#include "app/terminal/help.h"
#include "app/terminal/untrusted.h"
#include "platform/base/process_streams.h"
#include "platform/clock/clock.h"
#include "platform/outside/outside.h"

namespace vorn::terminal {

// Fills in what the caller left null. The table comes before the help command, since the default
// help command is built over that same shared table.
Terminal::Terminal(TerminalParams params, const TerminalDialect& dialect)
    : params_(std::move(params)), dialect_(dialect) {
  if (!params_.Commands) params_.Commands = std::make_shared<CommandMap>();
  const outside::Outside* const world = params_.Outside;
  if (params_.Stdin == nullptr) params_.Stdin = world ? &world->in : &ProcessStdin();
  if (params_.Stdout == nullptr) params_.Stdout = world ? &world->out : &ProcessStdout();
  if (!params_.HelpCommand) {
    std::shared_ptr<HelpCommand> help = NewHelpCommand(params_.AppDef, params_.Commands);
    // Keeps a mutable pointer, because HelpCommand in the parameters is const and a deferred table
    // has to be announced to it later. With a help command supplied by the caller this stays null.
    own_help_ = help.get();
    params_.HelpCommand = std::move(help);
  }
}

Terminal::~Terminal() = default;

std::unique_ptr<Terminal> NewTerminal(const TerminalDialect& dialect, TerminalParams params) {
  // Checked before construction: the registration below reads the clock through this pointer.
  if (dialect.builtins && params.Outside == nullptr) {
    throw Panic("a terminal with built-in commands needs the outside world");
  }
  std::unique_ptr<Terminal> terminal(new Terminal(std::move(params), dialect));
  if (dialect.builtins) {
    // The built-ins receive references to the terminal itself. It lives on the heap, so its
    // address holds when the returned unique_ptr is moved.
    RegisterBuiltins(*terminal, Builtins{.blocks = *terminal,
                                         .lines = *terminal,
                                         .in = terminal->Stdin(),
                                         .out = terminal->Stdout(),
                                         .clock = terminal->params_.Outside->clock});
  }
  return terminal;
}

std::unique_ptr<Terminal> NewTerminal(TerminalParams params) {
  return NewTerminal(kFullDialect, std::move(params));
}

std::unique_ptr<Terminal> NewDeclarationTerminal(TerminalParams params) {
  return NewTerminal(kDeclarationsOnlyDialect, std::move(params));
}

bool Terminal::UsesEnvironment(const Context& ctx) const {
  return dialect_.environment_fallback && !IsUntrusted(ctx);
}

// Null means the map already has the final answer: no deferred table, nothing left in it, a name
// it lacks, or a group already registered.
const DeferredCommand* Terminal::Deferred(std::string_view name) const {
  if (!deferred_ || deferred_->all_registered()) return nullptr;
  const DeferredCommand* row = deferred_->Find(name);
  return row != nullptr && !deferred_->registered(row->group) ? row : nullptr;
}

void Terminal::RegisterDeferred() const {
  // The terminal is never a constant object: only the lookups that make its table are const.
  if (deferred_ && !deferred_->all_registered()) {
    deferred_->RegisterAll(const_cast<Terminal&>(*this));
  }
}

void Terminal::DeferCommands(std::span<const DeferredCommand> rows,
                             DeferredCommands::RegisterGroup register_group) {
  VORN_CHECK(params_.Commands != nullptr, "command registered on a closed terminal");
  // Puts the names of an earlier deferred table in the map, where the walk below compares them,
  // before that table is replaced.
  RegisterDeferred();
  // Both are in byte order: one walk finds a name held twice.
  const CommandMap& table = *params_.Commands;
  auto at = table.begin();
  for (const DeferredCommand& row : rows) {
    while (at != table.end() && at->first < row.name) ++at;
    // With a and record held, rows b and record both stop the walk at record: b differs and
    // passes, record is equal and raises.
    if (at != table.end() && at->first == row.name) {
      throw Panic(fmt::format("command {} double defined", row.name));
    }
  }
  deferred_ = std::make_unique<DeferredCommands>(rows, std::move(register_group));
  // The assignment destroyed any previous table, so the help command needs the new pointer at
  // once.
  if (own_help_ != nullptr) own_help_->ListDeferred(deferred_.get());
}

void Terminal::SetCommand(std::string name, std::shared_ptr<const Command> command) {
  VORN_CHECK(params_.Commands != nullptr, "command registered on a closed terminal");
  // A deferred name is not in the map yet, so try_emplace alone would accept it.
  if (Deferred(name) != nullptr) throw Panic(fmt::format("command {} double defined", name));
  // One lookup: try_emplace leaves the name alone when it is taken.
  if (!params_.Commands->try_emplace(std::move(name), std::move(command)).second) {
    throw Panic(fmt::format("command {} double defined", name));
  }
}

// Names before a duplicate stay registered when the panic is raised. For a table of a and m, the
// batch b, z inserts b before m, then walks on from b to the end for z.
void Terminal::SetCommands(std::span<const NamedCommand> commands) {
  VORN_CHECK(params_.Commands != nullptr, "command registered on a closed terminal");
  CommandMap& table = *params_.Commands;
  auto at = table.begin();
  std::string_view previous;
  for (const NamedCommand& named : commands) {
    if (Deferred(named.name) != nullptr) {
      throw Panic(fmt::format("command {} double defined", named.name));
    }
    // Out of order: search again; in order, walk on from the last position.
    if (named.name < previous) at = table.begin();
    while (at != table.end() && at->first < named.name) ++at;
    if (at != table.end() && at->first == named.name) {
      throw Panic(fmt::format("command {} double defined", named.name));
    }
    // The next name is compared with this one first: the same name again is found here.
    at = table.emplace_hint(at, std::string(named.name), named.command);
    previous = named.name;
  }
}

Status Terminal::ReplaceCommand(std::string_view name, std::shared_ptr<const Command> command) {
  if (!params_.Commands) return Fail(CommandNotRegistered(name, ErrorCode::kUnknown));
  RegisterDeferred();
  const auto it = params_.Commands->find(name);
  if (it == params_.Commands->end()) return Fail(CommandNotRegistered(name));
  // Tested after the look-up, so an unregistered name is reported as such even with a null
  // command.
  if (!command) {
    return FailInvalid("command {} replacement is nil", name);
  }
  it->second = std::move(command);
  return Ok();
}

std::vector<std::string> Terminal::CommandNames() const {
  std::vector<std::string> names;
  if (!params_.Commands) return names;
  RegisterDeferred();
  names.reserve(params_.Commands->size());
  for (const auto& [name, command] : *params_.Commands) names.push_back(name);
  return names;
}

std::shared_ptr<const Command> Terminal::FindCommand(std::string_view name) const {
  if (!params_.Commands) return nullptr;
  // Registers the group of this name and leaves the others deferred; the map look-up below then
  // finds the new entry.
  if (const DeferredCommand* row = Deferred(name)) {
    deferred_->Register(row->group, const_cast<Terminal&>(*this));
  }
  const auto it = params_.Commands->find(name);
  return it == params_.Commands->end() ? nullptr : it->second;
}

// The streams, outside world and dialect stay, so Stdin() and Stdout() still answer. A caller that
// shares the table keeps it; own_help_ is cleared because its object may be gone.
void Terminal::Close() {
  params_.AppDef = {};
  params_.Commands.reset();
  params_.HelpCommand.reset();
  own_help_ = nullptr;
  deferred_.reset();
}

// A closed terminal has no help command and reports success. Panics are caught here as well as in
// RunCommand, so the empty line can discard them like any other failed status.
Status Terminal::RunHelp(const Context& ctx) {
  if (!params_.HelpCommand) return Ok();
  return CatchCommandPanic([&]() -> Status {
    ArgDecoder decoder(ArgDecoderOptions{.set_name = "list",
                                         .prefix = params_.AppDef.Terminal.EnvPrefix,
                                         .no_env = !UsesEnvironment(ctx)});
    VORN_ASSIGN_OR_RETURN(auto parsed, params_.HelpCommand->Parse(decoder, {}), "");
    return parsed->Run(ctx);
  });
}

Status Terminal::RunCommand(const Context& ctx, std::span<const std::string> words) {
  return CatchCommandPanic([&]() -> Status {
    if (words.empty()) {
      // An empty line shows the list; its outcome is success whatever the list printing did.
      IgnoreError(RunHelp(ctx), "the help listing ignores write errors");
      return Ok();
    }
    if (dialect_.builtins && words[0] == "help") {
      if (words.size() == 1) return RunHelp(ctx);
      const auto command = FindCommand(words[1]);
      if (!command) return Fail(UnknownCommand(words[1]));
      WriteProcessStdout(command->Doc() + '\n');
      return Ok();
    }
    auto command = FindCommand(words[0]);
    if (!command) return Fail(UnknownCommand(words[0]));
    // A command may use the process's streams through the outside world.
    MakeProcessStreams();
    return RunInvocation(ctx, CommandInvocation{.args = {words.begin(), words.end()},
                                                .command = std::move(command)});
  });
}

InvocationRules Terminal::Rules(const Context& ctx) const {
  // Script lines and commands look names up in the table itself.
  RegisterDeferred();
  return InvocationRules{.commands = params_.Commands.get(),
                         .env_prefix = params_.AppDef.Terminal.EnvPrefix,
                         .environment_fallback = UsesEnvironment(ctx)};
}

// Copies first, so the caller can run the same invocation again.
Status Terminal::RunInvocation(const Context& ctx, const CommandInvocation& invocation) {
  return InvokeCommand(ctx, CommandInvocation(invocation), Rules(ctx));
}

Status Terminal::RunInvocation(const Context& ctx, CommandInvocation&& invocation) {
  return InvokeCommand(ctx, std::move(invocation), Rules(ctx));
}

}  // namespace vorn::terminal
