#pragma once
// env:load: loads environment variables from a dotenv file, the project's development
// environment files (dev, then private) or a JSON file, so that the commands after it in the
// same process see them. Trusted, it writes the process environment; untrusted, only the
// untrusted overlay of the context. In both a variable that already has a value keeps it.

#include <string>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::runc {

struct LoadEnvOptions {
  std::string Format = "dotenv";
  std::string Path;
};

class LoadEnvCommand : public terminal::CommandBase<LoadEnvCommand, LoadEnvOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "env:load", .short_desc = "Load environment variables from a file"};
  static terminal::OptionFields<LoadEnvOptions> DescribeOptions();

  /// The JSON way (any mode): "JSON environment file unavailable" (the file not read within
  /// the working directory, or over dotenv::kMaxFileBytes), "invalid JSON environment",
  /// "JSON environment values must be strings", "invalid JSON environment entry", "cannot
  /// load JSON environment entry"; the whole file is checked before anything is set, and
  /// JSON null loads nothing. The dotenv ways: "load env file %q: %w" (untrusted: the path as
  /// written; trusted: the resolved path), "load project env files: %w", the path
  /// resolution's errors unchanged.
  Status Run(const Context& ctx) override;

 protected:
  /// "format must be dotenv or json", "json format requires a path".
  Status Validate() override;
};

}  // namespace vorn::runc
