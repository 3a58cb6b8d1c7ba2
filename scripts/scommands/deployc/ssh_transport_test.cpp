/*
 * Checks the ssh, scp and rsync command lines at three levels: argument vectors compared word by
 * word, the life of a session against a runner that only records, and real clients talking to a
 * fake host. A session test opens a session, reads its credentials, whose SSHControlDir names a
 * fresh directory, and then calls close(), which has to undo all of it. The host tests pass the
 * same builders' output to OSCommandRunner, with the session's credentials where one connection is
 * to be shared. What reached the other side is then read back from the host's home directory.
 */
#include "scripts/scommands/deployc/ssh_transport.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/clock/clock.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/deployc/testing/fake_host.h"
#include "scripts/scommands/deployc/testing/recording_runner.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::vorn::testing::IsOk;

using Words = std::vector<std::string>;

// Stands before the port and the "--" in the ssh and scp cases. The rsync cases spell the same
// options inside one -e text, and the exit case has none of them.
const Words kConnection = {"-o", "ConnectTimeout=20", "-o", "ServerAliveInterval=15"};

// Joins the parts in the order given. The order counts, because ElementsAreArray compares position
// by position.
Words Concat(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SSHBuilders, ArgumentVectors) {
  // Leaves the port, remote path and control directory at their defaults, for which no -p, no PATH
  // export and no sharing options may appear.
  const DeployCredentials plain{.SSHDestination = "deploy@host.test"};
  // The control directory ends in a slash, and the expected ControlPath has exactly one slash
  // before %C.
  const DeployCredentials full{.SSHDestination = "h",
                               .SSHPort = 2222,
                               .RemotePath = "/usr/local/bin:/usr/bin",
                               .SSHControlDir = "/tmp/vorn-ssh-1/"};
  // ssh replaces %C by a hash of the connection's details, so the socket's name has the same
  // length for a long host name as for a short one.
  const Words sharing = {"-o", "ControlMaster=auto", "-o", "ControlPath=/tmp/vorn-ssh-1/%C", "-o",
                         "ControlPersist=60"};
  struct Case {
    const char* name;
    PlannedCommand got;
    std::string program;
    Words want;
  };
  // The port is -p for ssh but -P for scp. A leading "~/" is dropped, as a relative remote path
  // starts at the home directory anyway: "~/up" becomes "h:up", while a lone "~" stays. For rsync,
  // "./site/../site//" is cleaned to "site" and gets one slash back, which makes rsync copy the
  // directory's content and not the directory itself. The leading slash in "--exclude=/tmp" ties
  // the name to the top of the copied tree.
  const Case cases[] = {
      {"ssh plain", SSHCommand({"df", "-h", "/"}, plain), "ssh",
       Concat({kConnection, {"--", "deploy@host.test", "df", "-h", "/"}})},
      {"ssh with everything", SSHCommand({"docker", "system", "df"}, full), "ssh",
       Concat({sharing, kConnection,
               {"-p", "2222", "--", "h", "export PATH=/usr/local/bin:/usr/bin;", "docker",
                "system", "df"}})},
      {"scp drops ~/", SCPCommand("/l/compose.yaml", "~/deploy/site/compose.yaml", plain), "scp",
       Concat({kConnection, {"--", "/l/compose.yaml", "deploy@host.test:deploy/site/compose.yaml"}})},
      {"scp absolute", SCPCommand("a", "/srv/x", full), "scp",
       Concat({sharing, kConnection, {"-P", "2222", "--", "a", "h:/srv/x"}})},
      {"scp lone tilde", SCPCommand("a", "~", plain), "scp",
       Concat({kConnection, {"--", "a", "deploy@host.test:~"}})},
      {"scp upload recursive", SCPUploadCommand("dir", "~/up", true, full), "scp",
       Concat({sharing, kConnection, {"-P", "2222", "-r", "--", "dir", "h:up"}})},
      {"scp upload single", SCPUploadCommand("f", "x", false, plain), "scp",
       Concat({kConnection, {"--", "f", "deploy@host.test:x"}})},
      {"rsync", RsyncUploadCommand("./site/../site//", "~/deploy/data", {"node_modules", "tmp"}, full),
       "rsync",
       {"-r", "--exclude=.git/", "--exclude=/node_modules", "--exclude=/tmp", "-e",
        "ssh -o ControlMaster=auto -o ControlPath=/tmp/vorn-ssh-1/%C -o ControlPersist=60 -o "
        "ConnectTimeout=20 -o ServerAliveInterval=15 -p 2222",
        "site/", "h:deploy/data/"}},
      {"rsync plain", RsyncUploadCommand("/abs", "/srv", {}, plain), "rsync",
       {"-r", "--exclude=.git/", "-e", "ssh -o ConnectTimeout=20 -o ServerAliveInterval=15",
        "/abs/", "deploy@host.test:/srv/"}},
      {"exit", SSHExitCommand(full), "ssh",
       {"-q", "-o", "ControlPath=/tmp/vorn-ssh-1/%C", "-O", "exit", "-p", "2222", "--", "h"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.Name, c.program);
    EXPECT_THAT(c.got.Args, ElementsAreArray(c.want));
    // The two checks above point at the word that differs; this one asks for equality with a
    // command built from Name and Args alone.
    EXPECT_EQ(c.got, (PlannedCommand{.Name = c.program, .Args = c.want}));
  }
}

// The limit is 22 characters, measured after a trailing slash is dropped; a longer directory gives
// way to /tmp, which keeps the socket's path within what a Unix socket address can hold. The
// refused characters have a meaning further on: a percent sign starts a token in ControlPath, and
// a blank would split rsync's -e text.
TEST(SSHControlBase, ShortPlainTemporaryDirectoriesOnly) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/var/tmp/", "/var/tmp"},
      {"/aaaaaaaaaaaaaaaaaaaaa", "/aaaaaaaaaaaaaaaaaaaaa"},     // 22 characters
      {"/aaaaaaaaaaaaaaaaaaaaa/", "/aaaaaaaaaaaaaaaaaaaaa"},    // 22 after the slash
      {"/aaaaaaaaaaaaaaaaaaaaaa", "/tmp"},                      // 23
      {"/my tmp", "/tmp"},
      {"/t%p", "/tmp"},
      {"/t\tp", "/tmp"},
      {"/t'p", "/tmp"},
      {"/t\"p", "/tmp"},
      {"/t\\p", "/tmp"},
      {"/t\np", "/tmp"},
      {"/t\rp", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    EXPECT_EQ(SSHControlBase(c.tmpdir), c.want);
  }
}

// Directories are made on the real disk, where ::stat can see them, while commands only end up in
// runner_.commands().
class SSHSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  vorn::testing::ScopedTempDir base_{"vorn-base"};
  testing::RecordingRunner runner_;
};

TEST_F(SSHSessionTest, AnUnusedSessionOnlyRemovesItsDirectory) {
  Expected<SSHSession> session = OpenSSHSession(Context::Background(), runner_, *disk_,
                                                base_.path(), {.SSHDestination = "h"});
  ASSERT_THAT(session, IsOk());
  const std::string dir = session->credentials.SSHControlDir;
  EXPECT_TRUE(dir.starts_with(base_.path() + "/vorn-ssh-")) << dir;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits. With 0700 no other ordinary user can reach a control socket
  // in the directory and use the login behind it.
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_EQ(session->credentials.SSHDestination, "h");
  session->close();
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
  // The directory held nothing, so there is no master to ask; the next test puts a file there and
  // expects the exit command.
  EXPECT_TRUE(runner_.commands().empty());
  session->close();  // a second call does nothing
}

TEST_F(SSHSessionTest, AUsedSessionAsksTheMasterToExitEvenWhenCancelled) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  Expected<SSHSession> session =
      OpenSSHSession(ctx, runner_, *disk_, base_.path(), {.SSHDestination = "h", .SSHPort = 2});
  ASSERT_THAT(session, IsOk());
  const std::string dir = session->credentials.SSHControlDir;
  // A plain empty file is enough to make the session count as used; no master runs here.
  vorn::testing::WriteFile(dir + "/socket", "");
  // Cancelled before close(), so the exit command expected below has to be run although the
  // session's own context is already over.
  cancel.Cancel();
  session->close();
  const std::vector<PlannedCommand> commands = runner_.commands();
  ASSERT_EQ(commands.size(), 1u);
  // Reads the credentials after close(), which must therefore leave them intact.
  EXPECT_EQ(commands[0], SSHExitCommand(session->credentials));
  struct stat st {};
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
}

// Opening makes only the session's own directory, not a missing base. Just the start of the
// message is compared, as the rest is not spelled out here.
TEST_F(SSHSessionTest, AMissingBaseFails) {
  Expected<SSHSession> session = OpenSSHSession(Context::Background(), runner_, *disk_,
                                                base_.path() + "/missing", {});
  ASSERT_FALSE(session.has_value());
  EXPECT_THAT(session.error().message(),
              ::testing::StartsWith("create SSH control directory: mkdirtemp "));
}

// The real clients against the fake host, through the production runner.
class FakeHostTransportTest : public testing::FakeHostSuite {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use Host() without
  // checking it.
  void SetUp() override { ASSERT_NE(Host(), nullptr) << StartFailure(); }

  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  process::PosixProcessLauncher launcher_;
  clock::SystemClock clock_;
  // Must stay below launcher_ and clock_: members are initialised in the order of declaration, and
  // this one is built from both.
  OSCommandRunner runner_{launcher_, clock_};
  vorn::testing::ScopedTempDir local_{"vorn-upload"};
};

TEST_F(FakeHostTransportTest, RsyncCopiesAllButTheExcludes) {
  const std::string src = local_.path() + "/site";
  vorn::testing::WriteFile(src + "/index.html", "<p>hi</p>");
  vorn::testing::WriteFile(src + "/assets/app.js", "js");
  vorn::testing::WriteFile(src + "/cache/skip", "no");
  // The exclude "cache" is sent as "/cache", so it drops site/cache but not a directory of that
  // name one level down.
  vorn::testing::WriteFile(src + "/assets/cache/kept", "deeper names stay");
  vorn::testing::WriteFile(src + "/.git/HEAD", "no");
  const Context ctx = Context::Background();
  // rsync creates at most the last directory of its destination by default, and this one has two
  // levels. The ssh command starts in the home directory, so "deploy/data" here and
  // "~/deploy/data" below are the same place.
  ASSERT_THAT(runner_.Run(ctx, SSHCommand({"mkdir", "-p", "deploy/data"}, Host()->Credentials())),
              IsOk());
  ASSERT_THAT(runner_.Run(ctx, RsyncUploadCommand(src, "~/deploy/data", {"cache"},
                                                  Host()->Credentials())),
              IsOk());
  const std::string home = Host()->home();
  EXPECT_EQ(vorn::testing::ReadFile(home + "/deploy/data/index.html"), "<p>hi</p>");
  EXPECT_EQ(vorn::testing::ReadFile(home + "/deploy/data/assets/app.js"), "js");
  EXPECT_EQ(vorn::testing::ReadFile(home + "/deploy/data/assets/cache/kept"), "deeper names stay");
  struct stat st {};
  EXPECT_NE(::stat((home + "/deploy/data/cache").c_str(), &st), 0);
  EXPECT_NE(::stat((home + "/deploy/data/.git").c_str(), &st), 0);
}

TEST_F(FakeHostTransportTest, OneSessionIsOneLogin) {
  const Context ctx = Context::Background();
  // Logins are counted from here, so those already made on this host do not matter.
  const int before = Host()->server().Logins();
  Expected<SSHSession> session =
      OpenSSHSession(ctx, runner_, *disk_, "/tmp", Host()->Credentials());
  ASSERT_THAT(session, IsOk());
  const std::string file = local_.path() + "/f";
  vorn::testing::WriteFile(file, "copied");
  // The first command finds no socket and logs in as the master; the copy and the second ssh
  // command then go through its connection.
  ASSERT_THAT(runner_.Run(ctx, SSHCommand({"echo", "~"}, session->credentials)), IsOk());
  ASSERT_THAT(runner_.Run(ctx, SCPCommand(file, "~/f", session->credentials)), IsOk());
  ASSERT_THAT(runner_.Run(ctx, SSHCommand({"test", "-f", "f"}, session->credentials)), IsOk());
  EXPECT_EQ(Host()->server().Logins(), before + 1);
  const std::string dir = session->credentials.SSHControlDir;
  session->close();
  struct stat st {};
  EXPECT_NE(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(vorn::testing::ReadFile(Host()->home() + "/f"), "copied");
  // Without the exit command the master would linger for the 60 seconds of ControlPersist after
  // its last client.
  EXPECT_TRUE(Host()->server().AwaitAllDisconnected());
}

}  // namespace
}  // namespace vorn::deployc
