/*
 * Turns deployment credentials into ssh, scp and rsync argument lists and manages the connection
 * those commands share. OpenSSHSession creates a control directory and puts its path into the
 * credentials it returns; the builders that receive them then point ssh at a socket in that
 * directory. The first command to connect becomes the master, and the closer asks it to exit and
 * removes the directory.
 */
#include "scripts/scommands/deployc/ssh_transport.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"

namespace vorn::deployc {

namespace {

// How long the closer gives the master to exit.
constexpr std::chrono::seconds kCloseTimeout{10};

std::string WithoutTrailingSlash(std::string_view dir) {
  if (dir.ends_with('/')) dir.remove_suffix(1);
  return std::string(dir);
}

// ssh replaces %C with a hash that covers the host, port and user, so the exit request finds the
// master's socket only with the same destination and port as the commands before it.
std::string ControlPathOption(const DeployCredentials& credentials) {
  return "ControlPath=" + WithoutTrailingSlash(credentials.SSHControlDir) + "/%C";
}

// The sharing group, when a control directory is set, then the connection group.
std::vector<std::string> ConnectionOptions(const DeployCredentials& credentials) {
  std::vector<std::string> args;
  // Without a directory each command connects on its own. With one, ControlPersist keeps the
  // master for 60 idle seconds between commands.
  if (!credentials.SSHControlDir.empty()) {
    args = {"-o", "ControlMaster=auto", "-o", ControlPathOption(credentials), "-o",
            "ControlPersist=60"};
  }
  args.insert(args.end(), {"-o", "ConnectTimeout=20", "-o", "ServerAliveInterval=15"});
  return args;
}

// The caller gives the flag because ssh takes the port as -p and scp as -P. Port 0 adds nothing,
// which leaves the port to ssh's own configuration.
void AppendPort(std::vector<std::string>& args, std::string_view flag,
                const DeployCredentials& credentials) {
  if (credentials.SSHPort == 0) return;
  args.emplace_back(flag);
  args.push_back(std::to_string(credentials.SSHPort));
}

// scp and rsync start in the remote home, so "~/x" is "x" there.
std::string RemoteTarget(std::string_view remote, const DeployCredentials& credentials) {
  if (remote.starts_with("~/")) remote.remove_prefix(2);
  return credentials.SSHDestination + ":" + std::string(remote);
}

}  // namespace

PlannedCommand SSHCommand(const std::vector<std::string>& remote_words,
                          const DeployCredentials& credentials) {
  std::vector<std::string> args = ConnectionOptions(credentials);
  AppendPort(args, "-p", credentials);
  args.push_back("--");
  args.push_back(credentials.SSHDestination);
  if (!credentials.RemotePath.empty()) {
    // The semicolon ends the export once the words are joined: a RemotePath of /opt/bin with the
    // words docker and ps runs as "export PATH=/opt/bin; docker ps".
    args.push_back("export PATH=" + credentials.RemotePath + ";");
  }
  args.insert(args.end(), remote_words.begin(), remote_words.end());
  return PlannedCommand{.Name = "ssh", .Args = std::move(args)};
}

PlannedCommand SCPCommand(std::string_view local, std::string_view remote,
                          const DeployCredentials& credentials) {
  return SCPUploadCommand(local, remote, false, credentials);
}

PlannedCommand SCPUploadCommand(std::string_view local, std::string_view remote, bool recursive,
                                const DeployCredentials& credentials) {
  std::vector<std::string> args = ConnectionOptions(credentials);
  AppendPort(args, "-P", credentials);
  if (recursive) args.push_back("-r");
  args.push_back("--");
  args.emplace_back(local);
  args.push_back(RemoteTarget(remote, credentials));
  return PlannedCommand{.Name = "scp", .Args = std::move(args)};
}

PlannedCommand RsyncUploadCommand(std::string_view local_dir, std::string_view remote_dir,
                                  const std::vector<std::string>& excludes,
                                  const DeployCredentials& credentials) {
  std::vector<std::string> ssh = {"ssh"};
  const std::vector<std::string> options = ConnectionOptions(credentials);
  ssh.insert(ssh.end(), options.begin(), options.end());
  AppendPort(ssh, "-p", credentials);

  // The .git/ pattern has no leading slash and matches at any depth, while the slash added below
  // ties each name to the top of the copied tree: tmp drops tmp but not sub/tmp.
  std::vector<std::string> args = {"-r", "--exclude=.git/"};
  for (const std::string& name : excludes) args.push_back("--exclude=/" + name);
  args.push_back("-e");
  // rsync splits this string at spaces again, so no word in it may contain one, the control path
  // included.
  args.push_back(gosem::JoinStrings(ssh, " "));
  args.push_back(gosem::Clean(local_dir) + "/");
  args.push_back(RemoteTarget(remote_dir, credentials) + "/");
  return PlannedCommand{.Name = "rsync", .Args = std::move(args)};
}

PlannedCommand SSHExitCommand(const DeployCredentials& credentials) {
  std::vector<std::string> args = {"-q", "-o", ControlPathOption(credentials), "-O", "exit"};
  AppendPort(args, "-p", credentials);
  args.push_back("--");
  args.push_back(credentials.SSHDestination);
  return PlannedCommand{.Name = "ssh", .Args = std::move(args)};
}

std::string SSHControlBase(const std::optional<std::string>& tmpdir) {
  // A control socket's path must fit a socket address (108 bytes): the base leaves room for
  // the directory's name, ssh's "/%C" (a 40-digit hash) and the suffix ssh adds while it binds.
  std::string base = WithoutTrailingSlash(fs::SystemTempDir(tmpdir));
  // The longest base that is kept has 22 characters (22 + 78 = 100); 23 give /tmp. The 8 is the
  // number of listed characters and has to change with the list.
  if (base.size() + 78 > 100 || base.find_first_of(std::string_view(" \t\r\n'\"\\%", 8)) !=
                                    std::string::npos) {
    return "/tmp";
  }
  return base;
}

Expected<SSHSession> OpenSSHSession(const Context& ctx, CommandRunner& runner,
                                    fs::FileSystem& disk, std::string_view base,
                                    DeployCredentials credentials) {
  Expected<fs::TempDir> made = fs::TempDir::Create(disk, fs::DiskName(base), "vorn-ssh-");
  if (!made) return Fail(Error::Wrap("create SSH control directory", made.error()));
  // std::function needs a copyable callable, so copies of the closer share one directory object.
  auto dir = std::make_shared<fs::TempDir>(std::move(*made));
  const std::string path = gosem::Join({disk.path(), dir->name()});
  // The directory was made 0700 less the umask; a socket needs the owner's full rights.
  if (::chmod(path.c_str(), 0700) != 0) {
    // errno is read before Remove runs, which could overwrite it.
    const Error cause = ErrnoError("chmod", path, errno);
    IgnoreError(dir->Remove(), "the restriction's failure is what is reported");
    return Fail(Error::Wrap("restrict SSH control directory", cause));
  }
  credentials.SSHControlDir = path;
  // Built after SSHControlDir is set, since the exit command takes its ControlPath from it. The
  // closer keeps its own copy and so does not depend on credentials, which are moved away below.
  const PlannedCommand exit = SSHExitCommand(credentials);
  SSHSessionCloser close = [ctx, &runner, &disk, dir, exit]() {
    if (dir->name().empty()) return;  // closed already
    // Nothing to end when no command ever connected: the master leaves its socket here.
    const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir(dir->name());
    // A failed listing also skips the exit request and goes on to the removal.
    if (entries && !entries->empty()) {
      const auto [limited, cancel] = ctx.WithoutCancel().WithTimeout(kCloseTimeout);
      IgnoreError(runner.Run(limited, exit), "a master that does not exit is abandoned");
      cancel.Cancel();
    }
    IgnoreError(dir->Remove(), "the closer never fails");
  };
  return SSHSession{.credentials = std::move(credentials), .close = std::move(close)};
}

}  // namespace vorn::deployc
