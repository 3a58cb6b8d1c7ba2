/*
 * Runs the stage functions on real temporary directories, and for the release on a real git index,
 * comparing what they return with the files they leave behind. Preparation and deployment share
 * .vorn-stage in the checkout: one writes the manifest there, the other the secrets. The release
 * test therefore runs both before it builds, because the bundle encrypts their files. The refusal
 * tests are tables of a name, an input and the expected error, and they also check that a refused
 * call left no output file. Expected errors are spelled out as literals instead of taken from the
 * header's constants, so a changed text fails here.
 */
#include "scripts/cicd/application_stage.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/byte_stream.h"
#include "scripts/cicd/real_world_test.h"
#include "scripts/sservices/orchestrator/snapshot.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Mode 0600. It is compared for equality, so one extra group or other bit fails a test.
constexpr stdfs::perms kPrivateFile = stdfs::perms::owner_read | stdfs::perms::owner_write;

// Looks at the path itself and not at a link's target. The mask keeps all twelve mode bits, so a
// set-group-ID or sticky bit also breaks an equality check.
stdfs::perms Mode(const std::string& path) {
  return stdfs::symlink_status(path).permissions() & stdfs::perms::all;
}

// googletest builds a new fixture for each test, so no test sees the checkout of another.
class ApplicationStageTest : public ::testing::Test {
 protected:
  std::string dir() const { return temp_.path(); }
  std::string Read(const std::string& name) const {
    return vorn::testing::ReadFile(dir() + "/" + name);
  }
  void Write(const std::string& name, const std::string& content) const {
    vorn::testing::WriteFile(dir() + "/" + name, content);
  }
  // Succeeds once per checkout, because preparation refuses the .vorn-stage that an earlier call
  // left.
  Expected<PreparedStage> Prepare(std::string_view raw) const {
    return prepareApplicationStage(world_.outside(), dir(), raw);
  }

  testing::RealWorld world_;
  const vorn::testing::ScopedTempDir temp_;
};

TEST_F(ApplicationStageTest, PreparationWritesTheManifestAndTheEnvironment) {
  // Declares admin-api twice. The later entry must win, so the manifest below shows port 9000 and
  // http, not port 1 and udp.
  Write("herd/deploy.json",
        R"({"exposes":[{"name":"admin-api","port":1,"protocol":"udp"},)"
        R"({"name":"admin-api","port":9000,"protocol":"http"},{"name":"web","port":80}]})");
  // Lists web before admin-api and carries a member "x" that the stage record does not have. The
  // manifest sorts its own "exposes" list by name but keeps the member order and the "x" of this
  // text under "stage".
  const std::string raw =
      R"({"stage": "prod", "exposes": {"web": {"host_port": 8081, "bind": "public"},)"
      R"( "admin-api": {"host_port": 8080, "bind": "local"}}, "x": "<&>"})";
  Expected<PreparedStage> prepared = Prepare(raw);
  ASSERT_THAT(prepared, IsOk());
  EXPECT_EQ(prepared->stage.stage, "prod");
  EXPECT_THAT(prepared->env,
              ElementsAre("VORN_STAGE=prod", "VORN_STAGE_MANIFEST=.vorn-stage/manifest.json",
                          "VORN_EXPOSE_ADMIN_API_BIND=127.0.0.1",
                          "VORN_EXPOSE_ADMIN_API_PORT=8080", "VORN_EXPOSE_WEB_BIND=0.0.0.0",
                          "VORN_EXPOSE_WEB_PORT=8081"));
  EXPECT_EQ(Read(".vorn-stage/manifest.json"), R"({
  "exposes": [
    {
      "name": "admin-api",
      "port": 9000,
      "protocol": "http",
      "host_port": 8080,
      "bind": "127.0.0.1"
    },
    {
      "name": "web",
      "port": 80,
      "host_port": 8081,
      "bind": "0.0.0.0"
    }
  ],
  "stage": {
    "stage": "prod",
    "exposes": {
      "web": {
        "host_port": 8081,
        "bind": "public"
      },
      "admin-api": {
        "host_port": 8080,
        "bind": "local"
      }
    },
    "x": "\u003c\u0026\u003e"
  }
}
)");
  EXPECT_EQ(Mode(dir() + "/.vorn-stage/manifest.json"), kPrivateFile);
  EXPECT_EQ(Mode(dir() + "/.vorn-stage"), stdfs::perms::owner_all);
}

TEST_F(ApplicationStageTest, WithoutExposuresOrProfileAnyNameGoes) {
  Expected<PreparedStage> bare = Prepare(R"({"stage":"a"})");
  ASSERT_THAT(bare, IsOk());
  EXPECT_THAT(bare->env, ElementsAre("VORN_STAGE=a", "VORN_STAGE_MANIFEST=.vorn-stage/manifest.json"));
  // Without exposures the list is written as [] and not as null.
  EXPECT_EQ(Read(".vorn-stage/manifest.json"),
            "{\n  \"exposes\": [],\n  \"stage\": {\n    \"stage\": \"a\"\n  }\n}\n");

  // Without this the second preparation would fail because .vorn-stage exists.
  stdfs::remove_all(dir() + "/.vorn-stage");
  // No profile declares db, so any name is accepted and the manifest has neither port nor protocol
  // for it. The missing bind is not "local" and so becomes 0.0.0.0.
  Expected<PreparedStage> undeclared = Prepare(R"({"stage":"a","exposes":{"db":{"host_port":5432}}})");
  ASSERT_THAT(undeclared, IsOk());
  EXPECT_THAT(Read(".vorn-stage/manifest.json"),
              ::testing::HasSubstr("{\n      \"name\": \"db\",\n      \"host_port\": 5432,\n      "
                                   "\"bind\": \"0.0.0.0\"\n    }"));
}

TEST_F(ApplicationStageTest, PreparationRefusals) {
  struct Case {
    const char* name;
    // Receives the path of the case's checkout and runs before preparation.
    std::function<void(const std::string&)> setup;
    std::string raw;
    std::string error;
  };
  const auto none = [](const std::string&) {};
  // The returned function holds its own copy of the text, since the parameter is gone by the time
  // the case runs.
  const auto profile = [](std::string text) {
    return [text](const std::string& dir) { vorn::testing::WriteFile(dir + "/herd/deploy.json", text); };
  };
  // A valid stage, so that in the cases using it only the state of the checkout can cause the
  // refusal.
  const std::string ok = R"({"stage":"prod","exposes":{"db":{"host_port":1}}})";
  // The long name is one "a" and 48 "b", 49 bytes where the pattern allows 1 + 47 = 48. The
  // dangling link shows that the link itself must be noticed, as a look at its target would find
  // nothing. A directory in place of deploy.json makes reading fail for every user, root included,
  // and differs from an absent profile, which is allowed.
  const Case cases[] = {
      {"not JSON", none, "{", "malformed manifest"},
      {"a wrong kind", none, R"({"stage":1})", "malformed manifest"},
      {"an upper-case name", none, R"({"stage":"Prod"})", "malformed manifest"},
      {"a name of 49 bytes", none, R"({"stage":"a)" + std::string(48, 'b') + "\"}",
       "malformed manifest"},
      {"a .vorn-stage directory",
       [](const std::string& dir) { stdfs::create_directory(dir + "/.vorn-stage"); }, ok,
       ".vorn-stage must not exist in the repository"},
      {"a dangling .vorn-stage link",
       [](const std::string& dir) { stdfs::create_symlink("/nowhere", dir + "/.vorn-stage"); }, ok,
       ".vorn-stage must not exist in the repository"},
      {"an unreadable profile",
       [](const std::string& dir) { stdfs::create_directories(dir + "/herd/deploy.json"); }, ok,
       "herd/deploy.json cannot be read"},
      {"a profile that is no JSON", profile("{"), ok, "herd/deploy.json is not valid JSON"},
      {"a profile of another form", profile(R"({"exposes":{}})"), ok,
       "herd/deploy.json is not valid JSON"},
      {"an undeclared exposure", profile(R"({"exposes":[{"name":"web"},{"name":"api"}]})"), ok,
       R"(exposure "db" is not declared in herd/deploy.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own checkout, because the setups leave directories, links or profiles
    // that would decide the next case.
    const vorn::testing::ScopedTempDir checkout;
    c.setup(checkout.path());
    EXPECT_THAT(prepareApplicationStage(world_.outside(), checkout.path(), c.raw), ErrorIs(c.error));
    EXPECT_FALSE(stdfs::exists(checkout.path() + "/.vorn-stage/manifest.json"));
  }
}

TEST_F(ApplicationStageTest, DeployWritesTheSecretsAndTheSecretFile) {
  // No preparation ran in this checkout, so deployment has to make .vorn-stage by itself.
  applicationStage stage{.stage = "prod", .secret_file = {.source = "upload", .path = "conf/s.env"}};
  DeployedStage deployed = deployApplicationStage(
      world_.outside(), dir(), &stage,
      R"({"secret_file":"c2VjcmV0","values":{"b":"y<","a":"x"}})");
  ASSERT_THAT(deployed.status, IsOk());
  EXPECT_THAT(deployed.env, ElementsAre("VORN_STAGE_SECRETS=.vorn-stage/secrets.json",
                                        "VORN_STAGE_SECRET_FILE=conf/s.env"));
  // The inputs name b before a, but the secrets come back in key order: a's "x", then b's "y<".
  // They are the plain values, while the file holds the escaped form.
  EXPECT_THAT(deployed.secrets, ElementsAre("x", "y<"));
  EXPECT_EQ(Read(".vorn-stage/secrets.json"), R"({"a":"x","b":"y\u003c"})");
  EXPECT_EQ(Read("conf/s.env"), "secret");
  EXPECT_EQ(Mode(dir() + "/conf/s.env"), kPrivateFile);
  // conf did not exist before the call, so this is the mode given to a parent made for the upload.
  EXPECT_EQ(Mode(dir() + "/conf"), stdfs::perms::owner_all);
  EXPECT_EQ(Mode(dir() + "/.vorn-stage/secrets.json"), kPrivateFile);

  // The file uploaded above now serves as the repository file. As an upload the same path would be
  // refused, because it exists.
  stage.secret_file = {.source = "repository", .path = "conf/s.env"};
  deployed = deployApplicationStage(world_.outside(), dir(), &stage, "");
  ASSERT_THAT(deployed.status, IsOk());
  EXPECT_THAT(deployed.env, ElementsAre("VORN_STAGE_SECRETS=.vorn-stage/secrets.json",
                                        "VORN_STAGE_SECRET_FILE=conf/s.env"));
  // Empty inputs still write the file, and the values of the first call are replaced, not merged.
  EXPECT_EQ(Read(".vorn-stage/secrets.json"), "{}");

  stage.secret_file = {};
  deployed = deployApplicationStage(world_.outside(), dir(), &stage, "");
  EXPECT_THAT(deployed.env, ElementsAre("VORN_STAGE_SECRETS=.vorn-stage/secrets.json"));

  // "{" would be refused as malformed, so success proves that a null stage returns before the
  // inputs are decoded.
  deployed = deployApplicationStage(world_.outside(), dir(), nullptr, "{");
  EXPECT_THAT(deployed.status, IsOk());
  EXPECT_TRUE(deployed.env.empty());
}

TEST_F(ApplicationStageTest, DeployRefusals) {
  Write("conf/s.env", "committed");
  // The target is relative to conf and exists, so the link case below fails for being a link and
  // not for a missing file.
  stdfs::create_symlink("s.env", dir() + "/conf/link.env");
  struct Case {
    const char* name;
    stageSecretFile file;
    std::string inputs;
    std::string error;
  };
  // A fragment without outer braces, which the cases join into a whole object.
  const std::string values = R"("values":{"k":"hunter2-secret"})";
  // The first two cases name no secret file, so only decoding can fail. The upload over a tracked
  // file carries valid base64, which leaves the existing path as the one reason to refuse.
  const Case cases[] = {
      {"inputs that are no JSON", {}, "{", "malformed stage inputs"},
      {"values that are no texts", {}, R"({"values":{"k":1}})", "malformed stage inputs"},
      {"no uploaded file", {"upload", "new.env"}, "{" + values + "}",
       "the uploaded secret file is missing"},
      {"an upload over a tracked file", {"upload", "conf/s.env"},
       R"({"secret_file":"eA==",)" + values + "}",
       "conf/s.env exists in the repository; choose another path for the uploaded file"},
      {"a repository file that is a link", {"repository", "conf/link.env"}, "{" + values + "}",
       "conf/link.env is missing at the deployed commit"},
      {"a missing repository file", {"repository", "conf/none.env"}, "{" + values + "}",
       "conf/none.env is missing at the deployed commit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const applicationStage stage{.stage = "prod", .secret_file = c.file};
    const DeployedStage deployed = deployApplicationStage(world_.outside(), dir(), &stage, c.inputs);
    EXPECT_THAT(deployed.status, ErrorIs(c.error));
    // The values must come back even when deployment fails, so that the caller can still keep them
    // out of logs. Both malformed inputs lack this text and are skipped.
    if (c.inputs.find("hunter2") != std::string::npos) {
      EXPECT_THAT(deployed.secrets, ElementsAre("hunter2-secret"));
    }
    EXPECT_FALSE(stdfs::exists(dir() + "/.vorn-stage/secrets.json"));
  }
  // The refused upload must leave the existing content as it was.
  EXPECT_EQ(Read("conf/s.env"), "committed");
}

TEST_F(ApplicationStageTest, BuiltImagesMapsAtMost32Names) {
  EXPECT_THAT(builtImages(world_.outside(), dir()), ::vorn::testing::HasValue(std::nullopt));
  // Builds an object of n different names; images(2) gives {"0":"r@sha256:0","1":"r@sha256:1"}.
  const auto images = [](int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
      text += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"r@sha256:" + std::to_string(i) + "\"";
    }
    return text + "}";
  };
  Write(".vorn-stage/images.json", images(32));
  Expected<std::optional<std::map<std::string, std::string>>> got = builtImages(world_.outside(), dir());
  ASSERT_THAT(got, IsOk());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->size(), 32u);
  Write(".vorn-stage/images.json", "null");
  EXPECT_THAT(builtImages(world_.outside(), dir()), ::vorn::testing::HasValue(std::nullopt));
  // One entry too many, a value that is no text, an array and broken JSON all end in the same
  // error.
  for (const std::string& bad : {images(33), std::string(R"({"a":1})"), std::string("[]"),
                                 std::string("{")}) {
    SCOPED_TRACE(bad.substr(0, 20));
    Write(".vorn-stage/images.json", bad);
    EXPECT_THAT(builtImages(world_.outside(), dir()),
                ErrorIs(".vorn-stage/images.json must map image names to pinned references"));
  }
}

// The identity is passed on the command line, so the test needs no git configuration. ASSERT_EQ
// requires a function returning void and on failure leaves only this helper, not the calling test.
void Git(const std::string& dir, const std::string& args) {
  const std::string line = "cd '" + dir + "' && git -c user.name=t -c user.email=t@e " + args +
                           " >/dev/null 2>&1";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

TEST_F(ApplicationStageTest, TheReleasePacksTheBundleAndTheProjectFiles) {
  for (const char* name : {"herd/deploy.json", "tools/build.vorn", "herd/env/x.vorn", "README.md",
                           "conf/s.env"}) {
    Write(name, name);
  }
  // Replaces the placeholder text from the loop, which preparation would refuse as invalid JSON.
  Write("herd/deploy.json", R"({"exposes":[]})");
  Git(dir(), "init -q .");
  // Being in the index is enough to count as tracked, so no commit follows. It runs before
  // preparation, which keeps .vorn-stage untracked.
  Git(dir(), "add -A");
  const std::string raw = R"({"stage":"prod", "delivery":"orchestrator"})";
  Expected<PreparedStage> prepared = Prepare(raw);
  ASSERT_THAT(prepared, IsOk());
  // The raw record names no secret file, so it is set here to have deployment check it and the
  // bundle include it.
  prepared->stage.secret_file = {.source = "repository", .path = "conf/s.env"};
  ASSERT_THAT(deployApplicationStage(world_.outside(), dir(), &prepared->stage, "").status, IsOk());

  EXPECT_THAT(buildApplicationRelease(Context::Background(), world_.outside(), dir(),
                                      prepared->stage, raw, "eleven-byte"),
              ErrorIs("the stage password must have at least 12 characters"));
  // The password is checked before the directory is made. Otherwise the retry with 12 bytes would
  // be refused because .vorn-infra exists.
  EXPECT_FALSE(stdfs::exists(dir() + "/.vorn-infra"));

  Expected<ApplicationRelease> release = buildApplicationRelease(
      Context::Background(), world_.outside(), dir(), prepared->stage, raw, "twelve-bytes");
  ASSERT_THAT(release, IsOk());
  EXPECT_EQ(release->schedule, R"({"schema":1,"jobs":[]})");
  EXPECT_EQ(release->schedule.size(), 22u);
  // Unlike the manifest in .vorn-stage, this copy is not re-indented.
  EXPECT_EQ(Read(".vorn-infra/manifest.json"), raw);
  EXPECT_EQ(Read(".vorn-infra/bundle.vornenc").substr(0, 8), "VORNENC1");
  EXPECT_EQ(Mode(dir() + "/.vorn-infra"), stdfs::perms::owner_all);
  EXPECT_EQ(Mode(dir() + "/.vorn-infra/schedule.json"), kPrivateFile);

  // Lies beside the checkout, so it is not removed with temp_ and needs the explicit removal
  // below.
  const std::string store = temp_.path() + "-store";
  // Names the directory below the store in which the unpacked files are then found.
  const std::string digest(64, 'e');
  StringReader reader(release->archive);
  ASSERT_THAT(orchestrator::MaterializeSnapshot(world_.outside().disk, store, digest, reader),
              IsOk());
  std::vector<std::string> members;
  for (const auto& entry : stdfs::recursive_directory_iterator(store + "/" + digest)) {
    if (entry.is_regular_file()) {
      members.push_back(stdfs::relative(entry.path(), store + "/" + digest).string());
    }
  }
  // Directory iteration has no fixed order.
  std::sort(members.begin(), members.end());
  // README.md and conf/s.env are tracked but match neither rule for packing. herd/env/x.vorn
  // matches both and is still expected to stay out of the archive.
  EXPECT_THAT(members, ElementsAre(".vorn-infra/bundle.vornenc", ".vorn-infra/manifest.json",
                                   ".vorn-infra/schedule.json", "herd/deploy.json",
                                   "tools/build.vorn"));
  stdfs::remove_all(store);

  // The first build left .vorn-infra in place, so a checkout allows one successful build.
  EXPECT_THAT(buildApplicationRelease(Context::Background(), world_.outside(), dir(),
                                      prepared->stage, raw, "twelve-bytes"),
              ErrorIs(".vorn-infra must not exist in the repository"));
}

}  // namespace
}  // namespace vorn::cicd
