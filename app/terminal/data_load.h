#pragma once
// data:load: the built-in command that reads a JSON or text file of the project into the
// running script's variables.

#include <cstddef>
#include <string>

#include "app/terminal/command_base.h"

namespace vorn::terminal {

/// The largest file data:load reads, in bytes: the bound of one flattening, which a JSON file
/// of this size reaches anyway, so that neither the text nor the JSON read from it can
/// exhaust memory.
inline constexpr std::size_t kMaxDataFileBytes = 64 * 1024 * 1024;

struct DataLoadOptions {
  std::string file;
  std::string as;
  std::string format;  // json or text; empty until validated
};

/// data:load --file=PATH --as=NAME [--format=json|text]. The file (relative to the working
/// directory, module aliases allowed) is read through the working directory's handle; text
/// binds NAME to the trimmed content, json binds the variables of FlattenJSON under NAME.
/// The variables go into the running script's scope through its ScopeWriter (not into a copy),
/// replacing earlier values of the same names; nothing changes when the command fails.
class DataLoadCommand : public CommandBase<DataLoadCommand, DataLoadOptions> {
 public:
  static constexpr CommandInfo kInfo{
      .name = "data:load", .short_desc = "Load a JSON or text file into script variables"};
  static OptionFields<DataLoadOptions> DescribeOptions();

  /// A fixed text: usage and the rules of flattening.
  std::string Doc() const override;
  /// Fails with "data:load must run inside a script" without a script writing its scope; with the
  /// alias error for a bad module alias; "--file: %w" when the file cannot be read, among them
  /// "--file: read NAME: file too large (over N bytes)" (kResourceExhausted) for a file of more
  /// than kMaxDataFileBytes, refused before it is read; "FILE: %w" (the path as written) when
  /// its JSON cannot be flattened.
  Status Run(const Context& ctx) override;

 protected:
  /// After the decoder's errors, "data:load does not accept positional arguments" and the
  /// required --file ("--file is required"), in order: "--as must be a non-reserved identifier"
  /// (not an identifier, or host, env, arg, args), "--format must be json or text". An empty
  /// --format is json for a --file ending in .json (any letter case), text otherwise.
  Status Validate() override;
};

}  // namespace vorn::terminal
