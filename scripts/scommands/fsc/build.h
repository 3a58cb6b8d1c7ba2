#pragma once
// fs:build: the command front of the embedded asset package builder. Its paths are resolved
// within the working directory; the generator's recipe command of the same name parses its
// lines with this command and runs the parsed value later.

#include <iosfwd>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/gofmt/formatter.h"

namespace vorn::fsc {

struct BuildOptions {
  std::string From;
  std::string To;
  std::string Cache;
  std::vector<std::string> IgnoredDirs;
  std::vector<std::string> IgnoredFiles;
  bool LogAll = false;
};

class BuildCommand : public terminal::CommandBase<BuildCommand, BuildOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "fs:build", .short_desc = "Compile a directory into a Go filesystem package"};
  static terminal::OptionFields<BuildOptions> DescribeOptions() {
    return terminal::OptionFields<BuildOptions>()
        .Option("From", &BuildOptions::From, "from", "source directory to compile (required)")
        .Option("To", &BuildOptions::To, "to",
                "destination directory for generated Go files (required)")
        .Option("Cache", &BuildOptions::Cache, "cache", "directory for filesystem build cache data")
        .Option("IgnoredDirs", &BuildOptions::IgnoredDirs, "ignore-dirs",
                "comma-separated directory names or paths to skip")
        .Option("IgnoredFiles", &BuildOptions::IgnoredFiles, "ignore-files",
                "comma-separated file names or paths to skip")
        .Option("LogAll", &BuildOptions::LogAll, "logs", "print detailed filesystem build logs");
  }

  /// Go sources are formatted by `formatter`, build logs go to `log`; both must outlive the
  /// command and its parsed copies.
  BuildCommand(const gofmt::Formatter& formatter, std::ostream& log)
      : formatter_(&formatter), log_(&log) {}
  /// The same, the command and its parsed copies keeping `formatter` alive.
  BuildCommand(std::shared_ptr<const gofmt::Formatter> formatter, std::ostream& log)
      : owned_formatter_(std::move(formatter)), formatter_(owned_formatter_.get()), log_(&log) {}

  /// Resolves the non-empty From, To and Cache within the working directory (the resolver's
  /// errors unchanged), then Build.
  Status Run(const Context& ctx) override;

  /// The builder over the cleaned paths ("filesystem source path is required",
  /// "filesystem destination path is required" for blank ones; a blank cache is none); the
  /// builder's error unchanged.
  [[nodiscard]] Status Build(const Context& ctx, std::string_view from, std::string_view to,
                             std::string_view cache) const;

  /// The decoded options; the generator replaces To and Cache before the command runs.
  using CommandBase::options;

 protected:
  /// "fs:build requires --from", then "fs:build requires --to" for blank values.
  Status Validate() override;

 private:
  std::shared_ptr<const gofmt::Formatter> owned_formatter_;
  const gofmt::Formatter* formatter_;
  std::ostream* log_;
};

}  // namespace vorn::fsc
