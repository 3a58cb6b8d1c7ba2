// Module preparation of the sandbox with real Git: the project's modules synchronised on the
// host into the checkout's module cache from the forge's repositories, and the pinned copies
// placed in the checkout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/base/process_env.h"
#include "platform/crypto/crypto.h"
#include "platform/net/http_client.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/scommon/gitauth/auth.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/sandbox.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orchestrator::testing::FakeEngine;
using orchestrator::testing::RecordedRequest;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;

// The modules are declared on an ssh host whose ssh runs Git's remote side in the forge's
// directory.
constexpr std::string_view kModuleHost = "git@forge.test:";

// The fixture joins real Git with a fake Docker Engine. Prepare runs against the real disk and
// real child processes, while Engine calls end at a socket in the temporary directory. The tests
// steer Prepare through sources_ and read the recorded commits back from it. Of the three declared
// modules only lib is neither writable nor managed, so it is the one Prepare may place.
class SandboxPrepareTest : public GitTest {
 protected:
  void SetUp() override {
    // The wrapper stops this set-up when the base's fails; a fatal failure there would otherwise
    // only return from the base's own method.
    ASSERT_NO_FATAL_FAILURE(GitTest::SetUp());
    // Read before Advance moves main, so the two commits differ by the file CHANGES: a copy at
    // first_ lacks it, one at second_ has it.
    first_ = ForgeHead("main");
    second_ = Advance("main", "CHANGES");
    // Git reaches the forge's repositories through an ssh that runs the remote side here.
    const std::string bin = tmp_.path() + "/bin";
    // The loop leaves the last argument in `last`, which is the remote command Git hands to ssh,
    // such as git-upload-pack 'owner/name.git'. Run from the forge's directory, that relative path
    // finds the repository; the host name is ignored.
    WriteAll(bin + "/ssh", "#!/bin/sh\nfor last; do :; done\ncd \"$VORN_TEST_FORGE\" && exec sh -c \"$last\"\n");
    // Without the execute bit the search through PATH would pass this script over.
    std::filesystem::permissions(bin + "/ssh", std::filesystem::perms::owner_all);
    // Saved before the changes below. A variable that is not set is kept as an empty optional,
    // which TearDown tells apart from an empty value.
    for (const char* name : {"PATH", "VORN_TEST_FORGE"}) saved_.emplace_back(name, LookupProcessEnv(name));
    // The script's directory goes first so that it wins over an installed ssh; the rest of PATH
    // stays, since Git and the shell are still needed.
    setenv("PATH", (bin + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")).c_str(), 1);
    setenv("VORN_TEST_FORGE", forge_.c_str(), 1);

    auto engine = FakeEngine::Start(tmp_.path() + "/docker.sock");
    ASSERT_THAT(engine, IsOk());
    engine_ = std::move(*engine);
    engine_->AddImage({.name = "helper:1"});
    auto http = net::NewCurlHttpClient({});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
    // Disk, launcher and HTTP client are real, because the synchronisation has to start Git and
    // write files; the other members come from the fake world.
    world_ = std::make_unique<outside::Outside>(outside::Outside{.disk = *disk_,
                                                                 .clock = fake_.clock,
                                                                 .launcher = launcher_.real,
                                                                 .http = *http_,
                                                                 .random = fake_.random,
                                                                 .in = fake_.in,
                                                                 .out = fake_.out,
                                                                 .err = fake_.err,
                                                                 .env = fake_.env,
                                                                 .console = fake_.console});
    sandbox_ = std::make_unique<Sandbox>(*http_, *disk_);
    sandbox_->Binary = tmp_.path() + "/vorn";
    sandbox_->Socket = engine_->socket_path();
    sandbox_->Owner = "owner-1";
    sandbox_->CacheDir = tmp_.path() + "/root";
    sandbox_->HelperImage = "helper:1";
    sandbox_->World = world_.get();

    const std::string url = std::string(kModuleHost) + "owner/name.git";
    // All three modules name the same repository and branch, so a difference in how they are
    // treated can only come from the lists in Run().
    WriteAll(checkout_ + "/herd/_modules.vorn",
             "pull --name=lib --from=" + url + " --branch=main\n"
             "pull --name=web --from=" + url + " --branch=main\n"
             "pull --name=managed --from=" + url + " --branch=main\n");
    // These files are not in the repository. If Prepare replaced either directory, mine.txt would
    // be gone.
    WriteAll(checkout_ + "/.vorn/modules/web/mine.txt", "editable\n");
    WriteAll(checkout_ + "/.vorn/modules/managed/mine.txt", "managed\n");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

  // The run holds pointers to the fixture's members, not copies: a pin put into sources_ after
  // this call still counts, and the commits Prepare records show up there. No credentials are set,
  // which lets the ssh addresses through.
  ScriptRun Run() {
    ScriptRun run;
    run.Dir = checkout_;
    run.WritableModules = {"web"};
    run.ManagedModules = {"managed"};
    run.ModuleSources = &sources_;
    run.Stdout = &progress_;
    run.Stderr = &progress_;
    return run;
  }

  std::string first_, second_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  const std::string checkout_ = tmp_.path() + "/checkout";
  outside::testing::FakeOutside fake_;
  std::unique_ptr<outside::Outside> world_;
  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<net::HttpClient> http_;
  // Declared after http_, so it is destroyed first; the sandbox keeps a plain pointer to the
  // client.
  std::unique_ptr<Sandbox> sandbox_;
  std::map<std::string, std::string> sources_;
  std::ostringstream progress_;
};

TEST_F(SandboxPrepareTest, PlacesAPinnedModuleAtItsCommitAndLeavesOwnedModulesAlone) {
  sources_ = {{"lib", first_}};
  ScriptRun run = Run();
  ASSERT_THAT(sandbox_->Prepare(Context::Background(), run), IsOk()) << progress_.str();
  const std::string placed = checkout_ + "/.vorn/modules/lib";
  EXPECT_EQ(ReadAll(placed + "/README"), "hello\n");
  // The branch head has CHANGES, so its absence shows that the older pinned commit was checked
  // out.
  EXPECT_FALSE(std::filesystem::exists(placed + "/CHANGES"));
  EXPECT_TRUE(std::filesystem::is_directory(placed + "/.git"));
  EXPECT_EQ(sources_.at("lib"), first_);
  // The editable and the managed module keep what the run made of them.
  EXPECT_EQ(ReadAll(checkout_ + "/.vorn/modules/web/mine.txt"), "editable\n");
  EXPECT_FALSE(std::filesystem::exists(checkout_ + "/.vorn/modules/web/README"));
  EXPECT_EQ(ReadAll(checkout_ + "/.vorn/modules/managed/mine.txt"), "managed\n");
  EXPECT_FALSE(sources_.contains("web"));
  EXPECT_FALSE(sources_.contains("managed"));
  EXPECT_THAT(progress_.str(), HasSubstr("Module lib placed\n"));

  // Without a pin the module's branch head is placed and recorded; an earlier copy is replaced.
  sources_.clear();
  WriteAll(placed + "/stale.txt", "old\n");
  // The same run serves again: its ModuleSources points at sources_, so the clear above has
  // dropped the pin.
  ASSERT_THAT(sandbox_->Prepare(Context::Background(), run), IsOk()) << progress_.str();
  EXPECT_EQ(sources_.at("lib"), second_);
  EXPECT_TRUE(std::filesystem::exists(placed + "/CHANGES"));
  EXPECT_FALSE(std::filesystem::exists(placed + "/stale.txt"));
  // The checkout's volumes are anchored: one for the checkout, the cache and the editable module.
  EXPECT_EQ(engine_->volumes().size(), 3u);
}

// A module's files are copied whole, a large one in many pieces, each keeping its mode, and
// its links as links.
TEST_F(SandboxPrepareTest, CopiesModuleFilesWithTheirModes) {
  namespace sfs = std::filesystem;
  // That is 307205 bytes, an odd number, so copying in pieces of any even size ends with a short
  // piece that must not be lost or padded.
  const std::string big(300 * 1024 + 5, 'm');
  WriteAll(seed_ + "/big.bin", big);
  WriteAll(seed_ + "/run.sh", "#!/bin/sh\n");
  // Only the owner's execute bit is added and later compared, since Git records no other
  // permission of a file.
  sfs::permissions(seed_ + "/run.sh", sfs::perms::owner_exec, sfs::perm_options::add);
  sfs::create_symlink("README", seed_ + "/readme-link");
  Sh("git -C " + seed_ + " add -A && git -C " + seed_ + " commit --quiet -m files && git -C " +
     seed_ + " push --quiet " + bare_ + " HEAD:main");
  ScriptRun run = Run();
  ASSERT_THAT(sandbox_->Prepare(Context::Background(), run), IsOk()) << progress_.str();
  const std::string placed = checkout_ + "/.vorn/modules/lib";
  EXPECT_EQ(ReadAll(placed + "/big.bin"), big);
  EXPECT_EQ(ReadAll(placed + "/run.sh"), "#!/bin/sh\n");
  const auto executable = [](const std::string& path) {
    return (sfs::status(path).permissions() & sfs::perms::owner_exec) != sfs::perms::none;
  };
  EXPECT_TRUE(executable(placed + "/run.sh"));
  EXPECT_FALSE(executable(placed + "/big.bin"));
  // Fatal on purpose: read_symlink throws when the path is no link.
  ASSERT_TRUE(sfs::is_symlink(placed + "/readme-link"));
  EXPECT_EQ(sfs::read_symlink(placed + "/readme-link"), "README");
}

TEST_F(SandboxPrepareTest, RefusesBadSnapshotsAndUnsafeDestinations) {
  enum Destination { kNone, kLink, kFile };
  struct Case {
    std::string name;
    std::string pin;
    Destination destination;
    std::string error;
  };
  // The first two pins fail on their form: "main" is not hexadecimal and 39 digits are one short
  // of 40. Forty times "a" passes that check and fails only at the checkout. The last two cases
  // have no pin, so the destination alone decides.
  const Case cases[] = {
      {"a pin that is no commit name", "main", kNone, "invalid module snapshot"},
      {"a pin of 39 digits", std::string(39, 'a'), kNone, "invalid module snapshot"},
      {"a commit the module does not have", std::string(40, 'a'), kNone,
       "module lib snapshot unavailable: "},
      {"a destination that is a link", "", kLink,
       "unsafe module destination: " + checkout_ + "/.vorn/modules/lib"},
      {"a destination that is a file", "", kFile,
       "unsafe module destination: " + checkout_ + "/.vorn/modules/lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's destination. A link is removed itself and its target directory
    // stays, which the check after the loop relies on.
    std::filesystem::remove_all(checkout_ + "/.vorn/modules/lib");
    if (c.destination == kLink) {
      std::filesystem::create_directories(tmp_.path() + "/elsewhere");
      std::filesystem::create_directory_symlink(tmp_.path() + "/elsewhere",
                                                checkout_ + "/.vorn/modules/lib");
    }
    if (c.destination == kFile) WriteAll(checkout_ + "/.vorn/modules/lib", "a file\n");
    // A pin left from the case before would fail first and hide the destination's error.
    sources_.clear();
    if (!c.pin.empty()) sources_["lib"] = c.pin;
    ScriptRun run = Run();
    EXPECT_THAT(sandbox_->Prepare(Context::Background(), run), ErrorContains(c.error));
  }
  // Nothing was written through the link into the directory it points to.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() + "/elsewhere"));
}

TEST_F(SandboxPrepareTest, TheTaskCredentialsStayOutOfEveryContainer) {
  // Credentialed synchronisation takes only HTTPS repositories; this project declares none.
  std::filesystem::remove(checkout_ + "/herd/_modules.vorn");
  constexpr std::string_view kToken = "t0ken-of-the-task";
  auto auth = gitauth::Auth::New("https://git.example.com", "robot", kToken);
  ASSERT_THAT(auth, IsOk());
  ScriptRun run = Run();
  // Points into the local `auth`, which outlives both calls below. The same run goes to Prepare
  // and RunScript, so both are covered.
  run.auth = &*auth;
  ASSERT_THAT(sandbox_->Prepare(Context::Background(), run), IsOk());
  run.Command = "gen";
  // The first six counted bytes name the script; its runner ends at once.
  sandbox_->Random = &fake_.random;
  // The bytes 0 to 5 give the digits 000102030405, two each. Drawing from this source before the
  // script does would change the name, and the exit status set here would miss the runner.
  engine_->ScriptRun("vorn-sbx-000102030405-runner", {.exit_code = 0});
  Expected<int> status = sandbox_->RunScript(Context::Background(), run);
  ASSERT_THAT(status, IsOk());
  // HTTP Basic authentication sends user and token in this encoded form, where a search for the
  // plain token would find nothing.
  const std::string basic =
      crypto::Base64Encode("robot:" + std::string(kToken), crypto::Base64Form::kStd);
  // With no recorded request the loop below would pass without checking anything.
  ASSERT_FALSE(engine_->requests().empty());
  for (const RecordedRequest& request : engine_->requests()) {
    for (const std::string& text : {request.target, request.body}) {
      EXPECT_THAT(text, Not(HasSubstr(kToken)));
      EXPECT_THAT(text, Not(HasSubstr(basic)));
      EXPECT_THAT(text, Not(HasSubstr("robot")));
    }
  }
}

}  // namespace
}  // namespace vorn::aiworker
