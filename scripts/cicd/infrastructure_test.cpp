/*
 * Runs the delivery against a real git checkout in a temporary directory, with a shell script in
 * place of the recipe program and a loopback server in place of the CI server. The script leaves
 * its arguments and environment in a control directory and the server records its calls, so a test
 * can check both what ran and what was sent. Files put in that directory before a delivery decide
 * which bundle is prepared, what a recipe prints and whether it fails. The last tests need less:
 * they call the git listing and the phase search directly.
 */
#include "scripts/cicd/infrastructure.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/byte_stream.h"
#include "platform/crypto/crypto.h"
#include "platform/json/reader.h"
#include "scripts/cicd/fake_ci_server_test.h"
#include "scripts/cicd/job.h"
#include "scripts/cicd/real_world_test.h"
#include "scripts/cicd/worker.h"
#include "scripts/sservices/orchestrator/snapshot.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::cicd {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

constexpr std::string_view kLabel = "vorn.ci.run=0123456789abcdef0123456789abcdef";
constexpr std::string_view kCredential = "deploy-credential-1";
const std::string kCommit(40, 'a');

// The program standing for this one: it appends its arguments (one line a call) to
// CTL/calls, writes its environment to CTL/env, and for a preparation copies CTL/bundle (when
// there is one) into .vorn-infra/bundle.vornenc and, as worker:orchestrator:prepare, writes
// the empty schedule. It prints CTL/out.NAME and fails when CTL/fail.NAME exists, NAME the
// recipe's file name.
std::string FakeVorn(const std::string& ctl) {
  // The directory is spliced in between single quotes, so its path must not contain one.
  return "#!/bin/sh\nctl='" + ctl + R"('
printf '%s\n' "$*" >>"$ctl/calls"
env >"$ctl/env"
recipe=
for arg in "$@"; do case $arg in --path=*) recipe=$(basename "${arg#--path=}") ;; esac; done
if [ "$recipe" = prep.vorn ]; then
  if [ -f "$ctl/bundle" ]; then mkdir -p .vorn-infra; cp "$ctl/bundle" .vorn-infra/bundle.vornenc; fi
  if [ "$1" = worker:orchestrator:prepare ]; then
    printf '{"schema":1,"jobs":[{"name":"tick"}]}' >.vorn-infra/schedule.json
  fi
fi
[ -f "$ctl/out.$recipe" ] && cat "$ctl/out.$recipe"
[ -f "$ctl/fail.$recipe" ] && exit 3
exit 0
)";
}

void Git(const std::string& dir, const std::string& args) {
  // Name and e-mail are given here so that the commit works on a machine without a git identity.
  const std::string line = "cd '" + dir + "' && git -c user.name=t -c user.email=t@e " + args +
                           " >/dev/null 2>&1";
  // A fatal failure in this helper ends the helper alone; the caller goes on with its next line.
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// A git checkout with recipes, project files and a .vorn-infra directory as the job runner
// leaves it before the deploy step, a fake CI server and the fake program.
class DeployInfrastructureTest : public ::testing::Test {
 protected:
  DeployInfrastructureTest() : worker_(world_.outside()) {
    for (const char* name : {"prep.vorn", "deploy.vorn", "rollback.vorn", "validate.vorn",
                             "tools/build.vorn", "herd/deploy.json", "herd/env/x.vorn",
                             "README.md"}) {
      vorn::testing::WriteFile(dir() + "/" + name, std::string("# ") + name + "\n");
    }
    // All eight files are tracked before .vorn-infra exists, so nothing below that directory shows
    // up in the git listing.
    Git(dir(), "init -q .");
    Git(dir(), "add -A");
    Git(dir(), "commit -q -m init");
    stdfs::create_directories(ctl());
    vorn::testing::WriteFile(program(), FakeVorn(ctl()));
    ::chmod(program().c_str(), 0755);
    worker_.Vorn = program();
    worker_.Server = server_.origin();
    worker_.Project = "p1";
    worker_.ID = "w1";
    worker_.Client = &server_.client();
    // A bundle that passes the checks, 8 bytes of prefix and 100 of filler; a test that wants
    // another one overwrites it.
    Bundle("VORNENC1" + std::string(100, 'x'));
  }

  std::string dir() const { return temp_.path() + "/checkout"; }
  std::string ctl() const { return temp_.path() + "/ctl"; }
  std::string program() const { return temp_.path() + "/fake-vorn"; }
  void Bundle(const std::string& content) { vorn::testing::WriteFile(ctl() + "/bundle", content); }
  std::vector<std::string> Calls() const {
    // The script makes this file at its first call, so no file means that nothing ran.
    if (!stdfs::exists(ctl() + "/calls")) return {};
    std::vector<std::string> lines;
    std::string text = vorn::testing::ReadFile(ctl() + "/calls");
    for (std::size_t at = 0; at < text.size();) {
      // Relies on a newline at the end of each line, which the script's printf writes.
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Covers the whole life of the server, so a second delivery in one test adds to the first one's
  // actions.
  std::vector<std::string> Actions() const {
    std::vector<std::string> actions;
    for (const testing::FakeCIServer::Call& call : server_.calls()) actions.push_back(call.action);
    return actions;
  }

  // The contract passes writeInfrastructureManifest as it stands; a test that wants a refusal
  // changes one field afterwards. An empty `orchestrator` means the recipes run through the
  // worker.
  Job MakeJob(std::string orchestrator, std::string operation = "", bool package_only = false) {
    Job job{.ID = "run-1", .Commit = kCommit, .Lease = "lease-1"};
    job.Infrastructure = InfrastructureJob{
        .Branch = "main", .Orchestrator = std::move(orchestrator),
        .Operation = std::move(operation), .PackageOnly = package_only, .Schema = 1,
        .Stage = "prod", .Commit = kCommit,
        .Scripts = {.Prepare = "prep.vorn", .Validate = "validate.vorn",
                    .Deploy = "deploy.vorn", .Rollback = "rollback.vorn"}};
    job.Manifest = R"({"schema":1,"stage":"prod"})";
    return job;
  }

  Status Deploy(const Job& job, std::string_view inputs = R"({"a": 1})") {
    // Makes .vorn-infra and fails if it is there already, so a test that delivers twice removes
    // the directory in between.
    const Status written = writeInfrastructureManifest(world_.outside(), dir(), job);
    if (!written) return written;
    return worker_.deployInfrastructure(Context::Background(), dir(), kLabel, kCredential, job,
                                        inputs);
  }

  testing::RealWorld world_;
  const vorn::testing::ScopedTempDir temp_;
  // The run's containers are looked for with this docker, which finds none.
  const testing::FakeDocker docker_;
  // Declared before the worker, which keeps a pointer to this server's client and so is destroyed
  // first.
  testing::FakeCIServer server_;
  Worker worker_;
};

TEST_F(DeployInfrastructureTest, AnOrchestratorDeliveryHandsTheSnapshotOver) {
  ASSERT_THAT(Deploy(MakeJob("orch-1")), IsOk());
  // One call in all: with an orchestrator no deploy recipe runs on the worker.
  EXPECT_THAT(Calls(), ElementsAre("worker:orchestrator:prepare --path=prep.vorn --stage=prod"));
  EXPECT_THAT(vorn::testing::ReadFile(ctl() + "/env"),
              HasSubstr("VORN_ENCRYPT_PASSWORD=" + std::string(kCredential) + "\n"));
  EXPECT_EQ(vorn::testing::ReadFile(dir() + "/.vorn-infra/inputs.json"), R"({"a": 1})");
  EXPECT_EQ(stdfs::status(dir() + "/.vorn-infra/inputs.json").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  ASSERT_THAT(Actions(), ElementsAre("bundle", "prepared"));

  const std::vector<testing::FakeCIServer::Call> calls = server_.calls();
  // Compared as text, so the order of the fields and the absence of spaces count too.
  EXPECT_EQ(calls[0].body, R"({"run_id":"run-1","lease":"lease-1","bundle":")" +
                               crypto::Base64("VORNENC1" + std::string(100, 'x')) + "\"}");
  Expected<json::Value> prepared = json::Parse(calls[1].body);
  ASSERT_THAT(prepared, IsOk());
  EXPECT_EQ(json::WriteCompact(*prepared->Find("prepared")->Find("schedule")),
            R"({"schema":1,"jobs":[{"name":"tick"}]})");
  Expected<std::string> archive =
      crypto::Base64Decode(*prepared->Find("prepared")->Find("archive")->IfString(),
                           crypto::Base64Form::kStd);
  ASSERT_THAT(archive, IsOk());

  // Unpacking the archive with the orchestrator's own code shows that what was sent can be
  // unpacked there. The digest is made up and gives the directory its name.
  const std::string store = temp_.path() + "/store";
  const std::string digest(64, 'd');
  StringReader reader(*archive);
  ASSERT_THAT(orchestrator::MaterializeSnapshot(world_.outside().disk, store, digest, reader),
              IsOk());
  std::vector<std::string> members;
  for (const auto& entry : stdfs::recursive_directory_iterator(store + "/" + digest)) {
    if (entry.is_regular_file()) {
      members.push_back(stdfs::relative(entry.path(), store + "/" + digest).string());
    }
  }
  std::sort(members.begin(), members.end());
  // README.md is tracked but neither below herd/ nor a .vorn file, and inputs.json is not tracked.
  // herd/env/x.vorn does pass snapshotSources, so its absence here is due to the archiving or
  // unpacking that follows.
  EXPECT_THAT(members, ElementsAre(".vorn-infra/bundle.vornenc", ".vorn-infra/manifest.json",
                                   ".vorn-infra/schedule.json", "deploy.vorn", "herd/deploy.json",
                                   "prep.vorn", "rollback.vorn", "tools/build.vorn",
                                   "validate.vorn"));
  EXPECT_EQ(vorn::testing::ReadFile(store + "/" + digest + "/.vorn-infra/manifest.json"),
            R"({"schema":1,"stage":"prod"})");
}

TEST_F(DeployInfrastructureTest, RecipesByDeliveryOperationAndPackageOnly) {
  struct Case {
    const char* name;
    std::string orchestrator;
    std::string operation;
    bool package_only;
    std::vector<std::string> calls;
    std::vector<std::string> actions;
  };
  // An operation not known to the worker, "upgrade" here, falls through to the deploy recipe; with
  // package only, just the preparation runs, and an orchestrator gets no "prepared" call.
  const Case cases[] = {
      {"deploy", "", "", false, {"run:script --path=prep.vorn", "run:script --path=deploy.vorn"},
       {"bundle"}},
      {"an unknown operation deploys", "", "upgrade", false,
       {"run:script --path=prep.vorn", "run:script --path=deploy.vorn"}, {"bundle"}},
      {"rollback", "", "rollback", false,
       {"run:script --path=prep.vorn", "run:script --path=rollback.vorn"}, {"bundle"}},
      {"package only", "", "", true, {"run:script --path=prep.vorn"}, {"bundle"}},
      {"package only to an orchestrator", "orch-1", "", true,
       {"worker:orchestrator:prepare --path=prep.vorn --stage=prod"}, {"bundle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir() + "/.vorn-infra");
    stdfs::remove(ctl() + "/calls");
    // The server's record cannot be emptied, so the calls made so far are counted and cut off
    // below: in the second round the count is 1 and the second "bundle" remains.
    const std::size_t before = server_.calls().size();
    EXPECT_THAT(Deploy(MakeJob(c.orchestrator, c.operation, c.package_only)), IsOk());
    EXPECT_EQ(Calls(), c.calls);
    std::vector<std::string> actions = Actions();
    actions.erase(actions.begin(), actions.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(actions, c.actions);
  }
}

TEST_F(DeployInfrastructureTest, RecipeFailuresCarryTheirPhase) {
  // The second line counts despite its spaces; the third differs in case, is no known phase and
  // leaves "health" in place.
  vorn::testing::WriteFile(ctl() + "/out.deploy.vorn",
                           "VORN_INFRA_PHASE=dns\n  VORN_INFRA_PHASE=health  \nVORN_INFRA_PHASE=Health\n");
  // That the file exists is enough to make the script exit with 3 after it has printed its output.
  vorn::testing::WriteFile(ctl() + "/fail.deploy.vorn", "");
  Status failed = Deploy(MakeJob(""));
  ASSERT_THAT(failed, ErrorIs("infrastructure health failed"));
  ASSERT_NE(failed.error().As<infrastructureFailure>(), nullptr);
  EXPECT_TRUE(failed.error().As<infrastructureFailure>()->RemoteStarted);

  stdfs::remove_all(dir() + "/.vorn-infra");
  vorn::testing::WriteFile(ctl() + "/fail.prep.vorn", "");
  failed = Deploy(MakeJob("orch-1"));
  ASSERT_THAT(failed, ErrorIs("infrastructure prepare failed"));
  EXPECT_FALSE(failed.error().As<infrastructureFailure>()->RemoteStarted);
  EXPECT_THAT(Actions(), ElementsAre("bundle"));  // only the first, successful delivery
}

TEST_F(DeployInfrastructureTest, TheBundleMustBeAnEncryptedArchiveOfAtMostOneMebibyte) {
  struct Case {
    const char* name;
    std::string bundle;
    std::string error;  // empty: accepted
  };
  // The filler makes the totals: 1048568 + 8 bytes is 1048576, just allowed, and one more is
  // 1048577. "VORNENC" has 7 bytes, under the minimum of 8, while the "VORNENC2" bundle is long
  // enough and fails on its prefix alone.
  const Case cases[] = {
      {"exactly 1 MiB", "VORNENC1" + std::string(kMaxBundleBytes - 8, 'x'), ""},
      {"one byte more", "VORNENC1" + std::string(kMaxBundleBytes - 7, 'x'),
       "invalid prepared archive"},
      {"the bare prefix", "VORNENC1", ""},
      {"too short", "VORNENC", "invalid prepared archive"},
      {"another prefix", "VORNENC2" + std::string(10, 'x'), "invalid prepared archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir() + "/.vorn-infra");
    Bundle(c.bundle);
    // Package only, so that a delivery ends with the bundle check and its upload.
    const Status got = Deploy(MakeJob("", "", true));
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
  stdfs::remove_all(dir() + "/.vorn-infra");
  // Without this file the script copies nothing, and the error is the one from reading the bundle,
  // not "invalid prepared archive".
  stdfs::remove(ctl() + "/bundle");
  EXPECT_THAT(Deploy(MakeJob("")), ErrorContains(".vorn-infra/bundle.vornenc: no such file or directory"));
}

TEST_F(DeployInfrastructureTest, RefusalsBeforeAnyRecipe) {
  Job differs = MakeJob("");
  differs.Infrastructure->Commit = std::string(40, 'b');
  EXPECT_THAT(writeInfrastructureManifest(world_.outside(), dir(), differs),
              ErrorIs("invalid infrastructure contract"));
  Job schema = MakeJob("");
  schema.Infrastructure->Schema = 2;
  EXPECT_THAT(writeInfrastructureManifest(world_.outside(), dir(), schema),
              ErrorIs("invalid infrastructure contract"));
  EXPECT_FALSE(stdfs::exists(dir() + "/.vorn-infra"));
  EXPECT_THAT(writeInfrastructureManifest(world_.outside(), dir(), Job{}), IsOk());
  EXPECT_FALSE(stdfs::exists(dir() + "/.vorn-infra"));

  ASSERT_THAT(writeInfrastructureManifest(world_.outside(), dir(), MakeJob("")), IsOk());
  EXPECT_EQ(vorn::testing::ReadFile(dir() + "/.vorn-infra/manifest.json"),
            R"({"schema":1,"stage":"prod"})");
  EXPECT_EQ(stdfs::status(dir() + "/.vorn-infra").permissions() & stdfs::perms::all,
            stdfs::perms::owner_all);
  // The same job again: the directory of the first call is now in the way.
  EXPECT_THAT(writeInfrastructureManifest(world_.outside(), dir(), MakeJob("")),
              ErrorContains("file exists"));

  const Context& ctx = Context::Background();
  // Called directly from here on, with .vorn-infra left by the successful call above.
  EXPECT_THAT(worker_.deployInfrastructure(ctx, dir(), kLabel, kCredential, Job{}, "{}"),
              ErrorIs("missing infrastructure contract"));
  // Empty text, an unclosed object and two values in a row: the inputs must be one whole JSON
  // value.
  for (const std::string_view inputs : {"", "{", "{} {}"}) {
    EXPECT_THAT(worker_.deployInfrastructure(ctx, dir(), kLabel, kCredential, MakeJob(""), inputs),
                ErrorIs("invalid infrastructure inputs"));
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(server_.calls().empty());
}

TEST(SnapshotTrackedFiles, ListsWhatGitTracksAsListed) {
  const testing::RealWorld world;
  const vorn::testing::ScopedTempDir temp;
  const std::string dir = temp.path();
  // The quotation mark is what a listing without -z would escape.
  for (const char* name : {"a b.vorn", "herd/x.json", "z\"q.txt"}) {
    vorn::testing::WriteFile(dir + "/" + name, "x");
  }
  Git(dir, "init -q .");
  Git(dir, "add -A");
  EXPECT_THAT(snapshotTrackedFiles(Context::Background(), world.outside(), dir),
              ::vorn::testing::HasValue(ElementsAre("a b.vorn", "herd/x.json", "z\"q.txt")));
  EXPECT_THAT(snapshotTrackedFiles(Context::Background(), world.outside(), dir + "/missing"),
              ErrorContains("cannot list pinned snapshot sources"));
  const vorn::testing::ScopedTempDir empty;
  Git(empty.path(), "init -q .");
  // Splitting an empty listing gives one empty path, not an empty list.
  EXPECT_THAT(snapshotTrackedFiles(Context::Background(), world.outside(), empty.path()),
              ::vorn::testing::HasValue(ElementsAre("")));
  // A listing over 128 KiB.
  const vorn::testing::ScopedTempDir many;
  // A name is 100 letters and one to four digits, and the listing adds a NUL: 131300 + 4090 =
  // 135390 bytes in all, over the limit of 131072.
  for (int i = 0; i < 1300; ++i) {
    vorn::testing::WriteFile(many.path() + "/" + std::string(100, 'f') + std::to_string(i), "");
  }
  Git(many.path(), "init -q .");
  Git(many.path(), "add -A");
  EXPECT_THAT(snapshotTrackedFiles(Context::Background(), world.outside(), many.path()),
              ErrorIs("snapshot source listing exceeds limit"));
}

TEST(InfrastructurePhase, TheLastKnownPhaseLineWins) {
  struct Case {
    const char* output;
    const char* want;
  };
  // No output here names "deploy", so that result means the fallback was used. A line counts only
  // when the prefix opens it after trimming and the name follows at once; and "prepare" after
  // "certificates" wins because it comes last, whatever the order of the phases.
  const Case cases[] = {
      {"", "deploy"},
      {"VORN_INFRA_PHASE=dns\nVORN_INFRA_PHASE=health\n", "health"},
      {"VORN_INFRA_PHASE=dns\nVORN_INFRA_PHASE=health\nVORN_INFRA_PHASE=Health", "health"},
      {"  VORN_INFRA_PHASE=nginx_reload\t\r\n", "nginx_reload"},
      {"VORN_INFRA_PHASE=renewal\nVORN_INFRA_PHASE=\n", "renewal"},
      {"x VORN_INFRA_PHASE=dns\n", "deploy"},
      {"VORN_INFRA_PHASE=certificates\nVORN_INFRA_PHASE=prepare", "prepare"},
      {"VORN_INFRA_PHASE= dns", "deploy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(infrastructurePhase(c.output, "deploy"), c.want);
  }
}

}  // namespace
}  // namespace vorn::cicd
