/*
 * Tests the host configuration code in two ways. The local fixture feeds it prepared command
 * results through a recording runner, which makes malformed answers and failed runs easy to stage
 * and lets a test inspect the command sent. The host fixture runs the real scripts over ssh
 * against a fake host whose home and Docker volumes are laid out on local disk. Both pass a scoped
 * temporary directory as LocalTemp, so tests can look there for capture files left behind.
 */
#include "scripts/scommands/deployc/server_config.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/clock/clock.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/deployc/ssh_transport.h"
#include "scripts/scommands/deployc/testing/fake_host.h"
#include "scripts/scommands/deployc/testing/recording_runner.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Builds the same image that the services in SpecMounting name.
constexpr const char* kScript =
    "docker:build --platform linux/amd64 --image reg.example.com/shop/app:1\n"
    "remote:docker:compose:up";

// One disk object is opened on first use and shared by all specs; callers get only its reading
// interface.
const fs::FileReader& Disk() {
  static const std::unique_ptr<fs::FileSystem> disk = terminal::testing::OpenDisk();
  return *disk;
}

// A spec of shop.example.com whose services mount `mounts` (the --server-volume lists of an
// app and a worker service; empty: none).
DeploymentSpec SpecMounting(std::string_view app, std::string_view worker = "") {
  // Both services are present in every spec, and the flag is added only for a non-empty argument.
  // SpecMounting("media:/m") thus gives app one server volume and worker none.
  std::string compose = "add:service --name app --image reg.example.com/shop/app:1";
  if (!app.empty()) compose += " --server-volume " + std::string(app);
  compose += "\nadd:service --name worker --image reg.example.com/shop/app:1";
  if (!worker.empty()) compose += " --server-volume " + std::string(worker);
  Expected<DeploymentSpec> spec = ParseDeploymentSpec(
      Disk(), "shop.example.com", "unless-stopped", "add:env --name VORN_A --type short_text",
      compose, kScript);
  // A parse failure here is a mistake in the test's own input, not a result under test.
  VORN_CHECK(spec.has_value(), "the spec must parse");
  return *std::move(spec);
}

// The "vorn-server-check-*" entries of `dir`.
std::vector<std::string> Captures(const std::string& dir) {
  // Returns bare file names in whatever order the directory yields them; the callers only ask
  // whether the list is empty.
  std::vector<std::string> found;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("vorn-server-check-")) found.push_back(name);
  }
  return found;
}

// Holds what a test needs without a host: a disk, a temporary directory and credentials. Each test
// makes its own RecordingRunner with the answers it wants.
class ServerConfigLocalTest : public ::testing::Test {
 protected:
  ServerConfigLocalTest() : disk_(terminal::testing::OpenDisk()) {
    // Members are initialized before the constructor body, so tmp_ already has its path here.
    // temp_ only borrows disk_, which must stay alive as long as temp_ is used.
    temp_ = LocalTemp{.disk = disk_.get(), .dir = tmp_.path()};
  }
  std::unique_ptr<fs::FileSystem> disk_;
  vorn::testing::ScopedTempDir tmp_;
  LocalTemp temp_;
  const DeployCredentials credentials_{.SSHDestination = "deploy@host"};
};

// Goes through success, a failed command, too much output and a temporary directory that does not
// exist. After each of the first three the directory must hold no capture file.
TEST_F(ServerConfigLocalTest, CaptureRemoteOutputRemovesItsFileOnEveryPath) {
  const PlannedCommand command{.Name = "ssh", .Args = {"--", "host", "true"}};
  testing::RecordingRunner ok(std::vector<testing::RunnerAnswer>{{.match = "ssh", .stdout_bytes = "hello\n"}});
  EXPECT_THAT(CaptureRemoteOutput(Context::Background(), ok, temp_, command),
              HasValue("hello\n"));
  ASSERT_EQ(ok.commands().size(), 1u);
  // The runner must have been given an absolute path inside the temporary directory, since
  // CaptureRemoteOutput adds the leading slash itself.
  EXPECT_THAT(ok.commands()[0].StdoutPath, StartsWith(tmp_.path() + "/vorn-server-check-"));
  EXPECT_THAT(Captures(tmp_.path()), IsEmpty());

  // The run fails after the capture file was created, so this covers removal on the early return.
  testing::RecordingRunner failing(std::vector<testing::RunnerAnswer>{{.match = "ssh", .exit_status = 3}});
  EXPECT_THAT(CaptureRemoteOutput(Context::Background(), failing, temp_, command),
              ErrorIs("ssh failed: exit status 3"));
  EXPECT_THAT(Captures(tmp_.path()), IsEmpty());

  // One byte over the limit: 16 << 20 is 16777216, so the command writes 16777217 bytes. The run
  // itself succeeds and the read-back fails.
  testing::RecordingRunner flooding(
      {{.match = "ssh", .stdout_bytes = std::string(kMaxRemoteOutputBytes + 1, 'x')}});
  const Expected<std::string> flooded =
      CaptureRemoteOutput(Context::Background(), flooding, temp_, command);
  ASSERT_THAT(flooded, Not(IsOk()));
  EXPECT_THAT(flooded.error().message(), HasSubstr("file too large"));
  EXPECT_THAT(Captures(tmp_.path()), IsEmpty());

  // The directory is missing, so creating the capture file fails and the answer prepared in `ok`
  // plays no part.
  const LocalTemp nowhere{.disk = disk_.get(), .dir = tmp_.path() + "/none"};
  EXPECT_THAT(CaptureRemoteOutput(Context::Background(), ok, nowhere, command), Not(IsOk()));
}

// The cases cover text ahead of the marker, no newline after the home, an empty response, and
// homes that are relative, end in a slash or are empty. The last case loads, because the missing
// marker is compared after trimming the spaces and blank lines around it.
TEST_F(ServerConfigLocalTest, TheResponseMustStartWithAnAbsoluteHome) {
  const struct {
    std::string output;
    std::string error;
  } cases[] = {
      {"Welcome to the host!\nVORN_SERVER_HOME=/home/deploy\nVORN_SERVER_CONFIG_MISSING\n",
       "invalid response while reading server configuration"},
      {"VORN_SERVER_HOME=/home/deploy", "invalid response while reading server configuration"},
      {"", "invalid response while reading server configuration"},
      {"VORN_SERVER_HOME=home/deploy\nVORN_SERVER_CONFIG_MISSING\n",
       "invalid remote home directory"},
      {"VORN_SERVER_HOME=/home/deploy/\nVORN_SERVER_CONFIG_MISSING\n",
       "invalid remote home directory"},
      {"VORN_SERVER_HOME=\nVORN_SERVER_CONFIG_MISSING\n", "invalid remote home directory"},
      {"VORN_SERVER_HOME=/home/deploy\n  VORN_SERVER_CONFIG_MISSING \n\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The answer is matched by text that occurs in the load script itself, so it is given only to
    // a command that carries the script.
    testing::RecordingRunner runner(std::vector<testing::RunnerAnswer>{{.match = "VORN_SERVER_HOME", .stdout_bytes = c.output}});
    const Expected<ServerConfig> got =
        LoadServerConfig(Context::Background(), runner, temp_, false, credentials_);
    if (c.error.empty()) {
      // Comparing the whole struct shows that everything but home keeps its default when the file
      // is missing.
      EXPECT_THAT(got, HasValue(ServerConfig{.home = "/home/deploy"}));
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
    // Loading takes one ssh command, whether the response is accepted or refused.
    ASSERT_EQ(runner.commands().size(), 1u);
    EXPECT_EQ(runner.commands()[0].Name, "ssh");
  }
}

// With no mounts the name list is empty, so neither the resolving loop nor the check of existing
// volumes has anything to run.
TEST_F(ServerConfigLocalTest, NoServerVolumeNoHostScript) {
  testing::RecordingRunner runner;
  DeploymentSpec spec = SpecMounting("");
  // A leftover entry from an earlier resolution must be gone afterwards, which shows that the map
  // is replaced and not merged.
  spec.ResolvedServerVolumes = {{"stale", {"/srv/x", false}}};
  EXPECT_THAT(ResolveServerVolumes(Context::Background(), runner, temp_, spec, credentials_,
                                   ServerConfig{.home = "/home/deploy"}),
              IsOk());
  EXPECT_THAT(spec.ResolvedServerVolumes, IsEmpty());
  EXPECT_THAT(runner.commands(), IsEmpty());
}

// The first two cases fail before any script is sent. The others return a wrong number of lines, a
// relative path, or a directory that merely shares the root's prefix: "/home/deploy/deployed"
// against "/home/deploy/deploy".
TEST_F(ServerConfigLocalTest, ResolutionChecksWhatTheHostAnswers) {
  // Built by hand so that "bad" can hold an absolute path, which LoadServerConfig would refuse;
  // this reaches the second validation inside ResolveServerVolumes. Root is empty, so the root
  // becomes "/home/deploy/deploy".
  const ServerConfig config{.Volumes = {{"media", {"media", false}}, {"bad", {"/abs", false}}},
                            .home = "/home/deploy"};
  const struct {
    std::string mounts;
    std::string output;
    std::string error;
  } cases[] = {
      {"other:/x", "", "unknown server volume: other"},
      {"bad:/x", "", "server volume \"bad\": path must be relative to root"},
      {"media:/m", "/home/deploy/deploy\n", "server volume \"media\" escapes server root or has an invalid source"},
      {"media:/m", "/home/deploy/deploy\n/home/deploy/deploy/media\nextra\n",
       "server volume \"media\" escapes server root or has an invalid source"},
      {"media:/m", "/home/deploy/deploy\nrelative\n",
       "server volume \"media\" escapes server root or has an invalid source"},
      {"media:/m", "/home/deploy/deploy\n/home/deploy/deployed\n",
       "server volume \"media\" escapes server root or has an invalid source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mounts + " " + c.output);
    // For the unknown and the bad volume this answer goes unused, because the function returns
    // before it runs anything.
    testing::RecordingRunner runner(std::vector<testing::RunnerAnswer>{{.match = "realpath", .stdout_bytes = c.output}});
    DeploymentSpec spec = SpecMounting(c.mounts);
    EXPECT_THAT(ResolveServerVolumes(Context::Background(), runner, temp_, spec, credentials_,
                                     config),
                ErrorIs(c.error));
  }
  // The paths reach the script as single-quoted words.
  testing::RecordingRunner runner(std::vector<testing::RunnerAnswer>{{.match = "realpath", .exit_status = 1}});
  // Here the command itself fails, so the error carries the volume's name and the runner's message
  // instead of a complaint about the output.
  DeploymentSpec spec = SpecMounting("media:/m");
  EXPECT_THAT(ResolveServerVolumes(Context::Background(), runner, temp_, spec, credentials_,
                                   config),
              ErrorIs("inspect server volume \"media\": ssh failed: exit status 1"));
  // Needed before commands()[0] is read, since an ASSERT ends the test when there is no such
  // element.
  ASSERT_EQ(runner.commands().size(), 1u);
  // The script is the last ssh argument, and its newlines arrive unchanged.
  EXPECT_THAT(runner.commands()[0].Args.back(),
              HasSubstr("root='/home/deploy/deploy'\nvolume='/home/deploy/deploy/media'\n"));
}

// The first six errors come from the function's own character checks. "../x" and "a//b" pass those
// and are refused by ValidateDeploymentRelativePath, whose messages must come through without a
// prefix.
TEST(ValidateServerVolumeSource, RelativeCleanPathsOnly) {
  const struct {
    std::string path;
    std::string result;
    std::string error;
  } cases[] = {
      {"media", "media", ""},
      {"./media/photos", "media/photos", ""},
      {"", "", "path must be relative to root"},
      {"/abs", "", "path must be relative to root"},
      {"~/x", "", "path must be relative to root"},
      {"a:b", "", "path must be relative to root"},
      {"a\\b", "", "path must be relative to root"},
      {"a\nb", "", "path must be relative to root"},
      {"../x", "", "bind source must stay inside the deployment root"},
      {"a//b", "", "bind source contains an unsafe path component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.error.empty()) {
      EXPECT_THAT(ValidateServerVolumeSource(c.path), HasValue(c.result));
    } else {
      EXPECT_THAT(ValidateServerVolumeSource(c.path), ErrorIs(c.error));
    }
  }
}

// Against the fake host: the fixture home is laid out per case, the host's answers read by
// the real scripts over a real ssh.
class ServerConfigHostTest : public testing::FakeHostSuite {
 public:
  // The order matters: the host must be up before Reset touches its directories, and the runner
  // and disk must exist before the ssh session is opened with them.
  void SetUp() override {
    // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs, which
    // is why TearDown checks for both a session and a host.
    ASSERT_NE(Host(), nullptr) << StartFailure();
    disk_ = terminal::testing::OpenDisk();
    // launcher_ and clock_ are declared before runner_, so they are constructed before it and
    // destroyed after it.
    runner_ = std::make_unique<OSCommandRunner>(launcher_, clock_);
    temp_ = LocalTemp{.disk = disk_.get(), .dir = tmp_.path()};
    Reset();
    // One shared connection for the many scripts of a test.
    Expected<SSHSession> session = OpenSSHSession(Context::Background(), *runner_, *disk_,
                                                  SSHControlBase(tmp_.path()),
                                                  Host()->Credentials());
    ASSERT_THAT(session, IsOk());
    session_ = *std::move(session);
  }
  void TearDown() override {
    // `close` is empty when SetUp stopped before opening a session, and calling an empty function
    // would throw.
    if (session_.close) session_.close();
    if (Host() != nullptr) Reset();
  }
  // The session's credentials, not the host's own, so that scripts go through the shared
  // connection.
  const DeployCredentials& Credentials() const { return session_.credentials; }
  // Empties the home and the known Docker volumes.
  void Reset() {
    for (const std::string& dir : {Host()->home(), Host()->docker_volumes()}) {
      // remove_all deletes a symbolic link without following it, so link cases cannot damage the
      // directory they point to. The directories are recreated at once because later cases write
      // straight into them.
      stdfs::remove_all(dir);
      stdfs::create_directories(dir);
    }
  }
  std::string Home() const { return Host()->home(); }
  // The file in which a test places the inspection result of a Docker volume:
  // "shop-example-com_media" becomes shop-example-com_media.json. Without such a file the volume
  // counts as absent.
  std::string DockerVolume(std::string_view name) const {
    return Host()->docker_volumes() + "/" + std::string(name) + ".json";
  }
  // Writes the text as it is, so a case can also supply an empty or malformed file.
  void Config(std::string_view text) { vorn::testing::WriteFile(Home() + "/.vorn.server.json", text); }
  Expected<ServerConfig> Load(bool required) {
    return LoadServerConfig(Context::Background(), *runner_, temp_, required, Credentials());
  }
  // Fills the spec it is given, so a caller can look at ResolvedServerVolumes afterwards.
  Status Resolve(DeploymentSpec& spec, const ServerConfig& config) {
    return ResolveServerVolumes(Context::Background(), *runner_, temp_, spec, Credentials(),
                                config);
  }

  std::unique_ptr<fs::FileSystem> disk_;
  process::PosixProcessLauncher launcher_;
  clock::SystemClock clock_;
  std::unique_ptr<OSCommandRunner> runner_;
  // Holds the capture files and also the base path of the ssh control socket.
  vorn::testing::ScopedTempDir tmp_;
  LocalTemp temp_;
  SSHSession session_;
};

// Each case lays out the home, loads, and expects either the default configuration with the host's
// home or one particular error. The cases follow the order of the work: the script's refusals,
// then parsing, then the checks on root, helper image and volumes.
TEST_F(ServerConfigHostTest, LoadsAndChecksTheHostFile) {
  const struct {
    std::string name;
    // The fixture is passed in as a parameter, so the lambdas in the table need no captures.
    std::function<void(ServerConfigHostTest&)> lay_out;
    bool required = false;
    std::string error;          // empty: loads
    // Set where the message goes on with the JSON reader's own details, which this test does not
    // pin down.
    bool error_is_prefix = false;
  } cases[] = {
      {"no file", [](ServerConfigHostTest&) {}, false, ""},
      {"no file but required", [](ServerConfigHostTest&) {}, true,
       "~/.vorn.server.json is required for --server-volume"},
      {"a symlinked file",
       [](ServerConfigHostTest& t) {
         // The target holds valid JSON, so the load can fail only because the configuration path
         // is a link.
         vorn::testing::WriteFile(t.Home() + "/real.json", "{}");
         stdfs::create_symlink(t.Home() + "/real.json", t.Home() + "/.vorn.server.json");
       },
       false, "read ~/.vorn.server.json from server: ssh failed: exit status 1"},
      {"a directory",
       [](ServerConfigHostTest& t) { stdfs::create_directory(t.Home() + "/.vorn.server.json"); },
       false, "read ~/.vorn.server.json from server: ssh failed: exit status 1"},
      {"an empty file", [](ServerConfigHostTest& t) { t.Config(""); }, false,
       "parse ~/.vorn.server.json: unexpected end of JSON input", true},
      {"not JSON", [](ServerConfigHostTest& t) { t.Config("root: /srv\n"); }, false,
       "parse ~/.vorn.server.json: invalid character", true},
      {"a wrong member type", [](ServerConfigHostTest& t) { t.Config(R"({"root": 1})"); }, false,
       "parse ~/.vorn.server.json: json: cannot unmarshal number", true},
      {"a root with a trailing slash", [](ServerConfigHostTest& t) { t.Config(R"({"root": "/srv/"})"); },
       false, "server configuration root must be a normalized absolute path"},
      {"a root in the home", [](ServerConfigHostTest& t) { t.Config(R"({"root": "~/x"})"); }, false,
       "server configuration root must be a normalized absolute path"},
      {"a root with ..", [](ServerConfigHostTest& t) { t.Config(R"({"root": "/srv/../x"})"); },
       false, "server configuration root must be a normalized absolute path"},
      {"a bad helper image",
       [](ServerConfigHostTest& t) { t.Config(R"({"helperImage": "Bad Image"})"); }, false,
       "server configuration helperImage \"Bad Image\" is not a valid Docker image"},
      {"a volume named Data",
       [](ServerConfigHostTest& t) { t.Config(R"({"volumes": {"Data": {"path": "data"}}})"); },
       false, "invalid server volume name \"Data\""},
      {"an absolute volume path",
       [](ServerConfigHostTest& t) { t.Config(R"({"volumes": {"data": {"path": "/abs"}}})"); },
       false, "server volume \"data\": path must be relative to root"},
      {"a volume path with a colon",
       [](ServerConfigHostTest& t) { t.Config(R"({"volumes": {"data": {"path": "a:b"}}})"); },
       false, "server volume \"data\": path must be relative to root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; without it "no file" conditions would depend on the order
    // of the table.
    Reset();
    c.lay_out(*this);
    const Expected<ServerConfig> got = Load(c.required);
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(ServerConfig{.home = Home()}));
    } else if (c.error_is_prefix) {
      // Must be an ASSERT, because error() is read on the next line and needs a failed result.
      ASSERT_THAT(got, Not(IsOk()));
      EXPECT_THAT(got.error().message(), StartsWith(c.error));
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

TEST_F(ServerConfigHostTest, ReadsMembersAsGoDoes) {
  // "ROOT", "Volumes", "Path", "readonly" and "helperimage" differ from the declared names only in
  // case and must still match. "comment" is unknown and holds an array, which must not fail the
  // load.
  Config(R"({"ROOT": "/srv/vorn", "Volumes": {"media": {"Path": "./media", "readonly": true}},
             "helperimage": "reg.example.com/tools/helper:2", "skipBackup": true,
             "comment": ["ignored"]})");
  // Loading with `required` set passes because the file exists. The volume path is still
  // "./media", since loading checks it without rewriting it.
  EXPECT_THAT(Load(true),
              HasValue(ServerConfig{.Root = "/srv/vorn",
                                    .Volumes = {{"media", {"./media", true}}},
                                    .HelperImage = "reg.example.com/tools/helper:2",
                                    .SkipBackup = true,
                                    .home = Home()}));
}

TEST_F(ServerConfigHostTest, ConfigureRemoteRootSetsRootAndHelperImage) {
  DeployCredentials credentials = Credentials();
  // An old value is planted so that the empty HelperImage expected below proves that it was
  // cleared and not merely never set.
  credentials.HelperImage = "reg.example.com/old/helper:1";
  Expected<DeployCredentials> configured =
      ConfigureRemoteRoot(Context::Background(), *runner_, temp_, credentials);
  ASSERT_THAT(configured, IsOk());
  // No configuration file exists yet, so this is the default, with its tilde left unexpanded.
  EXPECT_EQ(configured->RemoteRoot, "~/deploy");
  EXPECT_EQ(configured->HelperImage, "");
  // A field that the configuration does not cover must pass through unchanged.
  EXPECT_EQ(configured->SSHPort, credentials.SSHPort);

  Config(R"({"root": "/srv/vorn", "helperImage": "reg.example.com/tools/helper:2"})");
  configured = ConfigureRemoteRoot(Context::Background(), *runner_, temp_, credentials);
  ASSERT_THAT(configured, IsOk());
  EXPECT_EQ(configured->RemoteRoot, "/srv/vorn");
  EXPECT_EQ(configured->HelperImage, "reg.example.com/tools/helper:2");

  // A relative root is refused by LoadServerConfig, and its message must arrive here without a
  // prefix.
  Config(R"({"root": "srv"})");
  EXPECT_THAT(ConfigureRemoteRoot(Context::Background(), *runner_, temp_, credentials),
              ErrorIs("server configuration root must be a normalized absolute path"));
  EXPECT_THAT(Captures(tmp_.path()), IsEmpty());
}

// Each case lays out a root and perhaps a Docker volume, then resolves "media" with the real
// scripts. Successful cases are resolved a second time with a matching Docker volume in place, so
// both the absent and the agreeing volume are covered.
TEST_F(ServerConfigHostTest, ResolvesServerVolumesOnTheHost) {
  // Declared outside the loop so that the link target exists for as long as a case may point to
  // it, and lies outside every root used here.
  vorn::testing::ScopedTempDir outside("vorn-outside");
  const std::string bind_of = R"({"Driver": "local", "Options": {"device": "%s", "type": "none", "o": "bind"}})";
  // Swaps the two characters "%s" for the device, giving the JSON of a local bind volume. The
  // device goes in unescaped, so it must not contain quotes or backslashes.
  const auto volume_json = [&bind_of](std::string_view device) {
    std::string text = bind_of;
    text.replace(text.find("%s"), 2, device);
    return text;
  };
  const struct {
    std::string name;
    std::function<void(ServerConfigHostTest&, const std::string& root)> lay_out;
    bool root_in_home = false;  // the configuration names no root: ~/deploy
    std::string error;          // empty: resolves; "%R" stands for the root
    std::string device;         // the expected Device of "media", relative to the root
  } cases[] = {
      {"a plain directory",
       [](ServerConfigHostTest&, const std::string& root) { stdfs::create_directories(root + "/media"); },
       false, "", "media"},
      {"the default root in the home",
       [](ServerConfigHostTest&, const std::string& root) { stdfs::create_directories(root + "/media"); },
       true, "", "media"},
      {"a link to another directory inside the root",
       [](ServerConfigHostTest&, const std::string& root) {
         stdfs::create_directories(root + "/store/real");
         // "media" is a link, so the expected device is the directory behind it, store/real, and
         // not the path written in the configuration.
         stdfs::create_directory_symlink(root + "/store/real", root + "/media");
       },
       false, "", "store/real"},
      {"a link leading outside the root",
       [&outside](ServerConfigHostTest&, const std::string& root) {
         stdfs::create_directories(root);
         // The link does lead to an existing directory, so the refusal comes from the containment
         // check and not from the missing-directory test.
         stdfs::create_directory_symlink(outside.path(), root + "/media");
       },
       false, "server volume \"media\" escapes server root or has an invalid source", ""},
      {"a missing root", [](ServerConfigHostTest&, const std::string&) {}, false,
       "server root points to missing directory: %R", ""},
      {"a missing volume directory",
       [](ServerConfigHostTest&, const std::string& root) { stdfs::create_directories(root); },
       false, "server volume \"media\" points to missing directory: %R/media", ""},
      {"an existing Docker volume with another device",
       [&volume_json](ServerConfigHostTest& t, const std::string& root) {
         stdfs::create_directories(root + "/media");
         // Driver, type and "o" all agree here, so the device alone causes the refusal.
         vorn::testing::WriteFile(t.DockerVolume("shop-example-com_media"),
                                  volume_json("/srv/elsewhere"));
       },
       false,
       "existing Docker volume \"shop-example-com_media\" has different bind options; remove it "
       "after reviewing its use",
       ""},
      {"an existing Docker volume of another driver",
       [](ServerConfigHostTest& t, const std::string& root) {
         stdfs::create_directories(root + "/media");
         // Null options must still be readable, so that the case ends in the bind-options error
         // and not in a parse error.
         vorn::testing::WriteFile(t.DockerVolume("shop-example-com_media"),
                                  R"({"Driver": "nfs", "Options": null})");
       },
       false,
       "existing Docker volume \"shop-example-com_media\" has different bind options; remove it "
       "after reviewing its use",
       ""},
      {"an existing Docker volume that is not JSON",
       [](ServerConfigHostTest& t, const std::string& root) {
         // An empty array is valid JSON, so it gets past the parser and is stopped by the check
         // that the result is an object.
         stdfs::create_directories(root + "/media");
         vorn::testing::WriteFile(t.DockerVolume("shop-example-com_media"),
                                  "[]");
       },
       false, "inspect existing Docker volume \"shop-example-com_media\": json: cannot unmarshal array", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // The default root must be the "deploy" directory in the home, because that is the path
    // ResolveServerVolumes builds when Root is empty.
    const std::string root = c.root_in_home ? Home() + "/deploy" : Home() + "/srv";
    c.lay_out(*this, root);
    // ReadOnly is true, unlike its default, so the expected result shows that the flag is carried
    // over from the definition.
    ServerConfig config{.Volumes = {{"media", {"media", true}}}, .home = Home()};
    if (!c.root_in_home) config.Root = root;
    // Two services mount the same name at different places, and the result must still hold a
    // single "media" entry.
    DeploymentSpec spec = SpecMounting("media:/srv/media", "media:/worker/media");
    const Status resolved = Resolve(spec, config);
    if (c.error.empty()) {
      ASSERT_THAT(resolved, IsOk());
      // The expected path is made canonical because the script reports real paths, and the
      // temporary home may itself be reached through a link.
      EXPECT_EQ(spec.ResolvedServerVolumes,
                (std::map<std::string, ResolvedServerVolume>{
                    {"media", {stdfs::canonical(root + "/" + c.device).string(), true}}}));
      // An existing volume that agrees passes as well.
      vorn::testing::WriteFile(DockerVolume("shop-example-com_media"),
                               volume_json(spec.ResolvedServerVolumes.at("media").Device));
      // The existing volume was written with the device just resolved, so this run compares all
      // four values and finds them equal.
      EXPECT_THAT(Resolve(spec, config), IsOk());
    } else {
      std::string error = c.error;
      // Puts the case's root in place of "%R": with a root of /h/srv, "%R/media" becomes
      // "/h/srv/media".
      if (const std::size_t at = error.find("%R"); at != std::string::npos) {
        error.replace(at, 2, root);
      }
      ASSERT_THAT(resolved, Not(IsOk()));
      // Only the start is compared, because the JSON type error continues after the part given in
      // the table.
      EXPECT_THAT(resolved.error().message(), StartsWith(error));
    }
    // Nothing on the host is changed: the fake docker records every call but inspections.
    EXPECT_FALSE(stdfs::exists(Host()->docker_log()) &&
                 vorn::testing::ReadFile(Host()->docker_log()).find("[rm]") != std::string::npos);
  }
  // Covers the capture files of all cases together, those that ended in an error included.
  EXPECT_THAT(Captures(tmp_.path()), IsEmpty());
}

}  // namespace
}  // namespace vorn::deployc
