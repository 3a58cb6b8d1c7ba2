/*
 * Runs the file:upload command against a live SSH server on the loopback address and judges it by
 * the files that arrive, the error text and the server's log. The fixture writes a small local
 * site for each test and uploads it to a directory under the same temporary root, so remote
 * results are read straight from disk. One server, held in the static host_, serves the whole
 * suite; the tests on RSA keys and on interrupts start their own. Its log keeps growing across
 * tests, so checks that nothing reached the server compare counts taken before and after a run.
 */
#include "scripts/scommands/filec/upload.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/ssh/known_hosts.h"
#include "scripts/scommands/deployc/testing/ssh_server.h"
#include "testing/expected_matchers.h"

namespace vorn::filec {
namespace {

using deployc::testing::RunTestTool;
using deployc::testing::SshServer;
using deployc::testing::SshServerOptions;
using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

namespace stdfs = std::filesystem;

// A file that cannot be opened gives an empty string, not a failure, so a missing remote file
// shows up as a mismatch with the expected content.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search resumes one character past each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& text, std::string_view what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Uses lstat, so a link reports its own mode and not its target's. A failed lookup gives 0, which
// cannot equal the nonzero modes the tests expect. The mask drops the file type and keeps the
// permission, set-id and sticky bits.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every ".upload-" name left below `dir`.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> found;
  // The recursive iterator throws on a missing directory, so an absent `dir` is answered here as
  // having nothing left over.
  if (!stdfs::exists(dir)) return found;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(".upload-") != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A server whose files live in a directory of its own, both gone with the value.
struct Host {
  // Members are destroyed in reverse order, so the server goes before the directory that holds its
  // files. Keep `dir` declared first.
  std::unique_ptr<vorn::testing::ScopedTempDir> dir;
  std::unique_ptr<SshServer> server;
};
// A failed start is recorded as a test failure, but the Host still comes back with a null server,
// because a fatal assertion cannot be used in a function that returns a value. Callers must check
// `server` before using it.
Host StartHost(const SshServerOptions& options = {}) {
  Host host;
  host.dir = std::make_unique<vorn::testing::ScopedTempDir>("vorn-upload-host");
  Expected<std::unique_ptr<SshServer>> server =
      SshServer::Start(host.dir->path() + "/ssh", {}, options);
  if (server) host.server = std::move(*server);
  else ADD_FAILURE() << server.error().message();
  return host;
}

class FileUploadTest : public terminal::testing::TerminalFixture {
 protected:
  // Starting a server is shared by the suite, so its login count and log carry over from one test
  // to the next.
  static void SetUpTestSuite() { host_ = new Host(StartHost()); }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // HOME points into the test's own directory, and .ssh exists but is empty, so default keys and
  // known hosts are found only when a test puts them there.
  FileUploadTest() {
    terminal_->SetCommand("file:upload", std::make_shared<FileUploadCommand>(world_));
    stdfs::create_directories(home_ + "/.ssh");
    env_.set("HOME", home_);
    // The name sorts before "a", so this file is uploaded before the directory "a" is reached. The
    // test of refused links relies on that order.
    WriteFile("site/0-first.txt", "first\n");
    WriteFile("site/index.html", "<h1>v1</h1>\n");
    WriteFile("site/a/b/deep.txt", "deep\n");
    WriteFile("site/private", "secret\n");
    // A directory without files shows that directories are created for their own sake and not just
    // as parents of files.
    stdfs::create_directories(dir_ + "/site/empty");
    ::chmod((dir_ + "/site/a/b/deep.txt").c_str(), 0777);
    ::chmod((dir_ + "/site/private").c_str(), 0600);
  }
  // A fatal failure here keeps the test body from running, which lets the bodies dereference
  // server() without a check.
  void SetUp() override { ASSERT_NE(server(), nullptr); }

  static const SshServer* server() { return host_ == nullptr ? nullptr : host_->server.get(); }

  // file:upload to remote_ with the server's port, known hosts and user key unless `extra`
  // gives them otherwise (a later option wins).
  std::vector<std::string> Words(const SshServer& s, std::vector<std::string> extra = {},
                                 bool with_identity = true) const {
    std::vector<std::string> words = {"file:upload", "--ssh=root@127.0.0.1",
                                      "--port=" + std::to_string(s.port()), "--source=site",
                                      "--target=" + remote_};
    words.push_back("--known-hosts=" + s.known_hosts());
    // Leaving the identity out makes the command fall back to the agent or the home directory.
    if (with_identity) words.push_back("--identity=" + s.user_key());
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }
  // Returns the log since the server started, including lines from earlier tests of the suite.
  std::string ServerLog() const { return Slurp(server()->log()); }
  std::string Remote(const std::string& rel) const { return Slurp(remote_ + "/" + rel); }

  outside::testing::MapEnvironment env_;
  // The fixture's own world with just the environment exchanged for env_. Members are initialised
  // in declaration order, so env_ has to stay above it.
  const outside::Outside world_{.disk = *disk_,
                                .clock = outside_.clock,
                                .launcher = outside_.launcher,
                                .http = outside_.http,
                                .random = outside_.random,
                                .in = outside_.in,
                                .out = outside_.out,
                                .err = outside_.err,
                                .env = env_,
                                .console = outside_.console};
  const std::string home_ = dir_ + "/home";
  // Neither "remote" nor "remote/site" exists at the start, so a plain upload also has to create
  // the target's parents.
  const std::string remote_ = dir_ + "/remote/site";

  static Host* host_;
};
Host* FileUploadTest::host_ = nullptr;

// Uploads twice: the first run creates the tree, the second replaces a file that is held open by a
// reader.
TEST_F(FileUploadTest, UploadsTheTreeAndReplacesEachFileInOneStep) {
  ASSERT_THAT(RunWords(Words(*server())), IsOk());
  EXPECT_EQ(Remote("0-first.txt"), "first\n");
  EXPECT_EQ(Remote("index.html"), "<h1>v1</h1>\n");
  EXPECT_EQ(Remote("a/b/deep.txt"), "deep\n");
  EXPECT_EQ(Remote("private"), "secret\n");
  EXPECT_TRUE(stdfs::is_directory(remote_ + "/empty"));
  // The local mode is 0777 and arrives as 0755, so write permission for group and others is not
  // carried over, while 0600 below stays as it is.
  EXPECT_EQ(ModeOf(remote_ + "/a/b/deep.txt"), 0755u);
  EXPECT_EQ(ModeOf(remote_ + "/private"), 0600u);
  EXPECT_THAT(Leftovers(dir_ + "/remote"), ::testing::IsEmpty());

  // A reader of the old file keeps reading the old file whole: the new one is renamed over
  // the name, never written into it.
  const int reader = ::open((remote_ + "/index.html").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  // The new text is 29 bytes against the old 12. Had the file been rewritten in place, the open
  // descriptor would see the new bytes.
  WriteFile("site/index.html", "<h1>version two, longer</h1>\n");
  ASSERT_THAT(RunWords(Words(*server())), IsOk());
  EXPECT_EQ(Remote("index.html"), "<h1>version two, longer</h1>\n");
  char old[64] = {};
  // The old content is 12 bytes with its newline, and the zeroed buffer leaves the text terminated
  // for the comparison below.
  EXPECT_EQ(::read(reader, old, sizeof old), 12);
  EXPECT_EQ(std::string(old), "<h1>v1</h1>\n");
  ::close(reader);
  EXPECT_THAT(Leftovers(dir_ + "/remote"), ::testing::IsEmpty());
}

// The temporary file is created private and gets its final mode only once it is complete, so
// a file is never readable by others while it uploads.
TEST_F(FileUploadTest, AFileIsPrivateWhileItUploads) {
  // 8 MiB keeps the transfer going long enough for the watcher to look at the temporary file
  // before it gets its final mode and name.
  WriteFile("site/big.bin", std::string(8 << 20, 'x'));
  ::chmod((dir_ + "/site/big.bin").c_str(), 0644);
  // An inotify watch needs an existing directory, so the target is made before the upload.
  stdfs::create_directories(remote_);
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // IN_CREATE reports the temporary file's creation. The later rename over the final name is a
  // move event, which is not asked for.
  ASSERT_GE(::inotify_add_watch(watch, remote_.c_str(), IN_CREATE), 0);
  std::atomic<bool> done{false};
  // Written by the watcher thread without a lock, so it may be read only after the join.
  std::vector<unsigned> modes;
  std::thread watcher([&] {
    // The events are read in place through a cast, which needs the buffer aligned for
    // inotify_event.
    alignas(inotify_event) char buffer[4096];
    while (!done.load()) {
      pollfd p{watch, POLLIN, 0};
      // The 20 ms timeout lets the loop notice `done` even when no event arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        // If the temporary file were already gone, ModeOf would give 0 and the 0600 check below
        // would fail instead of passing unnoticed.
        if (name.starts_with("big.bin.upload-")) modes.push_back(ModeOf(remote_ + "/" + name));
        // An event is a fixed header followed by `len` bytes of padded name, so the step to the
        // next one varies. A failed read gives -1 and the loop does not start.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  // The status is kept and asserted only after the join: a fatal assertion returns at once, and
  // destroying a thread that is still joinable ends the process.
  const Status status = RunWords(Words(*server()));
  done.store(true);
  watcher.join();
  ::close(watch);
  ASSERT_THAT(status, IsOk());
  // One creation is expected, since the file is written under a single temporary name.
  ASSERT_EQ(modes.size(), 1u);
  EXPECT_EQ(modes[0], 0600u);
  EXPECT_EQ(ModeOf(remote_ + "/big.bin"), 0644u);
  EXPECT_EQ(stdfs::file_size(remote_ + "/big.bin"), 8u << 20);
}

// Puts three obstacles in the way in turn: a link where a directory belongs, a directory where a
// file belongs, and a link above the target itself.
TEST_F(FileUploadTest, RemoteLinksAndDirectoriesInTheWayAreRefused) {
  const std::string elsewhere = dir_ + "/elsewhere";
  stdfs::create_directories(elsewhere);
  stdfs::create_directories(remote_);
  // Following this link would put b/deep.txt into `elsewhere`, so that directory staying empty
  // shows nothing was written through it.
  stdfs::create_directory_symlink(elsewhere, remote_ + "/a");
  EXPECT_THAT(RunWords(Words(*server())),
              ErrorContains("remote directory is a link or non-directory: " + remote_ + "/a"));
  EXPECT_EQ(Remote("0-first.txt"), "first\n") << "files before the failure stay uploaded";
  EXPECT_TRUE(stdfs::is_empty(elsewhere));

  // Removes the link itself and not the directory it points to.
  stdfs::remove(remote_ + "/a");
  stdfs::create_directories(remote_ + "/private");
  EXPECT_THAT(RunWords(Words(*server())),
              ErrorContains("remote target is not a regular file: " + remote_ + "/private"));
  // "a" and "index.html" sort before "private", so this time both are in place when the refusal
  // comes. In the first run the failure at "a" came before index.html.
  EXPECT_EQ(Remote("index.html"), "<h1>v1</h1>\n");
  EXPECT_EQ(Remote("a/b/deep.txt"), "deep\n");
  EXPECT_THAT(Leftovers(dir_ + "/remote"), ::testing::IsEmpty());

  // An ancestor of the target that is a link is refused as well.
  stdfs::remove_all(dir_ + "/remote");
  stdfs::create_directory_symlink(elsewhere, dir_ + "/remote");
  EXPECT_THAT(RunWords(Words(*server())),
              ErrorContains("remote directory is a link or non-directory: " + dir_ + "/remote"));
  EXPECT_TRUE(stdfs::is_empty(elsewhere));
}

// Runs the upload with known_hosts files that do not vouch for the server, and checks that the
// client leaves before it tries to log in.
TEST_F(FileUploadTest, TheHostIsVerifiedBeforeAnyKeyIsOffered) {
  const std::string key = Slurp(server()->known_hosts());
  // In known_hosts a host on a port other than 22 is written as [host]:port.
  const std::string name = "[127.0.0.1]:" + std::to_string(server()->port());
  const std::string other_key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEfMK2YBAPTFqw9jTVeGhYI0Rx5dt9prFPmm9Xymt7kp";
  // Drops the host field and keeps the key type and key, so the cases can attach the server's real
  // key to other names.
  const std::string recorded = key.substr(key.find(' ') + 1);
  const std::string address = "127.0.0.1:" + std::to_string(server()->port());
  // Two outcomes are told apart: no usable entry for this host and port, and an entry for it that
  // holds a different key. In the @revoked case the server's good line follows, yet the revocation
  // still wins.
  const struct {
    std::string file;
    std::string error;
  } kCases[] = {
      {"", "no verified SSH host key for " + address},
      {"[127.0.0.1]:1 " + recorded, "no verified SSH host key for " + address},
      // Port 22's name is another host.
      {"127.0.0.1 " + recorded, "no verified SSH host key for " + address},
      {"@revoked * " + recorded + key, "no verified SSH host key for " + address},
      {name + " " + other_key + "\n", "ssh: the host key of " + address +
                                         " does not match its known_hosts entries"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    WriteFile("kh", c.file);
    const int logins = server()->Logins();
    const int offered = Count(ServerLog(), "publickey");
    // The option given here comes after the one from Words and replaces it.
    EXPECT_THAT(RunWords(Words(*server(), {"--known-hosts=" + dir_ + "/kh"})),
                ErrorContains(c.error));
    // The server logs what a client offers as it arrives; the client has gone by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server()->Logins(), logins);
    EXPECT_EQ(Count(ServerLog(), "publickey"), offered) << "a key was offered";
  }
  // Checked after all the cases: none of them got as far as creating the target.
  EXPECT_FALSE(stdfs::exists(remote_));
}

TEST_F(FileUploadTest, AHashedKnownHostsFileWorks) {
  const std::string hashed = dir_ + "/hashed_known_hosts";
  // Works on a copy, because ssh-keygen -H rewrites the file in place and the server's own file is
  // shared by the suite.
  stdfs::copy_file(server()->known_hosts(), hashed);
  ASSERT_THAT(RunTestTool({"ssh-keygen", "-q", "-H", "-f", hashed}, dir_ + "/keygen.log"), IsOk());
  // "|1|" starts a hashed host name. Without this check the test could pass on a file that still
  // holds plain names.
  ASSERT_THAT(Slurp(hashed), HasSubstr("|1|"));
  EXPECT_THAT(RunWords(Words(*server(), {"--known-hosts=" + hashed})), IsOk());
  EXPECT_EQ(Remote("index.html"), "<h1>v1</h1>\n");
}

TEST_F(FileUploadTest, AKnownHostsFileOfManyHostsIsReadUpToItsBound) {
  // Some 12,000 other hosts before the server's own line: well over 1 MiB.
  std::string many;
  for (int i = 0; i < 12000; ++i) {
    many += "host" + std::to_string(i) +
            ".example.org ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEfMK2YBAPTFqw9jTVeGhYI0Rx5dt9prFPmm9Xymt7kp\n";
  }
  // The matching line comes last, so a reader that stopped early would find no key for the server.
  many += Slurp(server()->known_hosts());
  // The generated lines are 99 to 103 bytes long, which makes about 1.2 million bytes against the
  // 1,048,576 asked for here.
  ASSERT_GT(many.size(), std::size_t{1} << 20);
  WriteFile("many_known_hosts", many);
  EXPECT_THAT(RunWords(Words(*server(), {"--known-hosts=" + dir_ + "/many_known_hosts"})), IsOk());
  EXPECT_EQ(Remote("index.html"), "<h1>v1</h1>\n");

  // One byte over the bound (a sparse file) is refused from its size, before connecting.
  const std::string huge = dir_ + "/huge_known_hosts";
  { std::ofstream create(huge); }
  // The bound is 67108864 bytes, so the file is 67108865 bytes long, the smallest size that must
  // be refused.
  stdfs::resize_file(huge, ssh::kMaxKnownHostsBytes + 1);
  const int connections = Count(ServerLog(), "Connection from");
  EXPECT_THAT(RunWords(Words(*server(), {"--known-hosts=" + huge})),
              ErrorContains("read " + huge + ": file too large (over 67108864 bytes)"));
  EXPECT_EQ(Count(ServerLog(), "Connection from"), connections);
}

// Adds one special entry at a time to a valid site. A link is refused even when its target is a
// regular file inside the site, and a fifo must be caught by its type because opening one for
// reading can block.
TEST_F(FileUploadTest, SpecialLocalFilesAreRefusedBeforeConnecting) {
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
  } kCases[] = {
      {"site/link", [](const std::string& p) { stdfs::create_symlink("index.html", p); }},
      {"site/a/dangling", [](const std::string& p) { stdfs::create_symlink("nowhere", p); }},
      {"site/a/dirlink", [](const std::string& p) { stdfs::create_directory_symlink("b", p); }},
      {"site/fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name;
    c.make(path);
    const int connections = Count(ServerLog(), "Connection from");
    EXPECT_THAT(RunWords(Words(*server())),
                ErrorContains("upload source contains non-regular file " + path));
    // An unchanged count shows that the source tree was checked before a connection was opened.
    EXPECT_EQ(Count(ServerLog(), "Connection from"), connections);
    // Taken away again so that the next case fails on its own entry and not on this one.
    stdfs::remove(path);
  }
  EXPECT_FALSE(stdfs::exists(remote_));
}

TEST_F(FileUploadTest, BadOptionsAreRefusedBeforeConnecting) {
  const int connections = Count(ServerLog(), "Connection from");
  // Each entry is appended to a command line that is otherwise valid, so the last option wins and
  // the error can come only from it. The ports lie just outside the range 1 to 65535.
  const struct {
    std::vector<std::string> extra;
    std::string error;
  } kCases[] = {
      {{"--ssh=root"}, "--ssh must be user@host"},
      {{"--ssh="}, "--ssh must be user@host"},
      {{"--ssh=root@-host"}, "--ssh must be user@host"},
      {{"--port=0"}, "invalid SSH port"},
      {{"--port=65536"}, "invalid SSH port"},
      {{"--source=../x"}, "--source must stay within the project"},
      {{"--source=/abs"}, "--source must stay within the project"},
      {{"--source="}, "--source must stay within the project"},
      {{"--target=a/"}, "invalid remote target directory"},
      {{"--target=a/./b"}, "invalid remote target directory"},
      {{"--target=a//b"}, "invalid remote target directory"},
      {{"--target=."}, "invalid remote target directory"},
      {{"--target=/"}, "invalid remote target directory"},
      {{"--target=.."}, "invalid remote target directory"},
      {{"--target=../x"}, "invalid remote target directory"},
      {{"--target=a\nb"}, "invalid remote target directory"},
      {{"--target="}, "invalid remote target directory"},
      {{"extra"}, "unexpected positional arguments"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extra[0]);
    EXPECT_THAT(RunWords(Words(*server(), c.extra)), ErrorContains(c.error));
  }
  EXPECT_EQ(Count(ServerLog(), "Connection from"), connections);
  // A source outside the working directory by way of a link is refused by its resolution.
  stdfs::create_directory_symlink("/tmp", dir_ + "/out-link");
  // By its name alone "out-link" lies within the project, so a check of the text for ".." would
  // not catch it. Just the failure is expected here, not its wording.
  EXPECT_THAT(RunWords(Words(*server(), {"--source=out-link"})), Not(IsOk()));
}

// Goes through the sources of a key in turn: a named file, an unreadable default key, an
// unreachable agent, a working agent, and last a readable default key.
TEST_F(FileUploadTest, IdentitiesComeFromTheAgentOrTheHomeDirectory) {
  // Encrypted keys are never asked a passphrase for.
  const std::string encrypted = dir_ + "/encrypted";
  ASSERT_THAT(RunTestTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "passphrase", "-f", encrypted},
                          dir_ + "/keygen.log"),
              IsOk());
  // An identity named by option is an error when it cannot be read. The same encrypted key as the
  // home default is passed over below, which leaves no identity at all.
  EXPECT_THAT(RunWords(Words(*server(), {"--identity=" + encrypted})),
              ErrorContains("cannot read SSH identity: "));
  EXPECT_THAT(RunWords(Words(*server(), {"--identity=" + dir_ + "/missing"})),
              ErrorContains(dir_ + "/missing: no such file or directory"));
  stdfs::copy_file(encrypted, home_ + "/.ssh/id_ed25519");
  EXPECT_THAT(RunWords(Words(*server(), {}, /*with_identity=*/false)),
              ErrorContains("no SSH agent or readable SSH identity"));
  // An agent that cannot be reached is passed over.
  env_.set("SSH_AUTH_SOCK", dir_ + "/no-agent");
  EXPECT_THAT(RunWords(Words(*server(), {}, /*with_identity=*/false)),
              ErrorContains("no SSH agent or readable SSH identity"));

  // The agent alone authenticates.
  const std::string sock = dir_ + "/agent.sock";
  // With -a the agent listens on the given socket and goes on in the background, so its process id
  // has to be taken from what it prints.
  ASSERT_THAT(RunTestTool({"ssh-agent", "-a", sock}, dir_ + "/agent.log"), IsOk());
  const std::string agent_out = Slurp(dir_ + "/agent.log");
  const std::size_t pid_at = agent_out.find("SSH_AGENT_PID=");
  ASSERT_NE(pid_at, std::string::npos) << agent_out;
  // 14 is the length of "SSH_AGENT_PID=", and stoi stops at the first character after the digits.
  const pid_t agent = std::stoi(agent_out.substr(pid_at + 14));
  // Ends the agent when the test returns, also when a later fatal assertion returns early. The
  // background process would otherwise outlive the test.
  struct KillAgent {
    pid_t pid;
    ~KillAgent() { ::kill(pid, SIGTERM); }
  } kill_agent{agent};
  // ssh-add finds the agent through its environment, which `env` sets for that one process.
  ASSERT_THAT(RunTestTool({"env", "SSH_AUTH_SOCK=" + sock, "ssh-add", server()->user_key()},
                          dir_ + "/add.log"),
              IsOk());
  env_.set("SSH_AUTH_SOCK", sock);
  // The home directory still holds the encrypted key, so this login can only have used the agent's
  // key.
  EXPECT_THAT(RunWords(Words(*server(), {}, /*with_identity=*/false)), IsOk());
  EXPECT_EQ(Remote("index.html"), "<h1>v1</h1>\n");

  // Without an agent, the home directory's key and known hosts need no option at all.
  env_.set("SSH_AUTH_SOCK", "");
  // Clears the agent run's result, so the check at the end cannot pass on files left from it.
  stdfs::remove_all(remote_);
  stdfs::copy_file(server()->user_key(), home_ + "/.ssh/id_ed25519",
                   stdfs::copy_options::overwrite_existing);
  stdfs::copy_file(server()->known_hosts(), home_ + "/.ssh/known_hosts");
  // Spelled out instead of using Words, which would add --known-hosts.
  EXPECT_THAT(RunWords({"file:upload", "--ssh=root@127.0.0.1",
                        "--port=" + std::to_string(server()->port()), "--source=site",
                        "--target=" + remote_}),
              IsOk());
  EXPECT_EQ(Remote("private"), "secret\n");
}

// The trailing space in the expected text is what proves "only": a third algorithm would follow
// the second with a comma and break the match.
TEST_F(FileUploadTest, AnRsaOnlyHostIsOfferedOnlyTheRsaSignatureAlgorithms) {
  // The raised log level is needed for the client's proposal to appear in the server's log.
  Host rsa = StartHost({.host_key_type = "rsa", .log_level = "DEBUG2"});
  ASSERT_NE(rsa.server, nullptr);
  EXPECT_THAT(RunWords(Words(*rsa.server)), IsOk());
  EXPECT_EQ(Remote("index.html"), "<h1>v1</h1>\n");
  const std::string log = Slurp(rsa.server->log());
  // The peer's (the client's) proposal: the host-key algorithms line after its header.
  const std::size_t peer = log.find("peer client KEXINIT proposal");
  ASSERT_NE(peer, std::string::npos) << log;
  // The search starts at the client's header because the server's own proposal has a line of the
  // same name.
  const std::size_t line = log.find("host key algorithms: ", peer);
  ASSERT_NE(line, std::string::npos) << log;
  // The list ends where the server's note on the session begins (" [preauth]").
  EXPECT_THAT(log.substr(line, log.find('\n', line) - line),
              ::testing::StartsWith("host key algorithms: rsa-sha2-512,rsa-sha2-256 "));
}

// Cancels the command from a second thread while it waits on a silent SFTP subsystem.
TEST_F(FileUploadTest, AnInterruptClosesTheConnection) {
  // A subsystem that never answers the SFTP greeting: only the interrupt ends the wait.
  Host stalled = StartHost({.sftp_server = "/bin/sleep 30"});
  ASSERT_NE(stalled.server, nullptr);
  const SshServer& server = *stalled.server;
  // Waits at most 200 times 50 ms, or 10 seconds, for the login, and then cancels whether or not
  // it came, so the command cannot hang on a failed login.
  std::thread interrupt([this, &server] {
    // Once logged in, the client waits for the greeting that never comes.
    for (int i = 0; i < 200 && server.Logins() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Gives the client time to get from the login to its wait for the greeting.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel_->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const Status status = RunWords(Words(*stalled.server));
  interrupt.join();
  EXPECT_THAT(status, ErrorContains("open sftp"));
  // The subsystem sleeps for 30 seconds, so returning within 10 shows that the cancellation ended
  // the wait and not the subsystem's exit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FileUploadTest, AnUntrustedContextIsRefusedAfterValidation) {
  // The predicate answers true for whatever it is asked.
  ctx_ = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  const int connections = Count(ServerLog(), "Connection from");
  EXPECT_THAT(RunWords(Words(*server())), ErrorContains("SFTP uploads require a trusted recipe"));
  // With both faults present the port is reported, which shows that options are validated before
  // trust is judged.
  EXPECT_THAT(RunWords(Words(*server(), {"--port=0"})), ErrorContains("invalid SSH port"));
  EXPECT_EQ(Count(ServerLog(), "Connection from"), connections);
}

TEST_F(FileUploadTest, HelpListsNoOptions) {
  const std::string doc = FileUploadCommand(world_).Doc();
  EXPECT_THAT(doc, HasSubstr("Atomically upload regular project files using SFTP (trusted recipes only)"));
  EXPECT_THAT(doc, Not(HasSubstr("--known-hosts")));
}

}  // namespace
}  // namespace vorn::filec
