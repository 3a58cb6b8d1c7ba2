/*
 * Creates a bare repository with one commit on main in a temporary directory, serves it over HTTP,
 * and hands out Git objects configured to use it. SetUp pushes the seed commit by path before the
 * server starts, so main exists from the first request. Tests move the forge on with Advance and
 * read it back with ForgeHead, both by path and not through the server. Fixture commands go
 * straight to the real launcher, so the `before` hook does not see them.
 */
#pragma once
// The fixture of the tests that run real Git against the forge's test server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/sservices/aiworker/git.h"
#include "scripts/sservices/aiworker/testing/git_http_server.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {

inline std::string ReadAll(const std::string& path) {
  // Binary mode keeps line endings as they are for byte comparisons. A file that cannot be opened
  // gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so a Git command run next sees the
  // whole file.
  std::ofstream(path, std::ios::binary) << data;
}

// Runs a launcher command for fixtures; a decorator can act before each Git command.
class HookLauncher final : public process::ProcessLauncher {
 public:
  std::function<void(const process::Command&)> before;
  process::PosixProcessLauncher real;
  Expected<process::Result> Run(const Context& ctx, const process::Command& c) override {
    if (before) before(c);
    return real.Run(ctx, c);
  }
  // Start does not call `before`; a hook sees only commands issued through Run.
  Expected<std::unique_ptr<process::Child>> Start(const Context& ctx,
                                                  const process::Command& c) override {
    return real.Start(ctx, c);
  }
};

class GitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
    forge_ = tmp_.path() + "/forge";
    bare_ = forge_ + "/owner/name.git";
    Sh("git init --quiet --bare -b main " + bare_);
    seed_ = tmp_.path() + "/seed";
    Sh("git init --quiet -b main " + seed_);
    Commit(seed_, "README", "hello\n");
    Sh("git -C " + seed_ + " push --quiet " + bare_ + " main");
    auto server = testing::GitHttpServer::Start(forge_);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    server_->Serve("owner/name");
  }

  // A shell command of the fixture, with a neutral identity and no user configuration.
  std::string Sh(const std::string& script) {
    process::Command c;
    c.program = "sh";
    c.args = {"-c", script};
    c.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "t"},
             {"GIT_AUTHOR_EMAIL", "t@x"}, {"GIT_COMMITTER_NAME", "t"},
             {"GIT_COMMITTER_EMAIL", "t@x"}};
    // Going to `real` also lets a hook call Sh without triggering itself again.
    auto r = launcher_.real.Run(Context::Background(), c);
    EXPECT_TRUE(r.has_value()) << script << ": " << (r ? "" : r.error().message());
    return r ? std::string(gosem_trim(r->captured_stdout)) : "";
  }
  static std::string gosem_trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // `add -A` stages whatever else was written to the repository, which tests use to commit several
  // files at once. The names go into the script unquoted, so they must hold no spaces or shell
  // characters.
  std::string Commit(const std::string& repo, const std::string& file, const std::string& text) {
    WriteAll(repo + "/" + file, text);
    Sh("git -C " + repo + " add -A && git -C " + repo + " commit --quiet -m " + file);
    return Sh("git -C " + repo + " rev-parse HEAD");
  }
  // Moves `branch` of the forge on by one commit.
  std::string Advance(const std::string& branch, const std::string& file) {
    // A new branch starts at main.
    Sh("(git -C " + seed_ + " fetch --quiet " + bare_ + " " + branch + " 2>/dev/null || git -C " +
       seed_ + " fetch --quiet " + bare_ + " main) && git -C " + seed_ + " checkout --quiet -B " +
       branch + " FETCH_HEAD");
    // The content derives from the file name, so using the same file twice on a branch would leave
    // nothing to commit.
    const std::string head = Commit(seed_, file, file + "\n");
    Sh("git -C " + seed_ + " push --quiet " + bare_ + " " + branch);
    return head;
  }
  std::string ForgeHead(const std::string& branch) {
    return Sh("git -C " + bare_ + " rev-parse refs/heads/" + branch);
  }

  // Objects made with the same name share a directory but no state, so a second one acts like a
  // restarted worker that finds an existing checkout. The disk and launcher are borrowed from the
  // fixture.
  Git NewGit(const std::string& name = "work") {
    Git git;
    git.disk = disk_.get();
    git.launcher = &launcher_;
    git.Dir = tmp_.path() + "/" + name;
    git.Home = tmp_.path() + "/home";
    git.Origin = server_->Origin();
    git.Repository = "owner/name";
    git.AuthorName = "Vorn Worker";
    git.AuthorEmail = "worker@example.test";
    return git;
  }
  Git CheckedOut() {
    Git git = NewGit();
    EXPECT_TRUE(git.Checkout(ctx_, "main", "", "").has_value());
    return git;
  }

  Context ctx_ = Context::Background();
  vorn::testing::ScopedTempDir tmp_;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  HookLauncher launcher_;
  std::string forge_, bare_, seed_;
  // Declared last and so destroyed first, before tmp_, whose directory it serves.
  std::unique_ptr<testing::GitHttpServer> server_;
};

}  // namespace vorn::aiworker
