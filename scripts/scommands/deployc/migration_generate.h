#pragma once
// db:migration:generate: writes the next numbered SQL migration of a project, the plan that
// turns the schema of one PostgreSQL database into that of another as pg-schema-diff (run in
// a container through run:docker on the main terminal) computes it, headed by warnings for
// risky statements. An existing migration is never replaced, and the database addresses reach
// the container only through its environment.

#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::deployc {

/// The pg-schema-diff release the plans come from, and its command's module path.
inline constexpr std::string_view kSchemaDiffVersion = "v1.0.9";
inline constexpr std::string_view kSchemaDiffModule =
    "github.com/stripe/pg-schema-diff/cmd/pg-schema-diff";
/// The image the tool runs in, with its Go toolchain.
inline constexpr std::string_view kSchemaDiffImage = "golang:1.26.5";

/// Runs one command line on the terminal the command was registered on.
using RunCommandFn = std::function<Status(const Context&, std::span<const std::string>)>;

struct MigrationGenerateOptions {
  std::string OutDir;
  std::string FromDSN;
  std::string ToDSN;
  bool DisablePlanValidation = false;
};

class MigrationGenerateCommand
    : public terminal::CommandBase<MigrationGenerateCommand, MigrationGenerateOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "db:migration:generate",
      .short_desc = "Generate a migration by comparing two PostgreSQL schemas",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<MigrationGenerateOptions> DescribeOptions();

  /// `disk` (the whole disk) must outlive the command and its parsed copies. `run_command`
  /// runs run:docker (empty: Run refuses); `out` (not owned, may be null) gets the progress.
  MigrationGenerateCommand(fs::FileSystem& disk, RunCommandFn run_command, std::ostream* out)
      : disk_(&disk), run_command_(std::move(run_command)), out_(out) {}

  /// Generates the plan in a fresh work directory inside the project (removed on every way
  /// out), prints its warnings and writes it as the next migration of --out-dir.
  Status Run(const Context& ctx) override;

 protected:
  /// After the three required options: the output directory rule and ValidateLocalPath
  /// ("--out-dir: %w"), then "unexpected arguments: %s".
  Status Validate() override;

 private:
  [[nodiscard]] Expected<std::string> resolveOutputDir(std::string_view root) const;
  [[nodiscard]] Status generatePlan(const Context& ctx, const std::string& work_dir) const;
  void Print(std::string_view text) const;

  fs::FileSystem* disk_;
  RunCommandFn run_command_;
  std::ostream* out_;
};

/// "path must be a non-root path relative to the repository" for an empty or absolute path,
/// "path must stay inside the repository and cannot be the repository root" for one that is
/// ".", ".." or starts with "../" once cleaned.
[[nodiscard]] Status ValidateMigrationOutputDirArgument(std::string_view path);

/// The address as a container sees it: a postgres or postgresql URL whose host is localhost
/// or a loopback address gets the host-gateway alias as its host (its port kept); anything
/// else, also what does not parse as a URL, comes back unchanged.
std::string MigrationContainerDSN(std::string_view dsn);

/// The warnings for the risky statements of `plan`, in the order of the warning table, each
/// once.
std::vector<std::string> MigrationWarnings(std::string_view plan);

/// The path of the next free migration file in `dir` (absolute; a missing directory counts
/// as empty): one above the highest number of its "NNNN_" or "NNNN." .sql files, skipping
/// numbers whose file name is taken. Fails with "no unused four-digit migration number
/// remains in %q" past 9999.
[[nodiscard]] Expected<std::string> NextMigrationPath(const fs::FileReader& disk,
                                                      std::string_view dir);

/// The file: the two header lines, one "-- WARNING: " line per warning, an empty line, the
/// trimmed plan and a line break.
std::string FormatGeneratedMigration(const std::vector<std::string>& warnings,
                                     std::string_view plan);

/// Writes `content` at `path` (absolute) as a new 0600 file, the missing directories made
/// 0755, through a private temporary file linked into place: fails with "migration output %q
/// already exists" rather than replace anything, and leaves no temporary file.
[[nodiscard]] Status WriteMigrationFile(fs::FileSystem& disk, std::string_view path,
                                        std::string_view content);

}  // namespace vorn::deployc
