#pragma once
// The command interfaces: every command of the tool and of every script language is a
// Command; parsing its options gives a ParsedCommand that runs with a Context.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

class ArgDecoder;

/// A command that has decoded its options; Run carries it out.
class ParsedCommand {
 public:
  virtual ~ParsedCommand();
  /// The command's result. May raise vorn::Panic, which the invocation step reports.
  [[nodiscard]] virtual Status Run(const Context& ctx) = 0;
};

/// One command: help text, one-line description, and the decoding of its options.
/// Registered values are shared and must not change once registered: Parse works on a copy.
class Command {
 public:
  virtual ~Command();
  /// The help text printed by "help NAME".
  virtual std::string Doc() const = 0;
  /// Declares the options on `decoder` (on a copy of this value, so collaborators set at
  /// registration carry over), parses `args` (the words after the command name) and returns
  /// the parsed command, or the decoder's error.
  [[nodiscard]] virtual Expected<std::unique_ptr<ParsedCommand>> Parse(
      ArgDecoder& decoder, std::span<const std::string> args) const = 0;
  /// The line shown in the command list.
  virtual std::string ShortDesc() const = 0;
  /// ShortDesc appended to `out` (the command list is built this way); a command whose line is
  /// a fixed text appends it without making a string of it first.
  virtual void AppendShortDesc(std::string& out) const { out += ShortDesc(); }
};

/// Optional second interface of a Command whose options hold nested script blocks: the
/// values of these options are not expanded when the script line is read. A name ending in
/// ":" names every option that begins with it.
class DeferredScriptCommand {
 public:
  virtual ~DeferredScriptCommand();
  virtual std::vector<std::string> DeferredScriptArgs() const = 0;
};

/// The command table: name to command, in byte order of names.
using CommandMap = std::map<std::string, std::shared_ptr<const Command>, std::less<>>;

}  // namespace vorn::terminal
