#pragma once
// PostgresServer: a real PostgreSQL 15 server for database tests, in a fresh directory that
// also holds its Unix socket (no TCP port), started with initdb and pg_ctl (as the postgres
// user when the tests run as root) and stopped and removed by the destructor.
// PostgresEnvironment makes one server per test binary: a server that cannot start fails
// every test, it never skips them.
//
// Roles: kSuperuser logs in without a password; kPasswordRole (not created here) is made to
// log in with scram-sha-256 by pg_hba.conf, so a test that creates it with a password has that
// password really checked.

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error.h"

extern char** environ;

namespace vorn::testing {

class PostgresServer {
 public:
  static constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";
  static constexpr const char* kSuperuser = "vorn";
  static constexpr const char* kPasswordRole = "vorn_password";
  static constexpr int kPort = 5432;  // only names the socket file; nothing listens on TCP

  /// Makes the directory, runs initdb and starts the server; the error names the step and
  /// holds its output.
  static Expected<std::unique_ptr<PostgresServer>> Start() {
    std::string pattern = "/tmp/vorn-pg-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return Fail("cannot make the server directory");
    std::unique_ptr<PostgresServer> server(new PostgresServer(pattern));
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr) return Fail("no postgres user to run the server as");
      if (::chown(pattern.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        return Fail("cannot give the server directory to postgres");
      }
      server->as_postgres_ = true;
    }
    const std::string data = server->data_dir();
    VORN_TRY(server->Run({std::string(kBinDir) + "/initdb", "-A", "trust", "-U", kSuperuser,
                          "-E", "UTF8", "--no-sync", "-D", data}),
             "initdb");
    {
      std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
      hba << "local all " << kPasswordRole << " scram-sha-256\n"
          << "local all all trust\n";
    }
    VORN_TRY(server->Run({std::string(kBinDir) + "/pg_ctl", "-D", data, "-l", pattern + "/log",
                          "-o",
                          "-k " + pattern + " -c listen_addresses='' -p " +
                              std::to_string(kPort) + " -c fsync=off",
                          "-w", "start"}),
             "pg_ctl start");
    server->started_ = true;
    return server;
  }

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer() {
    if (started_) {
      IgnoreError(Run({std::string(kBinDir) + "/pg_ctl", "-D", data_dir(), "-m", "immediate",
                       "-w", "stop"}),
                  "the directory is removed either way");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  /// The directory of the socket: the host to connect to.
  const std::string& socket_dir() const { return dir_; }
  std::string data_dir() const { return dir_ + "/data"; }

 private:
  explicit PostgresServer(std::string dir) : dir_(std::move(dir)) {}

  // Runs a program (as postgres when needed) with its output in the directory's run.log.
  Status Run(std::vector<std::string> argv) const {
    if (as_postgres_) {
      argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    }
    const std::string log = dir_ + "/run.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return Fail("cannot start " + argv[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Ok();
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    return Fail("failed (" + std::to_string(status) + "): " + out.str());
  }

  std::string dir_;
  bool as_postgres_ = false;
  bool started_ = false;
};

/// One server for the whole test binary, started before the first test and stopped after the
/// last. Register it in the test file:
///   static auto* const kPostgres = ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);
/// When the server cannot start, the environment records a failure and every test that asks
/// for the server fails (a fatal failure here would make GoogleTest skip the tests instead).
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto server = PostgresServer::Start();
    if (!server) {
      Failure() = "the PostgreSQL test server did not start: " + server.error().message();
      ADD_FAILURE() << Failure();
      return;
    }
    Current() = std::move(*server);
  }
  void TearDown() override { Current().reset(); }

  /// The running server. Throws (failing the calling test) when it did not start.
  static PostgresServer& server() {
    if (Current() == nullptr) {
      throw std::logic_error(Failure().empty() ? "the PostgreSQL test server is not running"
                                               : Failure());
    }
    return *Current();
  }

 private:
  static std::unique_ptr<PostgresServer>& Current() {
    static std::unique_ptr<PostgresServer> current;
    return current;
  }
  static std::string& Failure() {
    static std::string failure;
    return failure;
  }
};

/// One server for one test suite, for a test binary whose other tests need no database (ctest
/// runs each test in a process of its own, so a binary-wide environment would start a server
/// for every one of them). Derive the suite's fixture from it and assert in SetUp:
///   ASSERT_NE(Server(), nullptr) << StartFailure();
class PostgresSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = PostgresServer::Start();
    if (!started) {
      Failure() = "the PostgreSQL test server did not start: " + started.error().message();
      return;
    }
    Current() = std::move(*started);
  }
  static void TearDownTestSuite() { Current().reset(); }

  /// The suite's server; null when it did not start.
  static PostgresServer* Server() { return Current().get(); }
  /// Why the server did not start.
  static const std::string& StartFailure() { return Failure(); }

 private:
  static std::unique_ptr<PostgresServer>& Current() {
    static std::unique_ptr<PostgresServer> current;
    return current;
  }
  static std::string& Failure() {
    static std::string failure;
    return failure;
  }
};

}  // namespace vorn::testing
