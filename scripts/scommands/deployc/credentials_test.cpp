/*
 * Checks the credential loaders and the host, image and path rules beside them. The loader tests
 * put real files in a temporary directory and pass the environment as a map, so the variables of
 * the process running them play no part. Most start from one smallest valid environment and change
 * a value or two, so a failure points at the value changed. Where two values are bad at once, the
 * expected message pins the order of the checks.
 */
#include "scripts/scommands/deployc/credentials.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

using Environment = std::map<std::string, std::string>;

// The returned lookup holds a reference to `env`, so the map must outlive it. Pass a named map or
// kComplete; one made inside the call to LookupIn would be gone by the time a stored lookup is
// used.
EnvLookup LookupIn(const Environment& env) {
  return [&env](std::string_view key) -> std::optional<std::string> {
    const auto it = env.find(std::string(key));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The smallest environment the full loader accepts. Port, remote path and registry host are left
// out because those three are optional.
const Environment kComplete = {
    {"VORN_DEPLOY_SSH_DEST", "deploy@host.example.com"},
    {"VORN_DEPLOY_REGISTRY_USERNAME", "ci"},
    {"VORN_DEPLOY_REGISTRY_PASSWORD", "s3cret"},
};

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by the
// next.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { disk_ = terminal::testing::OpenDisk(); }
  // Writes to the same path on each call, so a test can change the content and go on using the
  // path it got first.
  std::string File(std::string_view content) {
    const std::string path = dir_.path() + "/.deploy.local.env";
    vorn::testing::WriteFile(path, content);
    return path;
  }

  std::unique_ptr<fs::FileSystem> disk_;
  vorn::testing::ScopedTempDir dir_;
};

TEST_F(CredentialsTest, LocalDeployEnvPathFollowsTheEnvDirectory) {
  EXPECT_EQ(LocalDeployEnvPath(*disk_, dir_.path()), dir_.path() + "/.deploy.local.env");
  // The env directory is made between two identical calls, which shows that the choice of name
  // follows the disk at the time of the call.
  std::filesystem::create_directory(dir_.path() + "/env");
  EXPECT_EQ(LocalDeployEnvPath(*disk_, dir_.path()), dir_.path() + "/env/deploy.local.env");
}

TEST_F(CredentialsTest, NoFileAndEverythingFromTheEnvironment) {
  Environment env = kComplete;
  env["VORN_DEPLOY_SSH_PORT"] = "2222";
  env["VORN_DEPLOY_REMOTE_PATH"] = "/usr/local/bin:/usr/bin";
  env["VORN_DEPLOY_REGISTRY_HOST"] = "reg.example.com:5000";
  // The file is never written, so this also shows that a file that does not exist is no error.
  const Expected<DeployCredentials> loaded =
      LoadDeployCredentialsWithLookup(*disk_, dir_.path() + "/.deploy.local.env", LookupIn(env));
  ASSERT_THAT(loaded, IsOk());
  // Comparing whole records also checks that RemoteRoot, HelperImage and SSHControlDir, which the
  // loader does not fill, stay empty.
  EXPECT_EQ(*loaded, (DeployCredentials{.SSHDestination = "deploy@host.example.com",
                                        .SSHPort = 2222,
                                        .RemotePath = "/usr/local/bin:/usr/bin",
                                        .RegistryHost = "reg.example.com:5000",
                                        .RegistryUsername = "ci",
                                        .RegistryPassword = "s3cret"}));
}

TEST_F(CredentialsTest, FileOverlaidByTheEnvironment) {
  // The last two keys, the bare prefix and an unknown name, must be accepted and have no effect.
  const std::string path = File(
      "VORN_DEPLOY_SSH_DEST=file-host\nVORN_DEPLOY_SSH_PORT=22\nVORN_DEPLOY_REGISTRY_USERNAME=u\n"
      "VORN_DEPLOY_REGISTRY_PASSWORD=file-secret\nVORN_DEPLOY_=ignored\nVORN_DEPLOY_OTHER=x\n");
  const Environment none;
  const Expected<DeployCredentials> from_file =
      LoadDeployCredentialsWithLookup(*disk_, path, LookupIn(none));
  ASSERT_THAT(from_file, IsOk());
  EXPECT_EQ(from_file->SSHDestination, "file-host");
  EXPECT_EQ(from_file->RegistryPassword, "file-secret");

  // The port is 22 in the file and empty here, so the loaded port must fall back to 0 and not stay
  // 22.
  const Environment overriding = {{"VORN_DEPLOY_SSH_DEST", "env-host"},
                                  {"VORN_DEPLOY_SSH_PORT", ""}};
  const Expected<DeployCredentials> overlaid =
      LoadDeployCredentialsWithLookup(*disk_, path, LookupIn(overriding));
  ASSERT_THAT(overlaid, IsOk());
  EXPECT_EQ(overlaid->SSHDestination, "env-host");
  EXPECT_EQ(overlaid->SSHPort, 0);

  // A variable set to nothing clears the file's value.
  const Environment cleared = {{"VORN_DEPLOY_REGISTRY_PASSWORD", ""}};
  EXPECT_THAT(LoadDeployCredentialsWithLookup(*disk_, path, LookupIn(cleared)),
              ErrorIs("VORN_DEPLOY_REGISTRY_PASSWORD is required"));
}

TEST_F(CredentialsTest, FileFaults) {
  const Environment none;
  // The environment is complete in these cases, so the file's key alone causes the failure: good
  // variables do not make up for a file with a foreign key.
  const std::string path = File("PATH=/bin\n");
  EXPECT_THAT(LoadDeployCredentialsWithLookup(*disk_, path, LookupIn(kComplete)),
              ErrorIs(path + " may contain only VORN_DEPLOY_* settings"));
  EXPECT_THAT(LoadUploadCredentials(*disk_, path, LookupIn(kComplete)),
              ErrorIs(path + " may contain only VORN_DEPLOY_* settings"));
  // This key lacks the closing underscore of the prefix: 11 characters against 12.
  File("VORN_DEPLOY=x\n");
  EXPECT_THAT(LoadDeployCredentialsWithLookup(*disk_, path, LookupIn(kComplete)),
              ErrorIs(path + " may contain only VORN_DEPLOY_* settings"));
  File("VORN_DEPLOY_SSH_DEST='unterminated\n");
  const Expected<DeployCredentials> parse = LoadDeployCredentialsWithLookup(*disk_, path, LookupIn(none));
  ASSERT_FALSE(parse.has_value());
  // Only the start of the message is compared, because what follows the path is the parser's own
  // wording.
  EXPECT_THAT(parse.error().message(),
              ::testing::StartsWith("parse local deployment credentials \"" + path + "\": "));
  const std::string directory = dir_.path() + "/dir.env";
  // A directory exists at the path but cannot be read as a file, which tells a read failure apart
  // from the absent file that counts as an empty table.
  std::filesystem::create_directory(directory);
  const Expected<DeployCredentials> read =
      LoadDeployCredentialsWithLookup(*disk_, directory, LookupIn(none));
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error().message(),
              ::testing::StartsWith("read local deployment credentials \"" + directory + "\": "));
}

TEST_F(CredentialsTest, KeyRulesInTheirOrder) {
  // Each case lays its overrides over kComplete; an empty expected message means the load must
  // succeed. The port cases sit on both sides of the limits: 0 and 65536 fail, 65535 passes. The
  // cases with two bad keys expect the message of the rule that is checked first.
  const std::vector<std::pair<Environment, std::string>> cases = {
      {{{"VORN_DEPLOY_SSH_PORT", "0"}}, std::string(kSSHPortRange)},
      {{{"VORN_DEPLOY_SSH_PORT", "65536"}}, std::string(kSSHPortRange)},
      {{{"VORN_DEPLOY_SSH_PORT", "ssh"}}, std::string(kSSHPortRange)},
      {{{"VORN_DEPLOY_SSH_PORT", "65535"}}, ""},
      {{{"VORN_DEPLOY_SSH_DEST", "-p22"}}, std::string(kSSHDestRequired)},
      {{{"VORN_DEPLOY_SSH_DEST", "a b"}}, std::string(kSSHDestRequired)},
      {{{"VORN_DEPLOY_SSH_DEST", "a@b@c"}}, std::string(kSSHDestRequired)},
      {{{"VORN_DEPLOY_SSH_DEST", ""}}, std::string(kSSHDestRequired)},
      {{{"VORN_DEPLOY_SSH_DEST", "host-1.example_2"}}, ""},
      {{{"VORN_DEPLOY_REGISTRY_USERNAME", "a\nb"}}, std::string(kRegistryUsernameRequired)},
      {{{"VORN_DEPLOY_REGISTRY_PASSWORD", "a\rb"}}, std::string(kRegistryPasswordRequired)},
      {{{"VORN_DEPLOY_REGISTRY_HOST", "registry"}}, std::string(kRegistryHostInvalid)},
      {{{"VORN_DEPLOY_REGISTRY_HOST", "localhost"}}, ""},
      {{{"VORN_DEPLOY_REMOTE_PATH", "/usr/bin/"}}, std::string(kRemotePathInvalid)},
      {{{"VORN_DEPLOY_REMOTE_PATH", "usr/bin"}}, std::string(kRemotePathInvalid)},
      {{{"VORN_DEPLOY_REMOTE_PATH", "/usr/bin:"}}, std::string(kRemotePathInvalid)},
      {{{"VORN_DEPLOY_REMOTE_PATH", "/usr/bin::/bin"}}, std::string(kRemotePathInvalid)},
      {{{"VORN_DEPLOY_REMOTE_PATH", "/"}}, std::string(kRemotePathInvalid)},
      // The remote path is checked first, then the port, then the destination.
      {{{"VORN_DEPLOY_REMOTE_PATH", "x"}, {"VORN_DEPLOY_SSH_PORT", "0"}},
       std::string(kRemotePathInvalid)},
      {{{"VORN_DEPLOY_SSH_PORT", "0"}, {"VORN_DEPLOY_SSH_DEST", "-x"}}, std::string(kSSHPortRange)},
      {{{"VORN_DEPLOY_SSH_DEST", "-x"}, {"VORN_DEPLOY_REGISTRY_USERNAME", ""}},
       std::string(kSSHDestRequired)},
      {{{"VORN_DEPLOY_REGISTRY_USERNAME", ""}, {"VORN_DEPLOY_REGISTRY_PASSWORD", ""}},
       std::string(kRegistryUsernameRequired)},
      {{{"VORN_DEPLOY_REGISTRY_PASSWORD", ""}, {"VORN_DEPLOY_REGISTRY_HOST", "x"}},
       std::string(kRegistryPasswordRequired)},
  };
  // No file is made at this path, so the values come from the environment alone.
  const std::string missing = dir_.path() + "/none.env";
  for (const auto& [overrides, error] : cases) {
    Environment env = kComplete;
    for (const auto& [key, value] : overrides) env[key] = value;
    // The map is sorted by key, so the trace shows the override whose key sorts first, which need
    // not be the one written first: for a bad port with a bad destination it names
    // VORN_DEPLOY_SSH_DEST.
    SCOPED_TRACE(overrides.begin()->first + "=" + overrides.begin()->second);
    const Expected<DeployCredentials> loaded =
        LoadDeployCredentialsWithLookup(*disk_, missing, LookupIn(env));
    if (error.empty()) {
      EXPECT_THAT(loaded, IsOk());
    } else {
      // This has to be an ASSERT: when the load succeeds by mistake there is no error to read
      // below. It also ends the test, so the cases after a failing one do not run.
      ASSERT_THAT(loaded, ErrorIs(error));
      // No message holds a value.
      EXPECT_THAT(loaded.error().message(), ::testing::Not(::testing::HasSubstr("s3cret")));
    }
  }
}

TEST_F(CredentialsTest, UploadCredentialsIgnoreTheOtherKeys) {
  // The relative remote path and the registry host without a dot would each stop the full loader.
  // Here they must pass unnoticed.
  const std::string path = File(
      "VORN_DEPLOY_SSH_DEST=host.example.com\nVORN_DEPLOY_REMOTE_PATH=relative\n"
      "VORN_DEPLOY_REGISTRY_HOST=bad\n");
  const Environment port = {{"VORN_DEPLOY_SSH_PORT", "2200"},
                            {"VORN_DEPLOY_REGISTRY_PASSWORD", "ignored"}};
  // The expected record has an empty RegistryPassword although the environment offers one, so the
  // overlay must touch only the two SSH keys.
  EXPECT_THAT(LoadUploadCredentials(*disk_, path, LookupIn(port)),
              HasValue(DeployCredentials{.SSHDestination = "host.example.com", .SSHPort = 2200}));
  // Both values are bad, and the port message must win, as in the full loader.
  const Environment bad_port = {{"VORN_DEPLOY_SSH_PORT", "0"}, {"VORN_DEPLOY_SSH_DEST", "-x"}};
  EXPECT_THAT(LoadUploadCredentials(*disk_, path, LookupIn(bad_port)),
              ErrorIs(std::string(kSSHPortRange)));
  // The file names a good host, but the empty variable clears it and the destination then counts
  // as not given.
  const Environment cleared = {{"VORN_DEPLOY_SSH_DEST", ""}};
  EXPECT_THAT(LoadUploadCredentials(*disk_, path, LookupIn(cleared)),
              ErrorIs(std::string(kSSHDestRequired)));
}

TEST(RegistryHosts, ImagesAndHosts) {
  // An empty second value means the image must be refused. The colon in "app:1" belongs to a tag
  // and there is no slash, while in "registry:5000/app" it stands before the slash and marks a
  // registry port.
  const std::vector<std::pair<std::string, std::string>> images = {
      {"reg.example.com/shop/app:1", "reg.example.com"},
      {"localhost/app", "localhost"},
      {"registry:5000/app", "registry:5000"},
      {"app:1", ""},
      {"shop/app", ""},
  };
  for (const auto& [image, host] : images) {
    SCOPED_TRACE(image);
    if (host.empty()) {
      EXPECT_THAT(RegistryHostForImage(image), ErrorIs(std::string(kImageWithoutRegistry)));
    } else {
      EXPECT_THAT(RegistryHostForImage(image), HasValue(host));
    }
  }
  // "registry" fails for want of a dot or colon, though its characters are fine. The other false
  // cases break one rule each: a leading dash, a forbidden character, or no text.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {"localhost", true}, {"reg.example.com", true}, {"reg:5000", true},
      {"registry", false}, {"-reg.example.com", false}, {"u@reg.example.com", false},
      {"reg example.com", false}, {"reg.example.com/x", false}, {"", false},
  };
  for (const auto& [host, valid] : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(RegistryHostValid(host), valid);
  }
}

TEST(ValidAbsoluteServerPath, NormalForm) {
  // "/" fails because the pattern wants a character after the slash, "/~x" and "/srv x" because of
  // a character outside the class. "//srv", "/srv/", "/srv/./x" and "/srv/../x" match the pattern
  // and fail only because cleaning changes them.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/srv/deploy", true}, {"/a.b_c-d", true}, {"/", false},     {"//srv", false},
      {"/srv/", false},      {"/srv/./x", false}, {"/srv/../x", false}, {"srv", false},
      {"/srv x", false},     {"/~x", false},
  };
  for (const auto& [path, valid] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ValidAbsoluteServerPath(path), valid);
  }
  // Empty is accepted by the remote path rule, which returns before it asks
  // ValidAbsoluteServerPath about a piece.
  EXPECT_THAT(ValidateRemotePath(""), IsOk());
}

}  // namespace
}  // namespace vorn::deployc
