#pragma once
// data:load: the built-in command that reads a JSON or text file of the project into the
// running script's variables.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "app/terminal/command.h"
#include "app/terminal/help.h"

namespace vorn::terminal {

/// The largest file data:load reads, in bytes: the bound of one flattening, which a JSON file
/// of this size reaches anyway, so that neither the text nor the JSON read from it can
/// exhaust memory.
inline constexpr std::size_t kMaxDataFileBytes = 64 * 1024 * 1024;

/// data:load --file=PATH --as=NAME [--format=json|text]. The file (relative to the working
/// directory, module aliases allowed) is read through the working directory's handle; text
/// binds NAME to the trimmed content, json binds the variables of FlattenJSON under NAME.
/// The variables go into the scope the context carries (not a copy), replacing earlier values
/// of the same names; nothing changes when the command fails.
class DataLoadCommand : public Command, public ParsedCommand {
 public:
  std::string Doc() const override;
  /// Decoder errors first, then in order: "data:load does not accept positional arguments",
  /// "--file is required", "--as must be a non-reserved identifier" (not an identifier, or
  /// host, env, arg, args), "--format must be json or text". An empty --format is json for a
  /// --file ending in .json (any letter case), text otherwise.
  Expected<std::unique_ptr<ParsedCommand>> Parse(ArgDecoder& decoder,
                                                 std::span<const std::string> args) const override;
  std::string ShortDesc() const override;
  /// Fails with "data:load must run inside a script" without a script scope; with the alias
  /// error for a bad module alias; "--file: %w" when the file cannot be read, among them
  /// "--file: read NAME: file too large (over N bytes)" (kResourceExhausted) for a file of more
  /// than kMaxDataFileBytes, refused before it is read; "FILE: %w" (the path as written) when
  /// its JSON cannot be flattened.
  Status Run(const Context& ctx) override;

 private:
  static const OptionFields<DataLoadCommand>& Fields();

  std::string file_;
  std::string as_;
  std::string format_;
};

}  // namespace vorn::terminal
