#pragma once
// The world of the CI worker's job tests: a bare repository served over HTTPS by git
// http-backend (the fake HTTPS server's certificate trusted through GIT_SSL_CAINFO), a
// stand-in for this program that runs run:script's file with sh, the loopback CI server and a
// worker with its root.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/context.h"
#include "platform/base/process_env.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/fs/file_system.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/net/testing/cgi_route.h"
#include "platform/net/testing/fake_https_server.h"
#include "scripts/cicd/fake_ci_server_test.h"
#include "scripts/cicd/job.h"
#include "scripts/cicd/real_world_test.h"
#include "scripts/cicd/worker.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
namespace stdfs = std::filesystem;

constexpr std::string_view kRepoPath = "/acme/site.git";
constexpr std::string_view kJobID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kCredential = "credential-0123456789";

// Runs `command` in `dir` with sh; fails the test when it fails.
inline void Sh(const std::string& dir, const std::string& command) {
  const std::string line = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// Waits (in real time, at most 20 s) until `done` holds.
template <class F>
inline bool Eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline json::Value Body(const testing::FakeCIServer::Call& call) {
  Expected<json::Value> body = json::Parse(call.body);
  VORN_CHECK(body.has_value(), "a body that is no JSON");
  return std::move(*body);
}
inline std::string Text(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr && v->IfString() ? std::string(*v->IfString()) : "<none>";
}
inline std::optional<bool> Flag(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr ? v->IfBool() : std::nullopt;
}

// A bare repository whose one commit holds the test and deploy scripts, the git stand-in and
// the program stand-in on PATH, the CI server and a worker with its root.
class ExecuteTest : public ::testing::Test {
 protected:
  explicit ExecuteTest(clock::Clock* clock = nullptr)
      : world_(clock), path_(Bin()), worker_(world_.outside()) {
    const std::string src = temp_.path() + "/src";
    vorn::testing::WriteFile(src + "/ci/test.vorn",
                             "echo tested\necho \"password=${VORN_ENCRYPT_PASSWORD-unset}\"\n");
    vorn::testing::WriteFile(src + "/ci/deploy.vorn",
                             "echo \"deploying with $VORN_ENCRYPT_PASSWORD\"\n");
    // Prints "started", then "ticked" once T/tick exists, and ends with "waited" once T/go
    // exists; T/started and T/ticked mark what it printed.
    const std::string t = "'" + temp_.path() + "/";
    vorn::testing::WriteFile(src + "/ci/wait.vorn",
                             "echo started; : >" + t + "started'\n"
                             "while [ ! -e " + t + "go' ]; do\n"
                             "  if [ -e " + t + "tick' ] && [ ! -e " + t + "ticked' ]; then\n"
                             "    echo ticked; : >" + t + "ticked'\n"
                             "  fi\n"
                             "  sleep 0.05\n"
                             "done\n"
                             "echo waited\n");
    vorn::testing::WriteFile(src + "/ci/deploy-wait.vorn",
                             "echo \"cred=$VORN_ENCRYPT_PASSWORD\"\n"
                             "while [ ! -e " + t + "go' ]; do sleep 0.05; done\n");
    vorn::testing::WriteFile(src + "/herd/fix.vorn", "echo fix\n");
    vorn::testing::WriteFile(
        src + "/herd/project.json",
        R"({"ci":{"scripts":[{"id":"fix","label":"Fix","path":"herd/fix.vorn","execution":"once"}]}})");
    Sh(temp_.path(), "mkdir -p git/acme && git init -q --bare git/acme/site.git");
    Sh(src, "git init -q . && git add . && git -c user.email=ci@test -c user.name=ci commit -qm one"
            " && git push -q ../git/acme/site.git HEAD:refs/heads/main");
    Expected<std::unique_ptr<net::testing::FakeHttpsServer>> git =
        net::testing::FakeHttpsServer::Start();
    VORN_CHECK(git.has_value(), "cannot start the git server");
    git_ = std::move(*git);
    net::testing::RouteGitFetch(*git_, std::string(kRepoPath),
                                net::testing::GitHttpBackend(temp_.path() + "/git"));
    repo_url_ = git_->Url(kRepoPath);
    vorn::testing::WriteFile(temp_.path() + "/git-ca.pem", git_->certificate_pem());
    git_ca_.emplace("GIT_SSL_CAINFO", temp_.path() + "/git-ca.pem");
    commit_ = Capture(src, "git rev-parse HEAD");
    stdfs::create_directories(root());
    worker_.Server = server_.origin();
    worker_.ID = "4b1c1b7e-5c53-4c0e-8d67-6f8a4cbb9a01";
    worker_.Token = "token-secret";
    worker_.Root = root();
    worker_.Vorn = temp_.path() + "/bin/fake-vorn";
    worker_.Client = &server_.client();
  }

  std::string root() const { return temp_.path() + "/root"; }
  void Release() const { vorn::testing::WriteFile(temp_.path() + "/go", ""); }
  // Waits until the waiting script printed what `mark` stands for, and a moment more for its
  // output to reach the live log.
  void AwaitMark(const std::string& mark) const;

  // The job, with `extra` members ("," first) after the usual ones.
  Job MakeJob(const std::string& extra = "", const std::string& test = "ci/test.vorn",
              const std::string& commit = "") const {
    const std::string text =
        R"({"id":")" + std::string(kJobID) + R"(","commit":")" +
        (commit.empty() ? commit_ : commit) + R"(","repository_url":")" +
        repo_url_ + R"(","test_script":")" + test +
        R"(","deploy_script":"ci/deploy.vorn","timeout_seconds":600,"lease":"lease-secret")" +
        extra + "}";
    Expected<Job> job = Job::UnmarshalJSON(text);
    VORN_CHECK(job.has_value(), "a test job that does not decode");
    return std::move(*job);
  }
  std::vector<std::string> RunEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("run-")) names.push_back(name);
    }
    return names;
  }

  vorn::testing::ScopedTempDir temp_;
  testing::RealWorld world_;
  const testing::FakeDocker docker_;
  testing::ScopedPath path_;
  testing::FakeCIServer server_;
  Worker worker_;
  std::unique_ptr<net::testing::FakeHttpsServer> git_;
  std::optional<testing::ScopedEnv> git_ca_;
  std::string repo_url_;
  std::string commit_;

 private:
  std::string Bin() {
    const std::string bin = temp_.path() + "/bin";
    // run:script runs its file; remote:project:script records its arguments in T/project-args,
    // prints the credential and writes the result of a stopped run.
    vorn::testing::WriteFile(
        bin + "/fake-vorn",
        "#!/bin/sh\n"
        "if [ \"$1\" = remote:project:script ]; then\n"
        "  printf '%s\\n' \"$@\" >'" + temp_.path() + "/project-args'\n"
        "  for a; do case $a in --result-file=*) f=${a#--result-file=};; --run=*) r=${a#--run=};; esac; done\n"
        "  printf '{\"run_id\":\"%s\",\"state\":\"stopped\"}' \"$r\" >\"$f\"\n"
        "  echo \"project ran with $VORN_ENCRYPT_PASSWORD\"; exit 0\n"
        "fi\n"
        "[ \"$1\" = run:script ] || exit 2\nexec sh \"${2#--path=}\"\n");
    ::chmod((bin + "/fake-vorn").c_str(), 0755);
    return bin;
  }
  static std::string Capture(const std::string& dir, const std::string& command) {
    const std::string out = dir + "/../captured";
    const std::string line = "cd '" + dir + "' && " + command + " >'" + out + "'";
    VORN_CHECK(std::system(line.c_str()) == 0, "a capture that failed");
    std::string text = vorn::testing::ReadFile(out);
    stdfs::remove(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};


inline void ExecuteTest::AwaitMark(const std::string& mark) const {
  ASSERT_TRUE(Eventually([&] { return stdfs::exists(temp_.path() + "/" + mark); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace vorn::cicd
