#pragma once
// The SSH transport of the deployment commands: the argument vectors of ssh, scp and rsync
// towards a deployment host, and the one shared connection (OpenSSHSession) that every
// command of a run goes through.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/scommands/deployc/command_runner.h"
#include "scripts/scommands/deployc/credentials.h"

namespace vorn::deployc {

/// "ssh" with the sharing group (when SSHControlDir is set), the connection group, "-p PORT"
/// (when SSHPort is not 0), "--", the destination, the PATH export "export PATH=...;" (when
/// RemotePath is set) and `remote_words`, which the remote login shell joins with spaces and
/// parses: callers quote what must stay one word.
PlannedCommand SSHCommand(const std::vector<std::string>& remote_words,
                          const DeployCredentials& credentials);

/// "scp" copying the local file to DEST:REMOTE; a remote path beginning "~/" loses those two
/// characters (the remote home is scp's starting directory).
PlannedCommand SCPCommand(std::string_view local, std::string_view remote,
                          const DeployCredentials& credentials);

/// SCPCommand with "-r" before "--" when `recursive`.
PlannedCommand SCPUploadCommand(std::string_view local, std::string_view remote, bool recursive,
                                const DeployCredentials& credentials);

/// "rsync -r --exclude=.git/" with "--exclude=/NAME" for each exclude in order, "-e" and the
/// ssh command line (sharing group, connection group and "-p PORT" as one word), the cleaned
/// local directory with a trailing "/" (its contents are copied) and DEST:REMOTE/ ("~/"
/// dropped as for scp).
PlannedCommand RsyncUploadCommand(std::string_view local_dir, std::string_view remote_dir,
                                  const std::vector<std::string>& excludes,
                                  const DeployCredentials& credentials);

/// "ssh -q -o ControlPath=... -O exit [-p PORT] -- DEST": asks the shared connection's
/// master to end.
PlannedCommand SSHExitCommand(const DeployCredentials& credentials);

/// The directory control directories are made in: the system temporary directory (`tmpdir`,
/// the run's $TMPDIR, as fs::SystemTempDir reads it) without one trailing "/"; "/tmp" when its
/// length plus 78 exceeds 100 (a control socket's path must fit a socket address) or it holds
/// a space, tab, CR, LF, quote, double quote, backslash or "%" (ssh would read them).
std::string SSHControlBase(const std::optional<std::string>& tmpdir);

/// Ends a shared connection; never fails.
using SSHSessionCloser = std::function<void()>;

/// A shared connection: the credentials every later command is built from, and its closer.
struct SSHSession {
  DeployCredentials credentials;
  SSHSessionCloser close;
};

/// Makes a "vorn-ssh-*" directory (0700) in `base` (an absolute directory) on `disk` (the
/// whole disk) and returns `credentials` with SSHControlDir set to it, so that every command
/// built from them shares one master connection. The closer, which the caller runs exactly
/// once on every way out, asks the master to exit through `runner` (only when the directory
/// is not empty, under a context that ignores `ctx`'s cancellation and ends after 10 seconds,
/// its result ignored) and then removes the directory in every case. `runner` and `disk`
/// must outlive the closer. Fails with "create SSH control directory: %w" or "restrict SSH
/// control directory: %w" (the directory removed).
[[nodiscard]] Expected<SSHSession> OpenSSHSession(const Context& ctx, CommandRunner& runner,
                                                  fs::FileSystem& disk, std::string_view base,
                                                  DeployCredentials credentials);

}  // namespace vorn::deployc
