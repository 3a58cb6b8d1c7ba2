// The registry actions of the template commands through the test build's binary, after a
// desktop login to the fake account service on the compiled-in loopback origin, whose
// template registry answers from its own state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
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

namespace vorn::templatec {
namespace {

using account::testing::CliFixture;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using templates::testing::FakeRegistry;
using vorn::testing::IsOk;
namespace stdfs = std::filesystem;

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

FakeReply Json(std::string body) {
  return FakeReply{.status = 200,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::move(body)};
}

templateformat::Manifest ManifestOf(std::string version) {
  return templateformat::Manifest{.Format = 1,
                                  .Name = "acme/site",
                                  .Version = std::move(version),
                                  .Description = "",
                                  .Changes = "",
                                  .MinCLI = "0.0.1",
                                  .Visibility = "private"};
}

class TemplateRegistryCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> program = LookupProcessEnv("VORN_BINARY");
    ASSERT_TRUE(program.has_value()) << "VORN_BINARY names the vorn program";
    Expected<std::unique_ptr<CliFixture>> fixture = CliFixture::Start(*program);
    ASSERT_THAT(fixture, IsOk());
    cli_ = std::move(*fixture);
    cli_->service().ScriptLogin(
        "/device",
        {Json(R"({"device_code":"dc-1","user_code":"ABCD-EFGH","expires_in":600,"interval":5})")});
    cli_->service().ScriptLogin(
        "/token",
        {Json(R"({"session_token":"session-secret-9","token_type":"DPoP","account_id":"acc-1",)"
              R"("device_id":"dev-1","mode":"user","session_expires_at":)" +
              std::to_string(UnixNow() + 3600) + R"(,"server_time":)" +
              std::to_string(UnixNow()) + "}")});
    const process::Result login = Vorn({"login"});
    ASSERT_EQ(login.exit_code, 0) << login.captured_stderr;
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
    std::ostringstream out;
    out << std::ifstream("/" + package->File.name(), std::ios::binary).rdbuf();
    return out.str();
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

}  // namespace
}  // namespace vorn::templatec
