/*
 * Drives a real sshd through the sshd.sh script and reads its state back from files in the
 * server's directory. Start runs the script and then shares Attach, which learns the port from the
 * port file; the destructor runs the script again to stop the server. Login and disconnect counts
 * are taken afresh from the log on each call, so nothing is cached between them.
 */
#include "scripts/scommands/deployc/testing/ssh_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vorn::deployc::testing {

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string SshdScript() { return std::string(VORN_FAKEHOST_DIR) + "/sshd.sh"; }

}  // namespace

Status RunTestTool(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: descriptor 1 must be the log before it is duplicated onto 2, which makes
  // both streams share one file and offset.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // posix_spawnp wants mutable, null-terminated char pointers. They point into this copy, so
  // `words` must stay unchanged until the spawn is done.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Fail("cannot start " + argv[0]);
  int status = 0;
  // A signal may interrupt the wait; only then is it repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
  // The number is the raw wait status, not the exit code: on Linux an exit with 1 reads 256.
  return Fail(argv[0] + " failed (" + std::to_string(status) + "): " + ReadAll(log));
}

Expected<std::unique_ptr<SshServer>> SshServer::Start(const std::string& dir,
                                                      const std::vector<std::string>& config_lines,
                                                      const SshServerOptions& options) {
  std::vector<std::string> argv = {"bash", SshdScript(), "start", dir,
                                   "--host-key-type=" + options.host_key_type,
                                   "--log-level=" + options.log_level,
                                   "--sftp-server=" + options.sftp_server};
  argv.insert(argv.end(), config_lines.begin(), config_lines.end());
  // This log lies beside `dir`, not in it, because the directory may not exist until the script
  // makes it.
  VORN_TRY(RunTestTool(argv, dir + ".start.log"), "sshd");
  return Attach(dir);
}

Expected<std::unique_ptr<SshServer>> SshServer::Attach(const std::string& dir) {
  const std::string port = ReadAll(dir + "/port");
  // ReadAll gives an empty string for a file it cannot open, so a missing port file ends here as
  // well.
  if (port.empty()) return Fail("no sshd started in " + dir);
  return std::unique_ptr<SshServer>(new SshServer(dir, std::stoi(port)));
}

SshServer::~SshServer() {
  IgnoreError(RunTestTool({"bash", SshdScript(), "stop", dir_}, dir_ + "/stop.log"),
              "a server that does not stop goes with the test process's end");
}

namespace {

// Counts lines that contain `text`, not occurrences: a line holding it twice adds one.
int CountLines(const std::string& path, std::string_view text) {
  std::istringstream lines(ReadAll(path));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

int SshServer::Logins() const { return CountLines(log(), "Accepted publickey"); }

int SshServer::Disconnects() const { return CountLines(log(), "Disconnected from user"); }

bool SshServer::AwaitAllDisconnected() const {
  // 100 rounds of 50 ms make the 5 seconds. With no logins yet, 0 >= 0 returns true at once.
  for (int i = 0; i < 100; ++i) {
    if (Disconnects() >= Logins()) return true;
    ::usleep(50'000);
  }
  return false;
}

}  // namespace vorn::deployc::testing
