#pragma once
// remote:upload: copies one file or one directory tree of the project into the data directory
// of a deployment on the SSH host. A file travels by scp; a directory is packed into a private
// gzip-compressed tar archive, streamed over ssh into a throw-away helper container and
// unpacked there. The archive never holds a link, and the host's target is refused when it,
// or anything below it, is a symbolic link.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"

namespace vorn::deployc {

struct UploadOptions {
  std::string Scope;
  std::string From;
  std::string To;
};

/// A packed upload directory and the operation that removes it.
struct UploadArchive {
  std::string Path;  // absolute
  std::function<void()> Remove;
};

/// Packs the directory `source` (absolute) into a fresh "vorn-upload-*.tar.gz" (0600) in
/// `temp_dir` (absolute) on `disk` (the whole disk): one gzip stream at level 1 holding a tar
/// archive with an entry for every directory and regular file below `source`, depth first in
/// byte order, a directory before its contents, named by its relative path without "./" or
/// a trailing "/". Any other entry fails with "upload contains non-regular file %q" (its local
/// path). On failure nothing is left behind.
[[nodiscard]] Expected<UploadArchive> PackUploadDirectory(fs::FileSystem& disk,
                                                          std::string_view temp_dir,
                                                          std::string_view source);

/// The ssh command that unpacks `archive` (its standard input) into `target` on the host: a
/// helper container as the SSH user's own numeric user, without network, logging,
/// capabilities or privilege gain, with `target` mounted at /vorn-volume, refusing a link
/// anywhere below it before anything is extracted. A "~/" target is mounted as "$HOME"/ and
/// the shell-quoted rest.
PlannedCommand UploadArchiveCommand(std::string_view archive, std::string_view target,
                                    const DeployCredentials& credentials);

/// remote:upload --scope=S --from=PATH --to=NAME
class UploadCommand : public terminal::CommandBase<UploadCommand, UploadOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "remote:upload",
      .short_desc = "Upload files to ~/deploy/<scope>/data/<to>",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<UploadOptions> DescribeOptions();

  /// `runner` is shared by the parsed copies; `world` (its disk and its environment, for
  /// $TMPDIR) must outlive the command.
  UploadCommand(std::shared_ptr<CommandRunner> runner, const outside::Outside& world);

  /// Inspects and packs the source, loads the reduced credentials of the working directory,
  /// opens the shared connection, applies the host configuration and runs the four steps,
  /// printing nothing itself. Errors: "resolve upload working directory: %w", "pack upload
  /// directory: %w", "%s: %w" (a failed step's description in lower case); those of the
  /// source inspection, the credentials, the SSH session and the host configuration
  /// unchanged. The archive and the connection go on every way out.
  Status Run(const Context& ctx) override;

 protected:
  /// "--scope may contain only letters, digits, and dots", "--from: %w" (ValidateLocalPath),
  /// "--to must be a single safe path name".
  Status Validate() override;

 private:
  std::shared_ptr<CommandRunner> runner_;
  const outside::Outside* world_;
};

}  // namespace vorn::deployc
