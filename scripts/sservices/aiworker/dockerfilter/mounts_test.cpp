/*
 * Checks which worker-volume records a bind or a mount entry turns into, and which refusal it
 * gets. Every config starts from Sandbox(), and Vol() builds the expected records, so a row reads
 * as volume, sub-path, target and read-only. Lists are compared whole and in order, so an overlay
 * that moves before its parent fails even when the set of records is unchanged. The last test pins
 * the JSON text of single records.
 */
#include "scripts/sservices/aiworker/dockerfilter/mounts.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;

// The host tree maps to three volumes and the deepest match wins: /c is vc, /c/.vorn/modules is vm
// and /c/.vorn/modules/web is vw. So /c/.vorn/modules/web/src is sub-path src of vw, not a longer
// sub-path of vc. Each call returns a fresh Config, which a test may change freely.
Config Sandbox() {
  return Config{.WritableModules = {"web"},
                .ModuleVolumes = {{"web", "vw"}},
                .ProtectGit = true,
                .Checkout = "/c",
                .CheckoutVolume = "vc",
                .Modules = "/c/.vorn/modules",
                .ModulesVolume = "vm"};
}

// The sub-path comes before the target here, unlike the field order of VolumeMount. All three
// texts are strings, so a swapped pair still compiles.
MountRecord Vol(std::string source, std::string subpath, std::string target, bool ro) {
  return VolumeMount{.Source = std::move(source),
                     .Target = std::move(target),
                     .ReadOnly = ro,
                     .Subpath = std::move(subpath)};
}

TEST(Within, WholeElements) {
  EXPECT_EQ(within("/c", "/c"), ".");
  EXPECT_EQ(within("/c", "/c/a/b"), "a/b");
  // The base "/" already ends in a separator, so appending another before comparing would miss
  // this path.
  EXPECT_EQ(within("/", "/a"), "a");
  // A bare prefix test would accept /cd; the match has to end at an element boundary.
  EXPECT_EQ(within("/c", "/cd"), std::nullopt);
  EXPECT_EQ(within("/c/a", "/c"), std::nullopt);
}

struct BindCase {
  std::string entry;
  std::vector<MountRecord> want;
};

TEST(Bind, TranslatesCheckoutAndModulePaths) {
  // Parents precede what is mounted inside them. For /c:/src that is the checkout, its .git
  // read-only, the module cache read-only, web writable again on top of it, and last web's own
  // .git read-only. /c/app contains neither .git nor the cache, so one record is enough. A source
  // in a Git directory comes out read-only without asking for it, as
  // /c/.vorn/modules/web/.git/hooks shows. "rw,ro" yields read-only, and the empty option in ",rw"
  // is accepted.
  const std::vector<BindCase> cases = {
      {"/c:/src",
       {Vol("vc", "", "/src", false), Vol("vc", ".git", "/src/.git", true),
        Vol("vm", "", "/src/.vorn/modules", true), Vol("vw", "", "/src/.vorn/modules/web", false),
        Vol("vw", ".git", "/src/.vorn/modules/web/.git", true)}},
      {"/c/app:/app:ro", {Vol("vc", "app", "/app", true)}},
      {"/c/.git:/g", {Vol("vc", ".git", "/g", true)}},
      {"/c/.vorn/modules/web/src:/w", {Vol("vw", "src", "/w", false)}},
      {"/c/.vorn/modules/web/.git/hooks:/h", {Vol("vw", ".git/hooks", "/h", true)}},
      {"/c/.vorn/modules/web:/m",
       {Vol("vw", "", "/m", false), Vol("vw", ".git", "/m/.git", true)}},
      {"/c/.vorn/modules/other:/o", {Vol("vm", "other", "/o", true)}},
      {"/c/.vorn/modules:/mods",
       {Vol("vm", "", "/mods", true), Vol("vw", "", "/mods/web", false),
        Vol("vw", ".git", "/mods/web/.git", true)}},
      {"/c/src:/src:rw,ro", {Vol("vc", "src", "/src", true)}},
      {"/c/src:/src:,rw", {Vol("vc", "src", "/src", false)}},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.entry);
    // The call is qualified because a std::string argument also brings std::bind into the lookup,
    // and its forwarding template would fit better.
    EXPECT_THAT(dockerfilter::bind(Sandbox(), c.entry), HasValue(ElementsAreArray(c.want)));
  }
}

TEST(Bind, ReadOnlySandboxMakesEveryRecordReadOnly) {
  Config config = Sandbox();
  // The entry has no "ro", so the setting alone does this. It also reaches the two records that
  // are writable in the plain sandbox, the checkout and web.
  config.ReadOnly = true;
  EXPECT_THAT(dockerfilter::bind(config, "/c:/src"),
              HasValue(ElementsAre(Vol("vc", "", "/src", true),
                                   Vol("vc", ".git", "/src/.git", true),
                                   Vol("vm", "", "/src/.vorn/modules", true),
                                   Vol("vw", "", "/src/.vorn/modules/web", true),
                                   Vol("vw", ".git", "/src/.vorn/modules/web/.git", true))));
}

TEST(Bind, WithoutProtectGitTheCheckoutGitIsNotOverlaid) {
  Config config = Sandbox();
  config.ProtectGit = false;
  // Without an editable module the web layers disappear as well, which leaves the cache overlay as
  // the one that depends on neither setting.
  config.WritableModules.clear();
  EXPECT_THAT(dockerfilter::bind(config, "/c:/src"),
              HasValue(ElementsAre(Vol("vc", "", "/src", false),
                                   Vol("vm", "", "/src/.vorn/modules", true))));
}

TEST(Bind, Refusals) {
  // web is still listed as editable but has no volume. Sources that contain the module (/c,
  // /c/.vorn/modules) or lie in it (/c/.vorn/modules/web/x) are then refused.
  Config no_volume = Sandbox();
  no_volume.ModuleVolumes.clear();
  // /c/../etc is refused as written instead of being resolved to /etc first. An entry with four
  // parts, "/c:/a:ro:x", fails on its shape, not on the option "x".
  const struct {
    Config config;
    std::string entry;
    std::string message;
  } cases[] = {
      {Sandbox(), "/etc:/etc", "vorn sandbox: mount source \"/etc\" is outside the checkout /c"},
      {Sandbox(), "/c/../etc:/x", "vorn sandbox: mount source \"/c/../etc\" must be a clean absolute path"},
      {Sandbox(), "c:/x", "vorn sandbox: mount source \"c\" must be a clean absolute path"},
      {Sandbox(), "/c:/", "vorn sandbox: mount target \"/\" must be a clean absolute path"},
      {Sandbox(), "/c:x", "vorn sandbox: mount target \"x\" must be a clean absolute path"},
      {Sandbox(), "/c:/x/", "vorn sandbox: mount target \"/x/\" must be a clean absolute path"},
      {Sandbox(), "/c:/src:z", "vorn sandbox: bind option \"z\" is not allowed"},
      {Sandbox(), "/c", "vorn sandbox: bind \"/c\" must be source:target[:ro|rw]"},
      {Sandbox(), "/c:/a:ro:x", "vorn sandbox: bind \"/c:/a:ro:x\" must be source:target[:ro|rw]"},
      {no_volume, "/c:/src", "vorn sandbox: editable module has no isolated volume"},
      {no_volume, "/c/.vorn/modules:/m", "vorn sandbox: editable module has no isolated volume"},
      {no_volume, "/c/.vorn/modules/web/x:/m", "vorn sandbox: editable module has no isolated volume"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_THAT(dockerfilter::bind(c.config, c.entry), ErrorIs(c.message));
  }
  // Outside the editable modules, a missing volume does not matter.
  EXPECT_THAT(dockerfilter::bind(no_volume, "/c/app:/app"), HasValue(ElementsAre(Vol("vc", "app", "/app", false))));
}

TEST(Mounts, BindAndTmpfs) {
  EXPECT_THAT(mounts(Sandbox(), ""), HasValue(ElementsAre()));
  // A JSON null counts as an empty list, while an object in its place is invalid, as the refusals
  // below show.
  EXPECT_THAT(mounts(Sandbox(), "null"), HasValue(ElementsAre()));
  // Consistency and an empty BindOptions are accepted and leave no trace in the record. A Mode
  // that is not a number becomes 0 and a null ReadOnly becomes false, while 448, octal 0700, is
  // kept.
  EXPECT_THAT(
      mounts(Sandbox(),
             R"([{"Type":"bind","Source":"/c/app","Target":"/app","ReadOnly":true,"Consistency":"cached","BindOptions":{}},)"
             R"( {"Type":"tmpfs","Target":"/tmp/x","TmpfsOptions":{"SizeBytes":1048576,"Mode":"x"}},)"
             R"( {"Type":"tmpfs","Target":"/tmp/y","ReadOnly":null,"TmpfsOptions":{"Mode":448}}])"),
      HasValue(ElementsAre(Vol("vc", "app", "/app", true),
                           MountRecord(TmpfsMount{.Target = "/tmp/x", .SizeBytes = 1048576}),
                           MountRecord(TmpfsMount{.Target = "/tmp/y", .Mode = 448}))));
}

TEST(Mounts, Refusals) {
  // ReadOnly is stricter than Mode: the text "yes" refuses the mount. BindOptions with a member in
  // it is refused where {} passes, and so is TmpfsOptions on a bind. An entry without a Type is
  // reported with an empty type name, hence the two spaces in that message.
  const struct {
    std::string raw;
    std::string message;
  } cases[] = {
      {R"({"Type":"bind"})", "vorn sandbox: invalid Mounts"},
      {R"([1])", "vorn sandbox: invalid Mounts"},
      {R"([{"Type":"bind","Source":"/c","Target":"/s","ReadOnly":"yes"}])", "vorn sandbox: invalid mount"},
      {R"([{"Type":"volume","Source":"vc","Target":"/s"}])",
       "vorn sandbox: volume mounts are not allowed; mount directories of the checkout"},
      {R"([{"Source":"/c","Target":"/s"}])",
       "vorn sandbox:  mounts are not allowed; mount directories of the checkout"},
      {R"([{"Type":"bind","Source":"/c","Target":"/s","BindOptions":{"Propagation":"rshared"}}])",
       "vorn sandbox: mount option BindOptions is not allowed"},
      {R"([{"Type":"bind","Source":"/c","Target":"/s","TmpfsOptions":{"SizeBytes":1}}])",
       "vorn sandbox: mount option TmpfsOptions is not allowed"},
      {R"([{"Type":"tmpfs","Target":"/"}])", "vorn sandbox: mount target \"/\" must be a clean absolute path"},
      {R"([{"Type":"bind","Source":"/etc","Target":"/s"}])",
       "vorn sandbox: mount source \"/etc\" is outside the checkout /c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_THAT(mounts(Sandbox(), c.raw), ErrorIs(c.message));
  }
}

// Text is compared, not parsed values, so the order of the members counts too.
TEST(MountRecords, EngineFormat) {
  EXPECT_EQ(json::WriteCompact(ToJson(Vol("vc", "", "/src", false))),
            R"({"Type":"volume","Source":"vc","Target":"/src","ReadOnly":false,"VolumeOptions":{"NoCopy":true}})");
  EXPECT_EQ(json::WriteCompact(ToJson(Vol("vc", ".git", "/g", true))),
            R"({"Type":"volume","Source":"vc","Target":"/g","ReadOnly":true,"VolumeOptions":{"NoCopy":true,"Subpath":".git"}})");
  EXPECT_EQ(json::WriteCompact(ToJson(TmpfsMount{.Target = "/t"})),
            R"({"Type":"tmpfs","Target":"/t","ReadOnly":false,"TmpfsOptions":{"SizeBytes":0,"Mode":0}})");
}

}  // namespace
}  // namespace vorn::dockerfilter
