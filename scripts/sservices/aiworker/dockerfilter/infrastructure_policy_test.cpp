/*
 * Exercises the gateway profile from refusal texts down to the exact bytes of the container-create
 * body. Three builder functions give valid profiles and two give valid executions; a test copies
 * one, changes a single thing and checks the outcome, so a refusal can be put down to that change.
 * Most tests are tables run in a loop, where an empty expected text stands for success and the
 * case's name is added to the failure output. Requests mostly pass through Encode to become JSON,
 * while hand-written JSON covers malformed input and the key names themselves. Rules that are
 * reported in a fixed order need a base profile that passes every earlier rule, which is why some
 * cases start from one builder and not another.
 */
#include "scripts/sservices/aiworker/dockerfilter/infrastructure_policy.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::dockerfilter {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::ExpectGolden;
using ::vorn::testing::IsOk;

// This reference carries both a tag and a digest and kOtherImage a digest alone, so the two
// approved images cover both pinned forms. Tests that need an unapproved image must differ from
// both while keeping 64 lower-case digits, or they would break the digest rule instead.
const std::string kImage =
    "registry.example/shop/runtime:1.4@sha256:"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kOtherImage =
    "registry.example/shop/tools@sha256:"
    "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
const std::string kSnapshot = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kContainer = "aabbccddeeff00112233445566778899aabbccddeeff00112233445566778899";
// The first 12 hexadecimal digits, with the hyphen skipped, are 0123456789ab. The stage in
// TenantExecution must repeat them after its "p"; change one without the other and the execution
// stops counting as a tenant's.
const std::string kTenantProject = "01234567-89ab-4def-8123-456789abcdef";

// A recipe gateway: the three private execution paths, one read-only administrator mount and
// one fixed action.
InfrastructurePolicy RecipeProfile() {
  // Nearly every test starts from these values, and the golden bodies and container names are
  // derived from them, so an edit here reaches far beyond one case. The paths are chosen to lie
  // apart: the mount source is neither above nor below the execution, secret or snapshot root or
  // the gateway socket.
  InfrastructurePolicy policy;
  policy.ExecutionRoot = "/srv/vorn/executions";
  policy.SecretRoot = "/srv/vorn/secrets";
  policy.GatewaySocket = "/run/vorn-gateway/gateway.sock";
  policy.Project = "shop";
  policy.Target = "production";
  policy.Stages = {"prod"};
  policy.Images = {kImage, kOtherImage};
  policy.Network = "vorn-infra";
  policy.SnapshotRoot = "/srv/vorn/snapshots";
  policy.Mounts = {
      {.Source = "/srv/vorn/profiles/shop", .Target = "/etc/vorn/profile", .ReadOnly = true}};
  policy.Scripts = {"deploy.vorn", "ops/rotate.vorn"};
  policy.Actions = {
      {"backup", {.Image = kOtherImage, .Argv = {"/opt/tools/backup", "{run}"}, .User = "app"}}};
  return policy;
}

// A gateway without recipe executions: project scripts run straight from the snapshot.
InfrastructurePolicy PlainProfile() {
  // The three paths are cleared together because they stand or fall together: with the execution
  // root put back alone, Validate answers "invalid private execution path". Clearing them also
  // switches off the recipe-only mount rules, so cases on later mount rules can use this profile
  // to reach them.
  InfrastructurePolicy policy = RecipeProfile();
  policy.ExecutionRoot.clear();
  policy.SecretRoot.clear();
  policy.GatewaySocket.clear();
  return policy;
}

// A group server that hosts tenant releases below /srv/t.
InfrastructurePolicy TenantProfile() {
  InfrastructurePolicy policy = RecipeProfile();
  // The root must be set along with the registries, since a registry list without a tenant root is
  // refused as "invalid tenant registry". "/srv/t" is a sibling of "/srv/vorn", so it overlaps
  // none of the inherited roots or mounts.
  policy.TenantRoot = "/srv/t";
  policy.TenantRegistries = {"registry.example/tenants/"};
  return policy;
}

InfrastructureExecution OrdinaryExecution() {
  // Project and Exposes stay empty on purpose: an ordinary execution that sets either one is
  // refused.
  return {.Run = "op1",
          .Stage = "prod",
          .Image = kImage,
          .Script = "deploy.vorn",
          .Snapshot = kSnapshot};
}

InfrastructureExecution TenantExecution() {
  // Neither the stage nor the script is listed in TenantProfile, whose lists hold "prod",
  // "deploy.vorn" and "ops/rotate.vorn". The execution passes because a tenant stage is tied to
  // the project's digits and a tenant script only has to have the right form. The image, by
  // contrast, must be one of the approved ones. One exposure leaves Bind empty and the other uses
  // "local", so both accepted values reach the golden body.
  return {
      .Run = "web-7",
      .Stage = "p0123456789ab.web",
      .Image = kImage,
      .Script = "tenant/deploy.vorn",
      .Snapshot = kSnapshot,
      .Project = kTenantProject,
      .Exposes = {{"web-api", {.HostPort = 8080}}, {"admin", {.HostPort = 9000, .Bind = "local"}}}};
}

std::string Encode(const InfrastructureExecution& execution) {
  // Empty Project and Exposes are left out of the JSON, so an ordinary execution is sent without
  // those keys rather than with empty values.
  return json::WriteCompact(InfrastructureExecutionJson().Write(execution));
}

// The result is the profile's refusal: status 403, code kPermissionDenied and exactly
// "vorn sandbox: " + text.
template <class T>
void ExpectRefusal(const Expected<T>& result, const std::string& text) {
  // A fatal assertion in a helper returns from the helper only, not from the calling test. That is
  // enough here: it keeps error() from being read on a result that holds a value, and a table loop
  // goes on to its next case.
  ASSERT_FALSE(result.has_value()) << "want refusal \"" << text << "\"";
  EXPECT_EQ(result.error().message(), "vorn sandbox: " + text);
  EXPECT_EQ(result.error().code(), ErrorCode::kPermissionDenied);
  // The refusal is checked at two levels, the general error with its code and the dockerfilter
  // error inside it with its HTTP status, because callers may read either. The word "template" is
  // required since the type of result depends on T.
  const Error* detail = result.error().template As<Error>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Status, 403);
  EXPECT_EQ(detail->Message, "vorn sandbox: " + text);
}

// Either success (want empty) or the refusal `want`.
template <class T>
void ExpectOutcome(const Expected<T>& result, const std::string& want) {
  // An empty text can stand for success because each refusal of the profile has a text after its
  // prefix. A case that forgets its text therefore expects success and fails loudly if the profile
  // refuses.
  if (want.empty()) {
    EXPECT_THAT(result, IsOk());
  } else {
    ExpectRefusal(result, want);
  }
}

// The base is a function and not a stored profile, so each case gets a fresh copy and its change
// cannot leak into the next one.
struct ProfileCase {
  std::string name;
  std::function<InfrastructurePolicy()> base;
  std::function<void(InfrastructurePolicy&)> change;
  std::string want;  // the refusal text; empty: the profile is valid
};

void RunProfileCases(const std::vector<ProfileCase>& cases) {
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.name);
    InfrastructurePolicy policy = c.base();
    c.change(policy);
    ExpectOutcome(policy.Validate(), c.want);
  }
}

TEST(InfrastructurePolicyValidate, BaseProfilesAreValid) {
  // The other tests lean on this one: if a base profile were refused by itself, the refusals
  // expected elsewhere would no longer show the effect of their single change. When many cases
  // fail at once, look here first.
  EXPECT_THAT(RecipeProfile().Validate(), IsOk());
  EXPECT_THAT(PlainProfile().Validate(), IsOk());
  EXPECT_THAT(TenantProfile().Validate(), IsOk());
}

TEST(InfrastructurePolicyValidate, IdentityRegistriesAndTenantRoot) {
  // Overlap is tested in both directions and by whole path elements. With the tenant root
  // "/srv/t", a snapshot root of "/srv/t/snap" lies below it and is refused, while "/srv/t2"
  // shares only the leading characters and passes. "/srv/vorn/profiles" as tenant root is refused
  // from the other side, because it contains the mount source "/srv/vorn/profiles/shop". For
  // registries, "ab/" passes, while "a/" is too short and "ab" lacks the final slash.
  const std::vector<ProfileCase> cases = {
      {"bridge network", RecipeProfile, [](auto& p) { p.Network = "bridge"; },
       "invalid infrastructure profile"},
      {"host network", RecipeProfile, [](auto& p) { p.Network = "host"; },
       "invalid infrastructure profile"},
      {"none network", RecipeProfile, [](auto& p) { p.Network = "none"; },
       "invalid infrastructure profile"},
      {"network not an identifier", RecipeProfile, [](auto& p) { p.Network = "-net"; },
       "invalid infrastructure profile"},
      {"project not an identifier", RecipeProfile, [](auto& p) { p.Project = "shop/a"; },
       "invalid infrastructure profile"},
      {"empty target", RecipeProfile, [](auto& p) { p.Target.clear(); },
       "invalid infrastructure profile"},
      {"target of 129 characters", RecipeProfile, [](auto& p) { p.Target = std::string(129, 'a'); },
       "invalid infrastructure profile"},
      {"no scripts without a tenant root", RecipeProfile, [](auto& p) { p.Scripts.clear(); },
       "invalid infrastructure profile"},
      {"no stages without a tenant root", RecipeProfile, [](auto& p) { p.Stages.clear(); },
       "invalid infrastructure profile"},
      {"no stages or scripts with a tenant root", TenantProfile,
       [](auto& p) {
         // Both lists may be empty only because a tenant root is set: such a server can run tenant
         // executions, which do not consult these lists. The two cases above show each empty list
         // refused without that root.
         p.Stages.clear();
         p.Scripts.clear();
       },
       ""},
      {"no images", RecipeProfile, [](auto& p) { p.Images.clear(); },
       "invalid infrastructure profile"},
      {"registry ab/", TenantProfile, [](auto& p) { p.TenantRegistries = {"ab/"}; }, ""},
      {"registry a/", TenantProfile, [](auto& p) { p.TenantRegistries = {"a/"}; },
       "invalid tenant registry"},
      {"registry ab", TenantProfile, [](auto& p) { p.TenantRegistries = {"ab"}; },
       "invalid tenant registry"},
      {"registry with @", TenantProfile, [](auto& p) { p.TenantRegistries = {"reg@x/"}; },
       "invalid tenant registry"},
      {"registry with a tab", TenantProfile, [](auto& p) { p.TenantRegistries = {"reg\tx/"}; },
       "invalid tenant registry"},
      {"registry without a tenant root", RecipeProfile,
       [](auto& p) { p.TenantRegistries = {"registry.example/"}; }, "invalid tenant registry"},
      {"relative tenant root", TenantProfile, [](auto& p) { p.TenantRoot = "srv/t"; },
       "invalid tenant root"},
      {"tenant root /", TenantProfile, [](auto& p) { p.TenantRoot = "/"; }, "invalid tenant root"},
      {"tenant root with a trailing slash", TenantProfile,
       [](auto& p) { p.TenantRoot = "/srv/t/"; }, "invalid tenant root"},
      {"snapshot root below the tenant root", TenantProfile,
       [](auto& p) { p.SnapshotRoot = "/srv/t/snap"; },
       "tenant root overlaps private runtime resources"},
      {"snapshot root beside the tenant root", TenantProfile,
       [](auto& p) { p.SnapshotRoot = "/srv/t2"; }, ""},
      {"tenant root below the execution root", TenantProfile,
       [](auto& p) { p.TenantRoot = "/srv/vorn/executions/t"; },
       "tenant root overlaps private runtime resources"},
      {"tenant root is the certificate root", TenantProfile,
       [](auto& p) { p.CertificateRoot = "/srv/t"; },
       "tenant root overlaps private runtime resources"},
      {"tenant root below /dev", TenantProfile, [](auto& p) { p.TenantRoot = "/dev/tenants"; },
       "tenant root overlaps private runtime resources"},
      {"tenant root above an administrator mount", TenantProfile,
       [](auto& p) { p.TenantRoot = "/srv/vorn/profiles"; },
       "tenant root overlaps an administrator mount"},
  };
  RunProfileCases(cases);
}

TEST(InfrastructurePolicyValidate, PrivateRootsStagesAndImages) {
  // A mount is refused whether it lies inside a private path or contains one:
  // "/srv/vorn/executions/op1" is below the execution root, and "/run/vorn-gateway" is the
  // directory that holds the gateway socket. The secret root "/srv/vorn/../secrets" is absolute
  // yet refused, because cleaning would turn it into "/srv/secrets" and the profile must already
  // hold the clean form.
  const std::vector<ProfileCase> cases = {
      {"execution root alone", PlainProfile,
       [](auto& p) { p.ExecutionRoot = "/srv/vorn/executions"; }, "invalid private execution path"},
      {"gateway socket /", RecipeProfile, [](auto& p) { p.GatewaySocket = "/"; },
       "invalid private execution path"},
      {"unclean secret root", RecipeProfile, [](auto& p) { p.SecretRoot = "/srv/vorn/../secrets"; },
       "invalid private execution path"},
      {"mount below the execution root", RecipeProfile,
       [](auto& p) { p.Mounts[0].Source = "/srv/vorn/executions/op1"; },
       "recipe mount exposes another execution or a capability"},
      {"mount above the gateway socket", RecipeProfile,
       [](auto& p) { p.Mounts[0].Source = "/run/vorn-gateway"; },
       "recipe mount exposes another execution or a capability"},
      {"relative version root", RecipeProfile, [](auto& p) { p.VersionRoot = "versions"; },
       "invalid version root"},
      {"version root set", RecipeProfile, [](auto& p) { p.VersionRoot = "/srv/vorn/versions"; },
       ""},
      {"no snapshot root", RecipeProfile, [](auto& p) { p.SnapshotRoot.clear(); },
       "invalid snapshot root"},
      {"snapshot root /", RecipeProfile, [](auto& p) { p.SnapshotRoot = "/"; },
       "invalid snapshot root"},
      {"snapshot root with a line feed", RecipeProfile,
       [](auto& p) { p.SnapshotRoot = "/srv/snap\nshots"; }, "invalid snapshot root"},
      {"stage not an identifier", RecipeProfile, [](auto& p) { p.Stages.push_back("prod eu"); },
       "invalid stage"},
      {"tag-only image", RecipeProfile,
       [](auto& p) { p.Images.push_back("registry.example/shop/runtime:1.4"); },
       "infrastructure images require a digest"},
      {"upper-case digest", RecipeProfile,
       [](auto& p) {
         // These are the digits of kImage's digest in upper case, so letter case is the only thing
         // that can make the reference fail.
         p.Images.push_back(
             "shop@sha256:9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");
       },
       "infrastructure images require a digest"},
      {"the first broken rule is reported", RecipeProfile,
       [](auto& p) {
         // Two rules are broken at once. Stages are checked before images, so the stage's refusal
         // must come out; swapping those checks in Validate would change the text an administrator
         // sees.
         p.Stages.push_back("-bad");
         p.Images.push_back("untagged");
       },
       "invalid stage"},
  };
  RunProfileCases(cases);
}

TEST(InfrastructurePolicyValidate, AdministratorMountsAndScripts) {
  const auto add_mount = [](std::string source, std::string target, bool read_only) {
    // The returned function runs long after add_mount has ended, so it must hold its own copies of
    // source and target; capturing by reference would leave it with dead parameters. The new mount
    // is appended behind the base profile's own, which is what lets a case clash with the earlier
    // target "/etc/vorn/profile".
    return [=](InfrastructurePolicy& p) {
      p.Mounts.push_back({.Source = source, .Target = target, .ReadOnly = read_only});
    };
  };
  // The base profile decides which rule a case reaches. A source of "/run" contains the gateway
  // socket, so with RecipeProfile it would already be refused as a recipe mount; PlainProfile lets
  // it get to the Engine socket rule. The target "/work" is reserved only while an execution root
  // is set, whereas "/tmp" and "/run/vorn" are reserved in PlainProfile too, both for targets
  // below them and for targets above them, such as "/run".
  const std::vector<ProfileCase> cases = {
      {"relative source", RecipeProfile, add_mount("srv/data", "/data", true),
       "invalid infrastructure mount"},
      {"target /", RecipeProfile, add_mount("/srv/data", "/", true),
       "invalid infrastructure mount"},
      {"source with a backslash", RecipeProfile, add_mount("/srv/da\\ta", "/data", true),
       "invalid infrastructure mount"},
      {"source of the Engine socket", RecipeProfile,
       add_mount("/var/run/docker.sock", "/var/run/docker.sock", true),
       "unsafe infrastructure source"},
      {"source below /proc", RecipeProfile, add_mount("/proc/1", "/host-proc", true),
       "unsafe infrastructure source"},
      {"source above /run/docker.sock", PlainProfile, add_mount("/run", "/host-run", true),
       "unsafe infrastructure source"},
      {"/work target with an execution root", RecipeProfile, add_mount("/srv/data", "/work", true),
       "overlapping infrastructure mounts"},
      {"/work target without an execution root", PlainProfile,
       add_mount("/srv/data", "/work", true), ""},
      {"target below /tmp", PlainProfile, add_mount("/srv/data", "/tmp/cache", true),
       "overlapping infrastructure mounts"},
      {"target above /run/vorn", PlainProfile, add_mount("/srv/data", "/run", true),
       "overlapping infrastructure mounts"},
      {"target below an earlier target", PlainProfile,
       add_mount("/srv/data", "/etc/vorn/profile/extra", true),
       "overlapping infrastructure mounts"},
      {"writable mount below the snapshot root", PlainProfile,
       add_mount("/srv/vorn/snapshots/cache", "/cache", false),
       "writable mount overlaps immutable snapshots"},
      {"two read-only mounts of one source", PlainProfile,
       add_mount("/srv/vorn/profiles/shop", "/etc/other", true), ""},
      {"writable mount beside a read-only one below it", PlainProfile,
       [](auto& p) {
         // The writable source "/srv/data" contains the read-only source "/srv/data/ro", so a
         // write through "/data" could alter what "/ro" shows as read-only. Their targets are
         // unrelated, which leaves the sources as the only clash. Two read-only mounts may share a
         // source, as the case above shows, since neither can change it.
         p.Mounts.push_back({.Source = "/srv/data", .Target = "/data", .ReadOnly = false});
         p.Mounts.push_back({.Source = "/srv/data/ro", .Target = "/ro", .ReadOnly = true});
       },
       "writable mount overlaps another bind source"},
      {"writable mount of its own", PlainProfile, add_mount("/srv/data", "/data", false), ""},
      {"script ./x.vorn", RecipeProfile, [](auto& p) { p.Scripts = {"./x.vorn"}; },
       "invalid snapshot script"},
      {"script /x.vorn", RecipeProfile, [](auto& p) { p.Scripts = {"/x.vorn"}; },
       "invalid snapshot script"},
      {"script ../x.vorn", RecipeProfile, [](auto& p) { p.Scripts = {"../x.vorn"}; },
       "invalid snapshot script"},
      {"script x.sh", RecipeProfile, [](auto& p) { p.Scripts = {"x.sh"}; },
       "invalid snapshot script"},
      {"script ops//x.vorn", RecipeProfile, [](auto& p) { p.Scripts = {"ops//x.vorn"}; },
       "invalid snapshot script"},
      {"script -x.vorn", RecipeProfile, [](auto& p) { p.Scripts = {"-x.vorn"}; }, ""},
      {"certificate root /", RecipeProfile, [](auto& p) { p.CertificateRoot = "/"; },
       "invalid certificate root"},
      {"certificate root set", RecipeProfile,
       [](auto& p) { p.CertificateRoot = "/etc/letsencrypt"; }, ""},
  };
  RunProfileCases(cases);
}

TEST(InfrastructurePolicyValidate, FixedActions) {
  const auto change_action = [](std::function<void(InfrastructureAction&)> change) {
    // Using at() makes a base profile without the "backup" action throw, where operator[] would
    // quietly insert an empty action and the case would then test that one instead.
    return [=](InfrastructurePolicy& p) { change(p.Actions.at("backup")); };
  };
  // The rules for one action also run in a fixed order: environment, then name, command and user,
  // then the choice of service or image, mounts, approved image, command name and last the
  // arguments. Each case keeps everything before its own rule valid. The command is judged by the
  // last element of its path, so "/usr/bin/env", "bash", "/bin/sh/" and "/opt/tools/nsenter" are
  // all refused wherever the program lies.
  const std::vector<ProfileCase> cases = {
      {"environment name with a hyphen", RecipeProfile, change_action([](auto& a) {
         a.Env = {{"BACKUP-DIR", "/x"}};
       }),
       "invalid fixed action environment"},
      {"environment value with NUL", RecipeProfile, change_action([](auto& a) {
         // The explicit length keeps the text after the NUL. Built from the literal alone, the
         // string would end at "a", a valid value, and the case would test nothing.
         a.Env = {{"BACKUP_DIR", std::string("a\0b", 3)}};
       }),
       "invalid fixed action environment"},
      {"environment entries accepted", RecipeProfile, change_action([](auto& a) {
         // The accepted side of the rule: a name may begin with an underscore and hold digits
         // after it, and a value may be empty.
         a.Env = {{"_X1", ""}, {"BACKUP_DIR", "/x"}};
       }),
       ""},
      {"action name not an identifier", RecipeProfile,
       [](auto& p) { p.Actions["-restore"] = p.Actions.at("backup"); }, "invalid service action"},
      {"empty argv", RecipeProfile, change_action([](auto& a) { a.Argv.clear(); }),
       "invalid service action"},
      {"empty command", RecipeProfile, change_action([](auto& a) {
         // Only the first element, the command, must not be empty; the case below with an empty
         // second element is accepted, since programs can take an empty argument.
         a.Argv = {"", "x"};
       }),
       "invalid service action"},
      {"empty user", RecipeProfile, change_action([](auto& a) { a.User.clear(); }),
       "invalid service action"},
      {"empty later argument", RecipeProfile, change_action([](auto& a) {
         a.Argv = {"/opt/tools/backup", ""};
       }),
       ""},
      {"service and image", RecipeProfile, change_action([](auto& a) { a.ServiceID = kContainer; }),
       "action needs exactly one fixed service or image"},
      {"neither service nor image", RecipeProfile, change_action([](auto& a) { a.Image.clear(); }),
       "action needs exactly one fixed service or image"},
      {"short service ID", RecipeProfile, change_action([](auto& a) {
         // The image has to go first, because an action with both a service and an image is
         // refused by the "exactly one" rule before the length of the ID is looked at. Twelve
         // digits is the short form Docker prints in its listings.
         a.Image.clear();
         a.ServiceID = kContainer.substr(0, 12);
       }),
       "service must use a full container ID"},
      {"full service ID", RecipeProfile, change_action([](auto& a) {
         a.Image.clear();
         a.ServiceID = kContainer;
       }),
       ""},
      {"relative action mount", RecipeProfile,
       change_action([](auto& a) { a.Mounts = {{.Source = "backups", .Target = "/backups"}}; }),
       "invalid fixed action mount"},
      {"action mount of the snapshots", RecipeProfile, change_action([](auto& a) {
         // Being read-only does not help here: reading the snapshots from a service action is
         // refused as well as writing them.
         a.Mounts = {{.Source = "/srv/vorn/snapshots", .Target = "/s", .ReadOnly = true}};
       }),
       "service action exposes private runtime resources"},
      {"action mount of the Engine socket", RecipeProfile, change_action([](auto& a) {
         a.Mounts = {{.Source = "/run/docker.sock", .Target = "/run/docker.sock"}};
       }),
       "service action exposes private runtime resources"},
      {"action mount of other data", RecipeProfile,
       change_action([](auto& a) { a.Mounts = {{.Source = "/srv/backups", .Target = "/b"}}; }), ""},
      {"unapproved image", RecipeProfile,
       change_action([](auto& a) { a.Image = kImage.substr(0, kImage.size() - 1) + "9"; }),
       "unapproved service image"},
      {"command /usr/bin/env", RecipeProfile, change_action([](auto& a) {
         a.Argv = {"/usr/bin/env", "backup"};
       }),
       "shell and privilege dispatchers are not service actions"},
      {"command bash", RecipeProfile, change_action([](auto& a) {
         a.Argv = {"bash", "-c", "x"};
       }),
       "shell and privilege dispatchers are not service actions"},
      {"command /bin/sh/", RecipeProfile, change_action([](auto& a) { a.Argv = {"/bin/sh/"}; }),
       "shell and privilege dispatchers are not service actions"},
      {"command /opt/tools/nsenter", RecipeProfile,
       change_action([](auto& a) { a.Argv = {"/opt/tools/nsenter"}; }),
       "shell and privilege dispatchers are not service actions"},
      {"command of slashes only", RecipeProfile, change_action([](auto& a) { a.Argv = {"//"}; }),
       ""},
      {"argument with NUL", RecipeProfile, change_action([](auto& a) {
         a.Argv = {"/opt/tools/backup", std::string("a\0", 2)};
       }),
       "invalid action argv"},
      {"actions are checked in name order", RecipeProfile,
       [](auto& p) {
         // The map orders actions by name, so "aa" is checked before "backup" and "zz" although it
         // is inserted last. "aa" has no user and gives "invalid service action"; had "zz" come
         // first, its command "sh" would have given the text about shells.
         p.Actions["zz"] = {.Image = kImage, .Argv = {"sh"}, .User = "app"};
         p.Actions["aa"] = {.Image = kImage, .Argv = {"/opt/x"}, .User = ""};
       },
       "invalid service action"},
  };
  RunProfileCases(cases);
}

TEST(InfrastructurePolicyChecks, PathsImagesAndScripts) {
  struct Case {
    std::function<bool(std::string_view)> check;
    std::string input;
    bool want;
  };
  // The pairs mark where each check stops. A leading hyphen is refused only at the start of the
  // whole script path, so "-x.vorn" fails and "x/-y.vorn" passes. A colon in the repository part
  // is no obstacle, as in "registry:5000/shop:1.0", but a second "@" after the digest is. The NUL
  // case gives its length of 6, without which the input would shrink to the valid path "/srv".
  const Case cases[] = {
      {cleanAbsolute, "/", true},
      {cleanAbsolute, "/srv/vorn", true},
      {cleanAbsolute, "", false},
      {cleanAbsolute, "srv", false},
      {cleanAbsolute, "/srv/", false},
      {cleanAbsolute, "//srv", false},
      {cleanAbsolute, "/srv/./x", false},
      {cleanAbsolute, "/srv/../x", false},
      {cleanAbsolute, std::string("/srv\0x", 6), false},
      {cleanAbsolute, "/srv\rx", false},
      {pinnedImage, "shop@sha256:" + std::string(64, 'a'), true},
      {pinnedImage, "registry:5000/shop:1.0@sha256:" + std::string(64, '0'), true},
      {pinnedImage, "@sha256:" + std::string(64, 'a'), false},
      {pinnedImage, "sh op@sha256:" + std::string(64, 'a'), false},
      {pinnedImage, "shop@sha256:" + std::string(63, 'a'), false},
      {pinnedImage, "shop@sha512:" + std::string(64, 'a'), false},
      {pinnedImage, "shop@sha256:" + std::string(64, 'a') + "@x", false},
      {pinnedImage, "shop:1.0", false},
      {validSnapshotScript, "deploy.vorn", true},
      {validSnapshotScript, "ops/x.vorn", true},
      {validSnapshotScript, ".vorn", true},
      {validSnapshotScript, "-x.vorn", false},
      {validSnapshotScript, "x/-y.vorn", true},
      {validSnapshotScript, "", false},
      {validSnapshotScript, "a\\b.vorn", false},
      {validSnapshotScript, "x.vorn/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.check(c.input), c.want);
  }
}

TEST(InfrastructurePolicyPrepare, GoldenCreateBodies) {
  struct Case {
    std::string golden;
    InfrastructurePolicy policy;
    std::string request;
    std::string name;
  };
  // The names are written out rather than computed, so a change to what is hashed cannot slip
  // through by changing both sides. For the first case the hashed text is "shop/production/op1".
  // Two requests are typed as JSON, which ties the test to the key names themselves; the tenant
  // one goes through Encode.
  const Case cases[] = {
      {"recipe_execution.json", RecipeProfile(),
       R"({"run":"op1","stage":"prod","image":")" + kImage +
           R"(","script":"deploy.vorn","snapshot":")" + kSnapshot + R"("})",
       "vorn-infra-6e201d50b1de99522d75c09b2677020c2e8a5fbc7ea7e7bfbf7248a2b34b1ef6"},
      {"plain_execution.json", PlainProfile(),
       R"({"run":"op2","stage":"prod","image":")" + kImage +
           R"(","script":"deploy.vorn","snapshot":")" + kSnapshot + R"("})",
       "vorn-infra-0ec89e74506fd1f134434eb2a8b7efea3ad8178cd1c54d3448d333ae36162810"},
      {"tenant_execution.json", TenantProfile(), Encode(TenantExecution()),
       "vorn-infra-7812f07e76ab373b5fcb885fffd5e7e428f6ee3f46c44ef6cb49018afe086d81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const Expected<PreparedExecution> prepared = c.policy.PrepareExecution(c.request);
    // This stops the whole test at the first refused request, because the lines below read the
    // prepared value and there would be none.
    ASSERT_THAT(prepared, IsOk());
    EXPECT_EQ(prepared->name, c.name);
    // The file holds the body byte for byte, without a final line feed.
    ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata", c.golden, prepared->body);
  }
}

TEST(InfrastructurePolicyPrepare, NameDependsOnProjectTargetAndRunOnly) {
  const InfrastructurePolicy policy = RecipeProfile();
  InfrastructureExecution other = OrdinaryExecution();
  // The script and the image change the body but not the name. Docker refuses a second container
  // of the same name, so a run that is sent again, even with other contents, meets the container
  // it already has.
  other.Script = "ops/rotate.vorn";
  other.Image = kOtherImage;
  const Expected<PreparedExecution> first = policy.PrepareExecution(Encode(OrdinaryExecution()));
  const Expected<PreparedExecution> again = RecipeProfile().PrepareExecution(Encode(other));
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(first->name, again->name);
  EXPECT_NE(first->body, again->body);

  // Changing the run alone must change the name, and so must changing the target alone further
  // down. Otherwise two runs, or two targets on one machine, would compete for one container name.
  InfrastructureExecution next_run = OrdinaryExecution();
  next_run.Run = "op2";
  const Expected<PreparedExecution> next = policy.PrepareExecution(Encode(next_run));
  ASSERT_THAT(next, IsOk());
  EXPECT_NE(next->name, first->name);

  InfrastructurePolicy other_target = RecipeProfile();
  other_target.Target = "staging";
  const Expected<PreparedExecution> staged =
      other_target.PrepareExecution(Encode(OrdinaryExecution()));
  ASSERT_THAT(staged, IsOk());
  EXPECT_NE(staged->name, first->name);
}

TEST(InfrastructurePolicyPrepare, RequestLimitsAndDecoding) {
  const std::string valid = Encode(OrdinaryExecution());
  const auto padded = [&](std::size_t size) {
    // The size must be at least that of the valid request: the subtraction is unsigned and would
    // wrap round to a huge count. The padding is trailing white space, which the decoder accepts,
    // so only the total length can cause a refusal.
    return valid + std::string(size - valid.size(), ' ');
  };
  struct Case {
    std::string name;
    std::string request;
    std::string want;
  };
  // The limit includes its last value: 1048576 bytes pass and 1048577 do not, and the length
  // counts padding too. An input with nothing to decode gives "EOF", while one that breaks off
  // inside the object gives "unexpected EOF". The texts follow Go's JSON decoder word for word, so
  // rewording one changes the interface. Decoding failures come out before the execution is
  // checked: the unknown-key request also lacks a stage and an image, yet the key is what gets
  // reported.
  const Case cases[] = {
      {"exactly 1 MiB", padded(1048576), ""},
      {"1 MiB and one byte", padded(1048577), "execution request too large"},
      {"trailing white space", valid + " \t\r\n", ""},
      {"a second object", valid + "\n" + valid, "trailing execution request"},
      {"trailing text", valid + " x", "trailing execution request"},
      {"unknown key", R"({"run":"op1","extra":1})",
       R"(invalid execution request: json: unknown field "extra")"},
      {"unknown key in an exposure", R"({"exposes":{"web":{"host_port":1,"tls":true}}})",
       R"(invalid execution request: json: unknown field "tls")"},
      {"empty request", "", "invalid execution request: EOF"},
      {"white space only", " \n", "invalid execution request: EOF"},
      {"request cut short", R"({"run":"op1",)", "invalid execution request: unexpected EOF"},
      {"malformed request", "{run}",
       "invalid execution request: invalid character 'r' looking for beginning of object key "
       "string"},
      {"wrong kind", R"({"run":1})",
       "invalid execution request: json: cannot unmarshal number into Go struct field "
       "InfrastructureExecution.run of type string"},
      {"not an object", "[]",
       "invalid execution request: json: cannot unmarshal array into Go value of type "
       "dockerfilter.InfrastructureExecution"},
  };
  const InfrastructurePolicy policy = RecipeProfile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(policy.PrepareExecution(c.request), c.want);
  }
}

TEST(InfrastructurePolicyPrepare, ExecutionChecks) {
  const auto ordinary = [](std::function<void(InfrastructureExecution&)> change) {
    InfrastructureExecution e = OrdinaryExecution();
    change(e);
    return e;
  };
  const auto tenant = [](std::function<void(InfrastructureExecution&)> change) {
    InfrastructureExecution e = TenantExecution();
    change(e);
    return e;
  };
  const auto exposures = [](int count) {
    std::map<std::string, TenantExposure> out;
    for (int i = 0; i < count; ++i) {
      // Starting at 100 gives every name three digits, and each index has its own name and port,
      // so the map holds exactly count entries. For 33 they run from "e100" to "e132" with ports
      // 10000 to 10032, all valid, which leaves the number of exposures as the only possible
      // reason for a refusal.
      out["e" + std::to_string(100 + i)] = {.HostPort = 10000 + i};
    }
    return out;
  };
  struct Case {
    std::string name;
    InfrastructurePolicy policy;
    InfrastructureExecution execution;
    std::string want;
  };
  InfrastructurePolicy dash_script = TenantProfile();
  // The profile itself may list this script, and Validate accepts it. A tenant execution is still
  // held to the stricter script form, so listing a script for ordinary runs does not open it to
  // tenants.
  dash_script.Scripts.push_back("-x.vorn");
  InfrastructurePolicy broken = RecipeProfile();
  broken.Network = "host";
  // Which text appears depends on whether the execution counts as a tenant's. The project
  // 11234567-89ab-... has the prefix 1123456789ab, which does not match the stage
  // p0123456789ab.web, so TenantDirectory is empty and the ordinary rules apply; they refuse it
  // with the infrastructure text, not the tenant text. Once an execution does count as a tenant's,
  // image, script, snapshot and number of exposures share one text, and the name, port and bind of
  // an exposure share another.
  const Case cases[] = {
      {"an invalid profile refuses first", broken, OrdinaryExecution(),
       "invalid infrastructure profile"},
      {"stage not in the profile", RecipeProfile(), ordinary([](auto& e) { e.Stage = "dev"; }),
       "execution exceeds infrastructure profile"},
      {"image not approved", RecipeProfile(),
       ordinary([](auto& e) { e.Image = "shop@sha256:" + std::string(64, 'e'); }),
       "execution exceeds infrastructure profile"},
      {"script not in the profile", RecipeProfile(),
       ordinary([](auto& e) { e.Script = "other.vorn"; }),
       "execution exceeds infrastructure profile"},
      {"run not an identifier", RecipeProfile(), ordinary([](auto& e) { e.Run = "../op1"; }),
       "execution exceeds infrastructure profile"},
      {"upper-case snapshot", RecipeProfile(),
       ordinary([](auto& e) { e.Snapshot = std::string(64, 'A'); }),
       "execution exceeds infrastructure profile"},
      {"project without a tenant root", RecipeProfile(),
       ordinary([](auto& e) { e.Project = kTenantProject; }),
       "execution exceeds infrastructure profile"},
      {"exposures of an ordinary execution", RecipeProfile(), ordinary([](auto& e) {
         e.Exposes = {{"web", {.HostPort = 80}}};
       }),
       "execution exceeds infrastructure profile"},
      {"tenant project of another prefix", TenantProfile(),
       tenant([](auto& e) { e.Project = "11234567-89ab-4def-8123-456789abcdef"; }),
       "execution exceeds infrastructure profile"},
      {"tenant stage outside the profile's stages", TenantProfile(), TenantExecution(), ""},
      {"tenant script -x.vorn", dash_script, tenant([](auto& e) { e.Script = "-x.vorn"; }),
       "execution exceeds tenant profile"},
      {"tenant image not approved", TenantProfile(), tenant([](auto& e) {
         // The name begins with the profile's tenant registry prefix and is pinned by digest, yet
         // it is refused: the prefixes do not widen the list of images an execution may run in.
         e.Image = "registry.example/tenants/web@sha256:" + std::string(64, 'e');
       }),
       "execution exceeds tenant profile"},
      {"tenant snapshot too short", TenantProfile(),
       tenant([](auto& e) { e.Snapshot = kSnapshot.substr(1); }),
       "execution exceeds tenant profile"},
      {"32 exposures", TenantProfile(), tenant([&](auto& e) { e.Exposes = exposures(32); }), ""},
      {"33 exposures", TenantProfile(), tenant([&](auto& e) { e.Exposes = exposures(33); }),
       "execution exceeds tenant profile"},
      {"port 0", TenantProfile(), tenant([](auto& e) { e.Exposes["web-api"].HostPort = 0; }),
       "invalid tenant exposure"},
      {"port 65535", TenantProfile(),
       tenant([](auto& e) { e.Exposes["web-api"].HostPort = 65535; }), ""},
      {"port 65536", TenantProfile(),
       tenant([](auto& e) { e.Exposes["web-api"].HostPort = 65536; }), "invalid tenant exposure"},
      {"bind lo", TenantProfile(), tenant([](auto& e) { e.Exposes["web-api"].Bind = "lo"; }),
       "invalid tenant exposure"},
      {"exposure name with upper case", TenantProfile(),
       tenant([](auto& e) { e.Exposes["Web"] = {.HostPort = 80}; }), "invalid tenant exposure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<PreparedExecution> prepared = c.policy.PrepareExecution(Encode(c.execution));
    ExpectOutcome(prepared, c.want);
  }
}

TEST(InfrastructurePolicyPrepare, TenantEnvironmentAndMounts) {
  InfrastructureExecution execution = TenantExecution();
  // The names are given out of order and mix a hyphen with an underscore. In byte order "-" comes
  // before "_", so the map yields "a", "b-c", "b_a".
  execution.Exposes = {{"b-c", {.HostPort = 2}}, {"a", {.HostPort = 1}}, {"b_a", {.HostPort = 3}}};
  const Expected<PreparedExecution> prepared = TenantProfile().PrepareExecution(Encode(execution));
  ASSERT_THAT(prepared, IsOk());
  const Expected<json::Value> body = json::Parse(prepared->body);
  ASSERT_THAT(body, IsOk());
  // Each exposure gives two variables, with its name in upper case and the hyphen turned into an
  // underscore: "b-c" with port 2 becomes VORN_EXPOSE_B_C_PORT=2. An empty Bind is written out as
  // 0.0.0.0. The comparison is on a list, so the order of the entries counts as well as their
  // content.
  const json::Value want_env = json::Value::FromList(std::vector<std::string>{
      "VORN_STAGE=p0123456789ab.web", "VORN_PROJECT=" + kTenantProject, "VORN_TENANT_DIR=/tenant",
      "VORN_EXPOSE_A_PORT=1", "VORN_EXPOSE_A_BIND=0.0.0.0", "VORN_EXPOSE_B_C_PORT=2",
      "VORN_EXPOSE_B_C_BIND=0.0.0.0", "VORN_EXPOSE_B_A_PORT=3", "VORN_EXPOSE_B_A_BIND=0.0.0.0"});
  ASSERT_NE(body->Find("Env"), nullptr);
  // Exposures go in the order of their names ("b-c" before "b_a"), not of the variables.
  EXPECT_EQ(*body->Find("Env"), want_env);
}

TEST(InfrastructurePolicyTenantDirectory, StageProjectAndRoot) {
  struct Case {
    std::string name;
    std::string tenant_root;
    std::string stage;
    std::string project;
    std::string want;
  };
  // The first case shows the parts: "p", the digits 0123456789ab, a dot and the group "web" give
  // the tenant root, the full project ID and "web" joined by slashes. The others each break one
  // part, down to a single digit (89ac for 89ab) or letter case. The result is then an empty
  // string and not an error, which is how PrepareExecution tells ordinary executions apart.
  const Case cases[] = {
      {"tenant execution", "/srv/t", "p0123456789ab.web", kTenantProject,
       "/srv/t/01234567-89ab-4def-8123-456789abcdef/web"},
      {"no tenant root", "", "p0123456789ab.web", kTenantProject, ""},
      {"prefix of another project", "/srv/t", "p0123456789ac.web", kTenantProject, ""},
      {"upper-case project", "/srv/t", "p0123456789ab.web", "01234567-89AB-4DEF-8123-456789ABCDEF",
       ""},
      {"project without hyphens", "/srv/t", "p0123456789ab.web", "0123456789ab4def8123456789abcdef",
       ""},
      {"ordinary stage", "/srv/t", "prod", kTenantProject, ""},
      {"group name beginning with a digit", "/srv/t", "p0123456789ab.9web", kTenantProject, ""},
      {"upper-case prefix", "/srv/t", "p0123456789AB.web", kTenantProject, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfrastructurePolicy policy = TenantProfile();
    policy.TenantRoot = c.tenant_root;
    // The remaining fields stay empty, which would make this an invalid request, but the directory
    // depends on the stage and the project alone.
    const InfrastructureExecution execution{.Stage = c.stage, .Project = c.project};
    EXPECT_EQ(policy.TenantDirectory(execution), c.want);
  }
}

TEST(InfrastructurePolicyMatch, InspectionOfTheRecordedContainer) {
  const auto inspection = [](std::string id, std::string image, std::string project,
                             std::string target) {
    // The reply carries members the check does not need, such as "State" and "Env", because the
    // Engine's real reply has many more; unlike an execution request, it is not read strictly. The
    // run label says "other" in every case, including the accepted one, so a match does not depend
    // on it.
    return R"({"Id":")" + id + R"(","State":{"Running":false},"Config":{"Image":")" + image +
           R"(","Env":[],"Labels":{"vorn.infrastructure":")" + project +
           R"(","vorn.infrastructure.target":")" + target +
           R"(","vorn.infrastructure.run":"other"}}})";
  };
  struct Case {
    std::string name;
    std::string container_id;
    std::string inspection;
    std::string want;
  };
  // The recorded ID is checked before the inspection is parsed: the 12-digit case passes text that
  // is not JSON and still gets the refusal about the ID. A reply that cannot be read, has a second
  // value after the first or holds labels of the wrong kind is an invalid inspection. One that
  // reads well but lacks its labels merely does not match.
  const Case cases[] = {
      {"the recorded container", kContainer, inspection(kContainer, kImage, "shop", "production"),
       ""},
      {"a 12-digit container ID", kContainer.substr(0, 12), "not JSON",
       "execution lacks a recorded full container ID"},
      {"an upper-case container ID", std::string(64, 'A'), "{}",
       "execution lacks a recorded full container ID"},
      {"malformed inspection", kContainer, "{", "invalid execution inspection"},
      {"two values", kContainer, "{} {}", "invalid execution inspection"},
      {"labels of the wrong kind", kContainer, R"({"Id":"x","Config":{"Labels":[]}})",
       "invalid execution inspection"},
      {"another container", kContainer,
       inspection(std::string(64, 'f'), kImage, "shop", "production"),
       "container does not match recorded infrastructure execution"},
      {"another project", kContainer, inspection(kContainer, kImage, "blog", "production"),
       "container does not match recorded infrastructure execution"},
      {"another target", kContainer, inspection(kContainer, kImage, "shop", "staging"),
       "container does not match recorded infrastructure execution"},
      {"an unapproved image", kContainer,
       inspection(kContainer, "shop@sha256:" + std::string(64, 'e'), "shop", "production"),
       "container does not match recorded infrastructure execution"},
      {"no labels", kContainer,
       R"({"Id":")" + kContainer + R"(","Config":{"Image":")" + kImage + R"("}})",
       "container does not match recorded infrastructure execution"},
  };
  const InfrastructurePolicy policy = RecipeProfile();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(policy.MatchExecution(c.container_id, c.inspection), c.want);
  }
}

TEST(InfrastructurePolicyServiceAction, CopyOfTheNamedAction) {
  const InfrastructurePolicy policy = RecipeProfile();
  const Expected<InfrastructureAction> action = policy.ServiceAction("backup");
  ASSERT_THAT(action, IsOk());
  // Equality with the profile's own entry also shows that the "{run}" argument comes back as
  // written; filling it in is left to the caller.
  EXPECT_EQ(*action, policy.Actions.at("backup"));

  // Action names are compared with regard to letter case, so "Backup" does not find "backup".
  ExpectRefusal(policy.ServiceAction("Backup"), "unapproved infrastructure action");
  InfrastructurePolicy broken = RecipeProfile();
  // The action asked for is intact, but the profile is checked first, so a fault anywhere in it
  // blocks all its actions.
  broken.SnapshotRoot.clear();
  ExpectRefusal(broken.ServiceAction("backup"), "invalid snapshot root");
}

TEST(InfrastructurePolicyJson, WrittenKeysAndEmptyMembers) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  // Only the project is set, so the expected text shows which members are always written: required
  // texts as "" and required lists and maps as null, with the optional ones missing altogether.
  InfrastructurePolicy minimal;
  minimal.Project = "shop";
  InfrastructurePolicy full = TenantProfile();
  // The entries are given in reverse; the map sorts them, so the JSON has "A" before "B". The
  // mount below leaves ReadOnly at its default, and false is still written rather than left out.
  full.Actions.at("backup").Env = {{"B", "2"}, {"A", "1"}};
  full.Actions.at("backup").Mounts = {{.Source = "/srv/b", .Target = "/b"}};
  const Case cases[] = {
      {"empty profile", json::WriteCompact(InfrastructurePolicyJson().Write(minimal)),
       R"({"project":"shop","target":"","stages":null,"images":null,"network":"",)"
       R"("snapshot_root":"","mounts":null,"scripts":null,"actions":null})"},
      {"empty action", json::WriteCompact(InfrastructureActionJson().Write({})),
       R"({"argv":null,"user":""})"},
      {"empty execution", json::WriteCompact(InfrastructureExecutionJson().Write({})),
       R"({"run":"","stage":"","image":"","script":"","snapshot":""})"},
      {"empty exposure", json::WriteCompact(TenantExposureJson().Write({})), R"({"host_port":0})"},
      {"full action",
       json::WriteCompact(InfrastructureActionJson().Write(full.Actions.at("backup"))),
       R"({"env":{"A":"1","B":"2"},"mounts":[{"source":"/srv/b","target":"/b","read_only":false}],)"
       R"("image":")" +
           kOtherImage + R"(","argv":["/opt/tools/backup","{run}"],"user":"app"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(InfrastructurePolicyJson, ReadsBackStrictly) {
  InfrastructurePolicy full = TenantProfile();
  // Together with TenantProfile's values, this fills every member that is left out when empty. If
  // the JSON table lost one of them, the value read back would be empty there and the comparison
  // with the full profile would fail.
  full.CertificateRoot = "/etc/letsencrypt";
  full.VersionRoot = "/srv/vorn/versions";
  full.ActivationValidation = "backup";
  full.Actions.at("backup").Env = {{"A", "1"}};
  const json::Value written = InfrastructurePolicyJson().Write(full);
  EXPECT_THAT(InfrastructurePolicyJson().Read(written), ::vorn::testing::HasValue(full));

  // The unknown key sits inside a mount, not at the top, which shows that strict reading reaches
  // nested records. Parsing succeeds, since the text is valid JSON, and only the record's Read
  // refuses it. The text has no "vorn sandbox: " in front because it comes straight from the JSON
  // layer.
  const Expected<json::Value> nested = json::Parse(
      R"({"project":"shop","mounts":[{"source":"/a","target":"/b","read_only":true,"mode":"z"}]})");
  ASSERT_THAT(nested, IsOk());
  EXPECT_THAT(InfrastructurePolicyJson().Read(*nested), ErrorIs(R"(json: unknown field "mode")"));
}

}  // namespace
}  // namespace vorn::dockerfilter
