// The registry actions of the template commands, and init, which builds a project from a
// registry template, through the test build's binary, after a desktop login to the fake
// account service on the compiled-in loopback origin, whose template registry answers from
// its own state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/fs/confined_file_system.h"
#include "platform/json/writer.h"
#include "scripts/sservices/account/testing/cli_fixture.h"
#include "scripts/sservices/templates/registry.h"
#include "scripts/sservices/templates/templates.h"
#include "scripts/sservices/templates/testing/fake_registry.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::templatec {
namespace {

using account::testing::CliFixture;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using templates::testing::FakeRegistry;
using vorn::testing::FileMode;
using vorn::testing::IsOk;
using vorn::testing::NamesWithPrefix;
using vorn::testing::ReadFile;
namespace stdfs = std::filesystem;

FakeReply Json(std::string body) {
  return FakeReply{.status = 200,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::move(body)};
}

templateformat::Manifest ManifestOf(std::string version, std::string name = "acme/site",
                                    std::string min_cli = "0.0.1") {
  return templateformat::Manifest{.Format = 1,
                                  .Name = std::move(name),
                                  .Version = std::move(version),
                                  .Description = "",
                                  .Changes = "",
                                  .MinCLI = std::move(min_cli),
                                  .Visibility = "private"};
}

class TemplateRegistryCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
    ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
    if (const std::optional<std::string> why = account::testing::OriginMismatch()) {
      GTEST_SKIP() << *why;
    }
    Expected<std::unique_ptr<CliFixture>> fixture = CliFixture::Start(*program);
    ASSERT_THAT(fixture, IsOk());
    cli_ = std::move(*fixture);
    Expected<process::Result> login = cli_->SignIn({{"TMPDIR", cli_->root() + "/tmp"}});
    ASSERT_THAT(login, IsOk());
    ASSERT_EQ(login->exit_code, 0) << login->captured_stderr;
    registry_ = std::make_unique<FakeRegistry>(cli_->service());
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    stdfs::create_directories(cli_->root() + "/tmp");
  }

  process::Result Vorn(std::vector<std::string> args) {
    Expected<process::Result> result =
        cli_->Run(std::move(args), {{"TMPDIR", cli_->root() + "/tmp"}});
    EXPECT_THAT(result, IsOk());
    if (!result) return {};
    return *result;
  }

  // The archive of a template of `manifest` holding one README.
  std::string Archive(const templateformat::Manifest& manifest) {
    const std::string dir = cli_->root() + "/src-" + manifest.Version;
    EXPECT_THAT(templates::Create(*disk_, dir, manifest.Name), IsOk());
    EXPECT_THAT(templates::WriteManifest(*disk_, dir, manifest), IsOk());
    std::ofstream(dir + "/files/README") << "hello " << manifest.Version << "\n";
    Expected<templates::Package> package =
        templates::Build(*disk_, dir, {}, cli_->root() + "/tmp");
    EXPECT_THAT(package, IsOk());
    if (!package) return "";
    return ReadFile("/" + package->File.name());
  }

  std::unique_ptr<CliFixture> cli_;
  std::unique_ptr<FakeRegistry> registry_;
  std::unique_ptr<fs::FileSystem> disk_;
};

TEST_F(TemplateRegistryCliTest, PublishPrintsTheAcknowledgedRelease) {
  process::Result r = Vorn({"template:init", "--path", "t", "--name", "acme/site"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  std::ofstream(cli_->root() + "/t/files/index.html") << "<p>hi</p>\n";
  r = Vorn({"template:publish", "--path", "t"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  const auto publications = registry_->publications();
  ASSERT_EQ(publications.size(), 1u);
  ASSERT_EQ(publications[0].size(), 2u);
  EXPECT_EQ(publications[0][0].name, "manifest");
  EXPECT_EQ(publications[0][1].name, "archive");
  const std::string& archive = publications[0][1].content;
  EXPECT_EQ(r.captured_stdout,
            "{\n"
            "  \"manifest\": {\n"
            "    \"format\": 1,\n"
            "    \"name\": \"acme/site\",\n"
            "    \"version\": \"0.1.0\",\n"
            "    \"description\": \"\",\n"
            "    \"changes\": \"\",\n"
            "    \"min_cli\": \"0.0.1\",\n"
            "    \"visibility\": \"private\"\n"
            "  },\n"
            "  \"sha256\": \"" +
                templates::testing::Digest(archive) +
                "\",\n"
                "  \"size\": " +
                std::to_string(archive.size()) +
                ",\n"
                "  \"yanked\": false\n"
                "}\n");

  registry_->Script = [&](const FakeRequest& request) -> std::optional<FakeReply> {
    if (request.method != "POST") return std::nullopt;
    templates::Release other{.Manifest = ManifestOf("0.1.0"),
                             .SHA256 = templates::testing::Digest(archive),
                             .Size = static_cast<std::int64_t>(archive.size()) + 1};
    return Json(json::WriteCompact(templates::ReleaseJson().Write(other)));
  };
  r = Vorn({"template:publish", "--path", "t"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr,
              ::testing::HasSubstr(
                  "registry publication acknowledgement does not match the local package"));
  EXPECT_TRUE(stdfs::is_empty(cli_->root() + "/tmp"));
}

TEST_F(TemplateRegistryCliTest, ListShowAndPullThenPullFromTheCache) {
  registry_->AddRepository(templates::Repository{
      .ID = "r1", .Name = "acme/site", .Description = "Shop & <site>", .Visibility = "private"});
  for (const char* version : {"1.0.0", "1.1.0-beta.1", "0.9.0"}) {
    registry_->AddRelease("acme/site", templates::Release{.Manifest = ManifestOf(version)},
                          Archive(ManifestOf(version)));
  }
  // Newer versions that pull must skip: yanked, for a newer tool, of another template.
  registry_->AddRelease("acme/site",
                        templates::Release{.Manifest = ManifestOf("4.0.0"), .Yanked = true},
                        Archive(ManifestOf("4.0.0")));
  registry_->AddRelease("acme/site",
                        templates::Release{.Manifest = ManifestOf("3.0.0", "acme/site", "999.0.0")},
                        Archive(ManifestOf("3.0.0")));
  registry_->AddRelease("acme/site",
                        templates::Release{.Manifest = ManifestOf("2.0.0", "acme/other")},
                        Archive(ManifestOf("2.0.0")));
  process::Result r = Vorn({"template:list"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_THAT(r.captured_stdout, ::testing::StartsWith("[\n  {\n    \"id\": \"r1\",\n"));
  EXPECT_THAT(r.captured_stdout, ::testing::HasSubstr(R"("Shop \u0026 \u003csite\u003e")"));
  r = Vorn({"template:show", "acme/site"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_THAT(r.captured_stdout, ::testing::StartsWith("{\n  \"id\": \"r1\",\n"));
  EXPECT_THAT(r.captured_stdout, ::testing::EndsWith("]\n}\n"));

  const auto archive_of = [&](std::string_view version) {
    return templates::cacheDir(cli_->store_dir(), "acc-1", "acme/site", version) +
           "/archive.tar.gz";
  };
  r = Vorn({"template:pull", "acme/site"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(r.captured_stdout, "acme/site@1.0.0\n" + archive_of("1.0.0") + "\n");
  EXPECT_THAT(archive_of("1.0.0"),
              ::testing::MatchesRegex(".*/templates/[0-9a-f]{64}/[0-9a-f]{64}/archive\\.tar\\.gz"));
  r = Vorn({"template:pull", "acme/site@1.1.0-beta.1"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(r.captured_stdout, "acme/site@1.1.0-beta.1\n" + archive_of("1.1.0-beta.1") + "\n");
  r = Vorn({"template:pull", "acme/site@1.1.0"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, ::testing::HasSubstr("no compatible, available template version"));

  registry_->Script = [](const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply{.status = 503, .body = R"({"error":"maintenance"})"};
  };
  r = Vorn({"template:pull", "acme/site@1.0.0"});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(r.captured_stdout, "acme/site@1.0.0\n" + archive_of("1.0.0") + "\n");
  r = Vorn({"template:pull", "acme/site"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, ::testing::HasSubstr("template registry (503): maintenance"));
}

// acme/site with 1.0.0, 1.1.0-beta.1 and 0.9.0, each archive holding go.mod, a README that
// names the project twice and bin/run at mode 0700.
class InitCliTest : public TemplateRegistryCliTest {
 protected:
  void SetUp() override {
    TemplateRegistryCliTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    registry_->AddRepository(
        templates::Repository{.ID = "r1", .Name = "acme/site", .Visibility = "private"});
    for (const char* version : {"1.0.0", "1.1.0-beta.1", "0.9.0"}) {
      const std::string archive = templates::testing::TarGz(
          {{"go.mod", "module __VORN_GIT_MODULE__\n"},
           {"README", "# __VORN_PROJECT_NAME__\n\n__VORN_PROJECT_NAME__ " + std::string(version) +
                          "\n"},
           {"bin/run", "#!/bin/sh\n", 0700}});
      if (std::string_view(version) == "1.0.0") digest_ = templates::testing::Digest(archive);
      registry_->AddRelease("acme/site", templates::Release{.Manifest = ManifestOf(version)},
                            archive);
    }
  }

  process::Result Init(std::string directory, std::string reference = "acme/site",
                       std::vector<process::EnvVar> env = {}) {
    env.push_back({"TMPDIR", cli_->root() + "/tmp"});
    Expected<process::Result> result = cli_->Run(
        {"init", std::move(directory), "--name=shop", "--template", std::move(reference),
         "--git-repo", "https://example.org/acme/shop.git"},
        std::move(env));
    EXPECT_THAT(result, IsOk());
    if (!result) return {};
    return *result;
  }

  // `git args...` in the fixture's directory, its output.
  std::string Git(std::vector<std::string> args) {
    process::Command command{.program = "git", .args = std::move(args)};
    command.dir = cli_->root();
    command.stderr_to = process::Discard{};
    Expected<process::Result> result = cli_->launcher().Run(Context::Background(), command);
    EXPECT_THAT(result, IsOk());
    return result ? result->captured_stdout : "";
  }

  std::string digest_;
};

TEST_F(InitCliTest, InitBuildsTheProjectFromTheNewestVersionAndItsRepository) {
  // A GIT_DIR of the tool's environment never reaches Git: the other repository stays as it
  // was.
  const std::string other = cli_->root() + "/other";
  stdfs::create_directories(other);
  Git({"init", "-q", other});
  const process::Result r = Init("shop", "acme/site", {{"GIT_DIR", other + "/.git"}});
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  const std::string project = cli_->root() + "/shop";
  EXPECT_EQ(ReadFile(project + "/go.mod"), "module example.org/acme/shop\n");
  EXPECT_EQ(ReadFile(project + "/README"), "# shop\n\nshop 1.0.0\n");
  EXPECT_EQ(FileMode(project + "/bin/run"), 0755u);
  EXPECT_EQ(ReadFile(project + "/.vorn-template.json"),
            "{\n  \"name\": \"acme/site\",\n  \"version\": \"1.0.0\",\n  \"sha256\": \"" +
                digest_ + "\"\n}\n");
  EXPECT_EQ(FileMode(project + "/.vorn-template.json"), 0644u);
  EXPECT_EQ(Git({"-C", "shop", "remote", "get-url", "origin"}),
            "https://example.org/acme/shop.git\n");
  EXPECT_EQ(Git({"-C", "other", "remote"}), "");
  EXPECT_THAT(NamesWithPrefix(cli_->root(), ".vorn-init-"), ::testing::IsEmpty());
}

TEST_F(InitCliTest, AFailingGitLeavesNeitherTheTargetNorATemporaryDirectory) {
  const std::string stub = cli_->root() + "/stub";
  stdfs::create_directories(stub);
  std::ofstream(stub + "/git") << "#!/bin/sh\necho \"git says no to $*\" >&2\nexit 1\n";
  stdfs::permissions(stub + "/git", stdfs::perms::owner_all);
  const process::Result r =
      Init("shop", "acme/site",
           {{"PATH", stub + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr,
              ::testing::HasSubstr("initialize git: exit status 1: git says no to init "));
  EXPECT_FALSE(stdfs::exists(cli_->root() + "/shop"));
  EXPECT_THAT(NamesWithPrefix(cli_->root(), ".vorn-init-"), ::testing::IsEmpty());
}

TEST_F(InitCliTest, TheWorkDirectoryOfAKilledRunGoesWithTheNextRunOnceStale) {
  // A git that kills the init running it, as a SIGKILL in the middle of a run does.
  const std::string stub = cli_->root() + "/stub";
  stdfs::create_directories(stub);
  std::ofstream(stub + "/git") << "#!/bin/sh\nkill -KILL $PPID\nexit 1\n";
  stdfs::permissions(stub + "/git", stdfs::perms::owner_all);
  const Expected<process::Result> killed = cli_->Run(
      {"init", "shop", "--name=shop", "--template", "acme/site", "--git-repo",
       "https://example.org/acme/shop.git"},
      {{"TMPDIR", cli_->root() + "/tmp"},
       {"PATH", stub + ":" + LookupProcessEnv("PATH").value_or("/usr/bin:/bin")}});
  EXPECT_THAT(killed, vorn::testing::ErrorContains("signal: killed"));
  const std::vector<std::string> left = NamesWithPrefix(cli_->root(), ".vorn-init-");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(stdfs::exists(cli_->root() + "/" + left[0] + "/go.mod"));
  stdfs::last_write_time(cli_->root() + "/" + left[0],
                         stdfs::file_time_type::clock::now() - std::chrono::hours(2));
  // One made a moment ago may be a live run's: it stays.
  const std::string fresh = ".vorn-init-00000000000000aa";
  stdfs::create_directories(cli_->root() + "/" + fresh);

  const process::Result r = Init("shop");
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(ReadFile(cli_->root() + "/shop/go.mod"), "module example.org/acme/shop\n");
  EXPECT_THAT(NamesWithPrefix(cli_->root(), ".vorn-init-"), ::testing::ElementsAre(fresh));
}

TEST_F(InitCliTest, TheTargetMustBeMissingOrAnEmptyDirectory) {
  const std::string target = cli_->root() + "/shop";
  stdfs::create_directories(target);
  std::ofstream(target + "/.keep") << "mine";
  process::Result r = Init("shop");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr,
              ::testing::HasSubstr("target directory \"" + target + "\" is not empty"));
  EXPECT_EQ(ReadFile(target + "/.keep"), "mine");

  stdfs::remove_all(target);
  std::ofstream(target) << "mine";
  r = Init("shop");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr,
              ::testing::HasSubstr("target \"" + target + "\" is not a directory"));
  EXPECT_EQ(ReadFile(target), "mine");

  stdfs::remove(target);
  stdfs::create_directories(target);
  r = Init("shop");
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_TRUE(stdfs::exists(target + "/go.mod"));
  EXPECT_THAT(NamesWithPrefix(cli_->root(), ".vorn-init-"), ::testing::IsEmpty());
}

TEST_F(InitCliTest, APinnedVersionIsBuiltFromTheCacheWhenTheRegistryIsGone) {
  process::Result r = Init("first", "acme/site@1.0.0");
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  registry_.reset();
  cli_->StopService();

  r = Init("offline", "acme/site@1.0.0");
  ASSERT_EQ(r.exit_code, 0) << r.captured_stderr;
  EXPECT_EQ(ReadFile(cli_->root() + "/offline/go.mod"), "module example.org/acme/shop\n");
  r = Init("unpinned");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, ::testing::HasSubstr("127.0.0.1"));
  EXPECT_THAT(r.captured_stderr, ::testing::Not(::testing::HasSubstr("template registry (")));
  EXPECT_FALSE(stdfs::exists(cli_->root() + "/unpinned"));

  // A cached archive changed since the pull fails before anything is made.
  const std::string archive =
      templates::cacheDir(cli_->store_dir(), "acc-1", "acme/site", "1.0.0") + "/archive.tar.gz";
  std::ofstream(archive, std::ios::binary | std::ios::app) << "x";
  r = Init("changed/shop", "acme/site@1.0.0");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.captured_stderr, ::testing::HasSubstr("template checksum mismatch"));
  EXPECT_FALSE(stdfs::exists(cli_->root() + "/changed"));
  EXPECT_THAT(NamesWithPrefix(cli_->root(), ".vorn-init-"), ::testing::IsEmpty());
}

TEST_F(InitCliTest, BadOptionsFailBeforeTheRegistryIsAsked) {
  const std::size_t before = cli_->service().requests().size();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"init", "site", "--name"}, "flag --name requires a value"},
      {{"init", "--name=shop", "--git-repo=https://example.org/acme/shop"},
       "usage: vorn init [options] <directory>"},
      {{"init", "site", "--name=", "--git-repo=https://example.org/acme/shop"},
       "--name must contain only letters, numbers, dots, underscores, and hyphens"},
      {{"init", "site", "--name=shop", "--git-repo=https://u:hunter2@example.org/shop"},
       "--git-repo: cannot derive a Go module path from \"https://u:xxxxx@example.org/shop\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const process::Result r = Vorn(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.captured_stderr, ::testing::HasSubstr(c.want));
    EXPECT_THAT(r.captured_stderr, ::testing::Not(::testing::HasSubstr("hunter2")));
  }
  EXPECT_EQ(cli_->service().requests().size(), before);
}

}  // namespace
}  // namespace vorn::templatec
