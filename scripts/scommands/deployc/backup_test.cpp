/*
 * Tests backup topology, naming and input checks, then BackupManager's deployment check, creation,
 * verification and restore. No host is contacted: a RecordingRunner answers commands by substring
 * and keeps them, and Label(), Program() and RestorePrograms() shorten that record so a test can
 * compare the order of commands. BackupTest supplies the manager, a scripted password prompt and
 * temporary project and TMPDIR directories. TakeBackup() makes the encrypted file that the verify
 * and restore tests read. Failure and interrupt cases check which clean-up commands still follow.
 */
#include "scripts/scommands/deployc/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/base/no_destructor.h"
#include "platform/compress/gzip.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/scommands/deployc/backup_archive.h"
#include "scripts/scommands/deployc/plan.h"
#include "scripts/scommands/deployc/testing/recording_runner.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;
using testing::RecordingRunner;
using testing::RunnerAnswer;

// The dots of the scope become dashes in the Compose project name, which is why kCompose below
// holds both "shop-example-com" and "shop.example.com".
constexpr std::string_view kScope = "shop.example.com";
constexpr std::string_view kPassword = "backup-pass-123";
// Has to match the prefix of the generated compose commands character for character; otherwise
// Label() leaves it in place and comparisons with kUp, kStop and kStart fail.
constexpr std::string_view kCompose =
    "docker compose --project-name shop-example-com --project-directory "
    "~/deploy/shop.example.com --env-file ~/deploy/shop.example.com/.env --file "
    "~/deploy/shop.example.com/compose.yaml";

DeployCredentials Credentials() { return DeployCredentials{.SSHDestination = "deploy@host.test"}; }

// A gzip-compressed tar of the given entries (a name ending in "/" is a directory, "@NAME" a
// link to "x").
std::string TarGz(const std::vector<std::string>& names) {
  std::string bytes;
  StringWriter sink(bytes);
  auto gzip = compress::GzipWriter::Create(sink, 1);
  VORN_CHECK(gzip.has_value(), "gzip");
  archive::TarWriter tar(**gzip);
  for (const std::string& entry : names) {
    archive::TarHeader header{.type = archive::kTypeReg, .name = entry, .mode = 0644};
    // The marker is tested before the trailing slash, so "@data/" would become a link named
    // "data/" and not a directory.
    if (entry.starts_with('@')) {
      header.type = archive::kTypeSymlink;
      header.name = entry.substr(1);
      header.link_name = "x";
    } else if (entry.ends_with('/')) {
      header.type = archive::kTypeDir;
    } else {
      // The header must announce the size of the data that follows it: one byte, the "x" written
      // below. Links and directories keep size 0 and get no data.
      header.size = 1;
    }
    VORN_CHECK(tar.WriteHeader(header).has_value(), "header");
    if (header.type == archive::kTypeReg) VORN_CHECK(tar.Write("x").has_value(), "data");
  }
  // The tar trailer goes through the gzip writer, so the tar has to be closed first; closing gzip
  // then flushes the rest into `bytes`.
  VORN_CHECK(tar.Close().has_value() && (*gzip)->Close().has_value(), "close");
  return bytes;
}

// The remote line of an ssh command (the words after "--" and the destination), with the
// compose prefix written "compose"; "scp" and its last word for scp.
std::string Label(const PlannedCommand& command) {
  if (command.Name != "ssh") return command.Name + " " + command.Args.back();
  const auto dash = std::find(command.Args.begin(), command.Args.end(), "--");
  std::string line;
  for (auto it = dash + 2; it < command.Args.end(); ++it) line += (line.empty() ? "" : " ") + *it;
  return gosem::ReplaceAll(line, kCompose, "compose");
}

std::vector<std::string> Labels(const RecordingRunner& runner) {
  std::vector<std::string> labels;
  for (const PlannedCommand& command : runner.commands()) labels.push_back(Label(command));
  return labels;
}

// The answers of a healthy host: the three streams hold data.
std::vector<RunnerAnswer> HealthyHost() {
  return {{.match = "pg_dump", .stdout_bytes = "PGDMP-dump"},
          {.match = "tar -C", .stdout_bytes = TarGz({"compose.yaml", ".env", "data/", "data/app/"})},
          {.match = "docker save", .stdout_bytes = "image-tar"}};
}

// Puts `first` in front so that it is found before a healthy answer for the same command: a
// failing "pg_dump" placed here wins over the "pg_dump" of HealthyHost().
std::vector<RunnerAnswer> With(RunnerAnswer first, std::vector<RunnerAnswer> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

// The lock is a directory: mkdir fails when it already exists, so taking it is a single atomic
// step on the host, and rmdir gives it back.
const std::string kLock = "mkdir ~/deploy/shop.example.com/.backup.lock";
const std::string kUnlock = "rmdir ~/deploy/shop.example.com/.backup.lock";
// Names the postgres service, so the application is not started by it; kUpAll further down names
// no service and brings up the whole project.
const std::string kUp = "compose up --detach --wait postgres";
const std::string kStop = "compose stop app";
const std::string kStart = "compose start app";

class BackupTest : public ::testing::Test {
 protected:
  // Sends the manager's temporary files into tmp_, where TempLeft() can see them. world_ already
  // exists at this point and picks the value up through outside_.
  BackupTest() { outside_.env.set("TMPDIR", tmp_.path()); }

  // The manager holds pointers to the runner and to members of this fixture, and its callbacks
  // capture `this`, so it must not outlive either. The callbacks read the members when they are
  // called: a test may change password_, mismatches_ or retry_ after the manager was made.
  BackupManager Manager(RecordingRunner& runner) {
    return BackupManager{.runner = &runner,
                         .password =
                             [this](const Context&, bool confirm) -> Expected<crypto::SecretBytes> {
                               // Recorded before the mismatch is simulated, so confirms_ counts
                               // failed attempts as well. True asks for the password to be
                               // repeated, as creation does; verify and restore ask with false.
                               confirms_.push_back(confirm);
                               // Counts down on each attempt: with mismatches_ = 1 the first call
                               // fails and the second returns password_.
                               if (mismatches_ > 0) {
                                 --mismatches_;
                                 return Fail(cryptc::ErrPasswordsDoNotMatch());
                               }
                               return crypto::SecretBytes(password_);
                             },
                         .confirmRetry = [this](const Context&, std::string_view question)
                             -> Expected<bool> {
                           questions_.emplace_back(question);
                           return retry_;
                         },
                         .out = &writer_,
                         .workingDir = project_.path(),
                         .world = &world_};
  }
  // The names of what is left in the temporary directory.
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      left.push_back(entry.path().filename().string());
    }
    return left;
  }
  // A successful backup into the default place; its release is run.
  CreatedBackup TakeBackup() {
    RecordingRunner runner(HealthyHost());
    auto created = Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                          DefaultBackupTopology(kScope), "");
    VORN_CHECK(created.has_value(), "the backup");
    // Drops the step lines of the creation so that the caller can compare out_ with the output of
    // its own operation alone.
    out_.clear();
    return created->first;
  }

  // The order of the members matters: world_ is built from outside_ and *disk_, and writer_ refers
  // to out_, so each must be declared after what it uses. Reverse destruction then keeps the
  // references valid to the end.
  std::unique_ptr<fs::FileSystem> disk_ = terminal::testing::OpenDisk();
  outside::testing::FakeOutside outside_;
  const outside::Outside world_ = outside_.WithDisk(*disk_);
  vorn::testing::ScopedTempDir project_{"vorn-project"};
  vorn::testing::ScopedTempDir tmp_{"vorn-tmp"};
  std::string out_;
  StringWriter writer_{out_};
  std::string password_{kPassword};
  // How many of the next password prompts fail with a mismatch.
  int mismatches_ = 0;
  // The answer given when the manager asks whether to try again after a mismatch.
  bool retry_ = false;
  std::vector<bool> confirms_;
  std::vector<std::string> questions_;
};

// ---- topology, names and checks --------------------------------------------------------------

Service Svc(std::string name, std::string image, std::vector<Volume> volumes = {}) {
  return Service{.Name = std::move(name), .Image = std::move(image), .Volumes = std::move(volumes)};
}

TEST(BackupTopology, ForSpec) {
  // Its image is the one that "web" and "worker" run in the second case; without a service named
  // "app", the first service running it is taken as the application.
  const Action build{.Kind = ActionKind::kDockerBuild, .Image = "reg.example.com/shop/web:1"};
  struct Case {
    std::string name;
    DeploymentSpec spec;
    // nullopt means that the call succeeds but the spec has no topology to back up, which differs
    // from the error for a null spec at the end of the test.
    std::optional<BackupTopology> want;
  };
  // PostgreSQL is found by image ("db", "pg") or by the service name "postgres", as with
  // team/postgis:1. Only that service's data directory is left out: "web" mounts ./data/x at the
  // same target and keeps it, and "pg" keeps ./conf. Paths follow the order of services and
  // volumes with "./" removed. In these cases data/dist is optional only where no persistent path
  // was found; where it is mounted, as in the third case, it is persistent instead.
  const Case cases[] = {
      {"app and db: the database volume is left out, data/dist optional",
       {.Scope = "alpha.beta",
        .Services = {Svc("app", "reg.example.com/shop/app:1"),
                     Svc("db", "postgres:16", {{"./pgdata", "/var/lib/postgresql/data"}})}},
       BackupTopology{.ProjectName = "alpha-beta",
                      .PostgreSQLService = "db",
                      .AppService = "app",
                      .AppImage = "reg.example.com/shop/app:1",
                      .OptionalPaths = {"data/dist"}}},
      {"no app: the first service running the docker:build image",
       {.Scope = "shop.example.com",
        .Services = {Svc("postgres", "team/postgis:1"),
                     Svc("web", "reg.example.com/shop/web:1",
                         {{"./data/app", "/srv/app"}, {"./data/x", "/var/lib/postgresql/data"}}),
                     Svc("worker", "reg.example.com/shop/web:1", {{"./data/app", "/srv/w"}})},
        .Actions = {build}},
       BackupTopology{.ProjectName = "shop-example-com",
                      .PostgreSQLService = "postgres",
                      .AppService = "web",
                      .AppImage = "reg.example.com/shop/web:1",
                      .PersistentPaths = {"data/app", "data/x"}}},
      {"postgres data under a versioned directory is left out",
       {.Scope = "shop.example.com",
        .Services = {Svc("app", "reg.example.com/shop/app:1", {{"./data/dist", "/d"}}),
                     Svc("pg", "library/postgres:16",
                         {{"./pg", "/var/lib/postgresql/16/data"}, {"./conf", "/etc/pg"}})}},
       BackupTopology{.ProjectName = "shop-example-com",
                      .PostgreSQLService = "pg",
                      .AppService = "app",
                      .AppImage = "reg.example.com/shop/app:1",
                      .PersistentPaths = {"data/dist", "conf"}}},
      {"no build action and no app",
       {.Scope = "shop.example.com", .Services = {Svc("web", "x/y:1"), Svc("postgres", "postgres")}},
       std::nullopt},
      {"no service runs the built image",
       {.Scope = "shop.example.com",
        .Services = {Svc("web", "x/y:1"), Svc("postgres", "postgres")},
        .Actions = {build}},
       std::nullopt},
      {"no PostgreSQL service",
       {.Scope = "shop.example.com", .Services = {Svc("app", "reg.example.com/shop/app:1")}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<std::optional<BackupTopology>> got = BackupTopologyForSpec(&c.spec);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, c.want);
  }
  // A null spec is a caller's error and must not be reported as "no topology".
  EXPECT_THAT(BackupTopologyForSpec(nullptr), ErrorIs("deployment spec is required"));
}

// Packing a directory already includes everything below it, so listing a nested source as well
// would store its files twice. The outer source wins wherever it appears, and the remaining paths
// keep their order.
TEST(BackupTopology, ASourceInsideAnotherIsPackedWithIt) {
  struct Case {
    std::string name;
    std::vector<Service> services;
    std::vector<std::string> want;
  };
  // Mounted from ./data, the parent of every source under data/ in the cases. It is left out of
  // the backup, so it must not swallow "data/uploads" as an outer source would; that path would
  // then be saved nowhere.
  const Service postgres = Svc("postgres", "postgres:16", {{"./data", "/var/lib/postgresql/data"}});
  // Nesting is decided by whole path elements: "data/web" contains "data/web/deep/er" but not
  // "data/web2", although the string is a prefix of it. In the second case the inner source is met
  // first and still dropped once the worker's "data/web" is seen, which leaves "conf" and then
  // "data/web".
  const Case cases[] = {
      {"nested in one service",
       {Svc("app", "a/b:1", {{"./data/web", "/srv/web"}, {"./data/web/deep", "/srv/deep"}})},
       {"data/web"}},
      {"the inner source first, in another service",
       {Svc("app", "a/b:1", {{"./data/web/deep/er", "/srv/er"}, {"./conf", "/etc/app"}}),
        Svc("worker", "a/b:1", {{"./data/web", "/srv/web"}})},
       {"conf", "data/web"}},
      {"siblings that share a prefix stay apart",
       {Svc("app", "a/b:1",
            {{"./data/web", "/srv/web"}, {"./data/web2", "/srv/web2"}, {"./data/we", "/srv/we"}})},
       {"data/web", "data/web2", "data/we"}},
      {"an equal source counts once",
       {Svc("app", "a/b:1", {{"./data/web", "/srv/web"}}),
        Svc("worker", "a/b:1", {{"./data/web", "/srv/w"}, {"./data/web/x", "/srv/x"}})},
       {"data/web"}},
      {"a source inside the database's own directory stays",
       {Svc("app", "a/b:1", {{"./data/uploads", "/srv/uploads"}})},
       {"data/uploads"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeploymentSpec deployment{.Scope = "shop.example.com", .Services = c.services};
    // Appended last and in each case, because a spec without a PostgreSQL service gives no
    // topology at all.
    deployment.Services.push_back(postgres);
    Expected<std::optional<BackupTopology>> got = BackupTopologyForSpec(&deployment);
    ASSERT_THAT(got, IsOk());
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->PersistentPaths, c.want);
    // With at least one persistent path found, data/dist is not added as an optional one.
    EXPECT_THAT((*got)->OptionalPaths, ::testing::IsEmpty());
  }
}

TEST(BackupTopology, PostgresImages) {
  // What counts is the last element of the repository, without tag or digest and regardless of
  // case. In "reg.example.com:5000/x/postgres:15-alpine" the first colon belongs to the registry's
  // port and only the second starts the tag, which leaves "postgres".
  for (const std::string_view image :
       {"postgres", "POSTGRES", "postgres:16", "library/postgres:16", "team/postgres",
        "Postgres@sha256:abc", "reg.example.com:5000/x/postgres:15-alpine"}) {
    EXPECT_TRUE(IsPostgresImage(image)) << image;
  }
  // The name has to be equal, not just contain the word: "mypostgres" and "postgres-exporter" are
  // other images. A service running team/postgis is therefore recognised only by its service name.
  for (const std::string_view image :
       {"team/postgis", "team/postgresql:16", "postgres-exporter:1", "mypostgres", ""}) {
    EXPECT_FALSE(IsPostgresImage(image)) << image;
  }
}

// The commands use the default topology without reading a deployment spec, so it must pass the
// same checks as one derived from a spec.
TEST(BackupTopology, DefaultTopologyPassesItsChecks) {
  const BackupTopology topology = DefaultBackupTopology("alpha.beta");
  EXPECT_EQ(topology.ProjectName, "alpha-beta");
  EXPECT_THAT(ValidateBackupTopology(topology), IsOk());
}

TEST(BackupTopology, Checks) {
  // Starts from a valid topology and changes one thing, so the error that comes back can only stem
  // from that change.
  const auto with = [](auto change) {
    BackupTopology topology = DefaultBackupTopology("shop.example.com");
    change(topology);
    return topology;
  };
  struct Case {
    BackupTopology topology;
    std::string error;
  };
  // Service names may not hold capitals or begin with a digit, an image reference may not hold a
  // space, and a project name may not begin with a dash.
  const Case cases[] = {
      {with([](BackupTopology& t) { t.PostgreSQLService = "Postgres"; }),
       "backup PostgreSQL service name is invalid"},
      {with([](BackupTopology& t) { t.AppService = "1app"; }),
       "backup application service name is invalid"},
      {with([](BackupTopology& t) { t.AppImage = "no image"; }), "backup application image is invalid"},
      {with([](BackupTopology& t) { t.ProjectName = "-x"; }), "backup Compose project name is invalid"},
  };
  for (const Case& c : cases) EXPECT_THAT(ValidateBackupTopology(c.topology), ErrorIs(c.error));
  // Paths must already be in their plain relative form. They are refused, not normalised:
  // "data//app" and "a/./b" fail even though cleaning would give usable paths. Absolute paths and
  // those that climb with ".." would leave the scope's directory.
  for (const std::string_view path :
       {"data//app", "data/app/", "./data", "data/../x", "", "/etc", ".", "..", "../x", "a/./b",
        "data/a b"}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(ValidateBackupTopology(
                    with([&](BackupTopology& t) { t.PersistentPaths = {std::string(path)}; })),
                ErrorIs(fmt::format("backup persistent path {} is invalid", gosem::Quote(path))));
    // Optional paths go through the same check and give the same message, so the error does not
    // tell which of the two lists held the path.
    EXPECT_THAT(ValidateBackupTopology(
                    with([&](BackupTopology& t) { t.OptionalPaths.push_back(std::string(path)); })),
                ErrorIs(fmt::format("backup persistent path {} is invalid", gosem::Quote(path))));
  }
}

TEST(BackupTopology, CredentialChecks) {
  struct Case {
    std::string destination;
    // Signed and wider than a port, so that values outside the range, such as -1 and 65536, reach
    // the check unchanged.
    int64_t port;
    std::string error;  // empty: accepted
  };
  // Port 0 is accepted and stands for no explicit port; 65535 is the highest allowed. A
  // destination may not begin with a dash, which a command line could take for an option, and may
  // hold at most one "@".
  const Case cases[] = {
      {"deploy@host.test", 0, ""},          {"host.test", 65535, ""},
      {"-p22", 0, "backup SSH destination is invalid"},
      {"a@b@c", 0, "backup SSH destination is invalid"},
      {"", 0, "backup SSH destination is invalid"},
      {"host.test", 65536, "backup SSH port is invalid"},
      {"host.test", -1, "backup SSH port is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const Status got =
        ValidateBackupCredentials({.SSHDestination = c.destination, .SSHPort = c.port});
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

TEST(BackupTopology, NamesFromTheClock) {
  // 1718000000 seconds after the epoch is 2024-06-10 06:13:20 UTC; the nanoseconds supply the
  // digits after the dot in the ID.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1718000000)) +
                  std::chrono::nanoseconds(123456789);
  EXPECT_EQ(BackupID(at), "20240610T061320.123456789Z");
  // The fraction is padded to nine digits even when it is zero, so an ID has 26 characters at any
  // time and IDs sort by name in the order of their times.
  EXPECT_EQ(BackupID(std::chrono::system_clock::time_point(std::chrono::seconds(1718000000))),
            "20240610T061320.000000000Z");
  // Seconds and nanoseconds are joined into one count since the epoch, 1718000000 * 10^9 +
  // 123456789, which leaves only lower-case letters, digits and underscores in the database name.
  EXPECT_EQ(BackupVerificationDatabaseName(at), "backup_verify_1718000000123456789");
}

// Compares the complete command plan with a stored text, so any change to a program, an argument
// or the order of steps shows up as a difference. The ID, workspace and archive path are fixed
// values to keep the text the same on every run.
TEST(BackupTopology, StepsMatchTheReviewedList) {
  BackupTopology topology = DefaultBackupTopology(kScope);
  // The apostrophe exercises shell quoting inside the remote commands, and the port set below
  // makes the port arguments of ssh and scp appear in the text.
  topology.PersistentPaths = {"data/it's"};
  DeployCredentials credentials = Credentials();
  credentials.SSHPort = 2222;
  std::string text;
  int i = 0;
  for (const PlanStep& step :
       BackupStepsWithArchive(kScope, "ID", "/tmp/ws", "/p/x.vornbackup", credentials, topology)) {
    std::vector<std::string> quoted;
    // Quoted one by one, so the stored text shows where each argument begins and ends; one
    // argument holding spaces cannot be mistaken for several.
    for (const std::string& arg : step.Command.Args) quoted.push_back(gosem::Quote(arg));
    text += fmt::format("{}. {}\n  program: {}\n  argv: {}\n", i++, step.Description,
                        step.Command.Name, gosem::JoinStrings(quoted, " "));
    // Printed only for steps that send their output into a local file.
    if (!step.Command.StdoutPath.empty()) text += "  stdout: " + step.Command.StdoutPath + "\n";
  }
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                              "backup/steps.txt", text);
}

// ---- the deployment check ---------------------------------------------------------------------

TEST_F(BackupTest, DeploymentCheckReadsTheMarkers) {
  struct Case {
    std::string output;
    std::optional<bool> exists;  // nullopt: the symlink error
  };
  // Output without any marker, empty or just a login banner, counts as an existing deployment. The
  // INVALID marker gives the symlink error when it stands alone; in the last two cases another
  // marker is printed as well, and that one decides the result.
  const Case cases[] = {
      {"VORN_DEPLOYMENT_EXISTS\n", true},
      {"VORN_DEPLOYMENT_MISSING\n", false},
      {"VORN_DEPLOYMENT_INVALID\n", std::nullopt},
      {"", true},
      {"motd\n", true},
      {"VORN_DEPLOYMENT_EXISTS\nVORN_DEPLOYMENT_INVALID\n", true},
      {"VORN_DEPLOYMENT_INVALID\nVORN_DEPLOYMENT_MISSING\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    RecordingRunner runner({{.match = "VORN_DEPLOYMENT", .stdout_bytes = c.output}});
    out_.clear();
    Expected<bool> got = Manager(runner).DeploymentExists(Context::Background(), kScope, Credentials());
    if (c.exists) {
      EXPECT_THAT(got, IsOk());
      if (got) {
        EXPECT_EQ(*got, *c.exists);
      }
    } else {
      EXPECT_THAT(got, ErrorIs("remote deployment configuration contains a symlink"));
    }
    // The step line is printed before the result is known, so it appears in the error case too.
    EXPECT_EQ(out_, "Check existing production deployment...\n");
    EXPECT_THAT(TempLeft(), IsEmpty());
  }
  RecordingRunner runner;
  // Only the command that was sent matters here, so the result is dropped; the unscripted runner
  // returns no output.
  const std::vector<std::string> labels = [&] {
    IgnoreError(Manager(runner).DeploymentExists(Context::Background(), kScope, Credentials()), "");
    return Labels(runner);
  }();
  // The link tests must come first because `test -f` follows symlinks: a linked compose.yaml would
  // otherwise be reported as existing. Each branch ends in a printf, so the shell reports its
  // finding through the marker and a non-zero status means that the command itself failed.
  EXPECT_THAT(labels,
              ElementsAre(
                  "if test -L ~/deploy || test -L ~/deploy/shop.example.com || test -L "
                  "~/deploy/shop.example.com/compose.yaml || test -L ~/deploy/shop.example.com/.env; "
                  "then printf '%s\\n' VORN_DEPLOYMENT_INVALID; elif test -f "
                  "~/deploy/shop.example.com/compose.yaml; then printf '%s\\n' "
                  "VORN_DEPLOYMENT_EXISTS; else printf '%s\\n' VORN_DEPLOYMENT_MISSING; fi"));

  // 255 is the status ssh uses for its own errors, such as a connection that cannot be made. It
  // must come back as an error and not as "missing".
  RecordingRunner failing({{.match = "VORN_DEPLOYMENT", .exit_status = 255}});
  EXPECT_THAT(Manager(failing).DeploymentExists(Context::Background(), kScope, Credentials()),
              ErrorIs("check existing production deployment: ssh failed: exit status 255"));
  EXPECT_THAT(TempLeft(), IsEmpty());
  // The runner would fail every check, so getting the scope's message instead proves that the
  // scope is tested before a command is sent.
  EXPECT_THAT(Manager(failing).DeploymentExists(Context::Background(), "Shop.example.com",
                                                Credentials()),
              ErrorIs("--scope must be a lowercase DNS name"));
}

// ---- creation -----------------------------------------------------------------------------------

TEST_F(BackupTest, CreateWritesAndUploadsTheBackup) {
  RecordingRunner runner(HealthyHost());
  auto created = Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                        DefaultBackupTopology(kScope), "");
  ASSERT_THAT(created, IsOk());
  const CreatedBackup& backup = created->first;
  EXPECT_EQ(backup.ID.size(), 26u);
  // The ID comes from the fake clock, which still shows the same time after the operation, so it
  // can be computed again here.
  EXPECT_EQ(backup.ID, BackupID(outside_.clock.Now()));
  EXPECT_EQ(backup.LocalPath,
            project_.path() + "/.backups/shop.example.com/" + backup.ID + ".vornbackup");
  EXPECT_EQ(backup.RemotePath, "~/deploy/shop.example.com/backups/" + backup.ID + ".vornbackup");
  EXPECT_EQ(backup.Password->view(), kPassword);
  EXPECT_TRUE(std::filesystem::is_regular_file(backup.LocalPath));
  EXPECT_EQ(out_,
            "Acquire backup lock...\nStart PostgreSQL for backup...\nStop application for "
            "consistent backup...\nCreate PostgreSQL backup...\nCreate persistent files "
            "backup...\nCreate application image backup...\nRestart application after "
            "backup...\nReject backup directory symlink...\nCreate backup directory...\nVerify "
            "backup directory...\nReject backup file symlink...\nReject existing remote "
            "backup...\nUpload encrypted backup...\n");
  EXPECT_THAT(confirms_, ElementsAre(true));
  // One command for each of the 13 step lines above. The release comes later, as a fourteenth.
  const std::vector<std::string> labels = Labels(runner);
  ASSERT_EQ(labels.size(), 13u);
  // The application is started again directly after the three streams at positions 3 to 5. Writing
  // the remote copy comes after that and does not lengthen the stop.
  EXPECT_EQ(labels[6], kStart);
  // The scp target is relative to the login directory, without the "~/" that the ssh commands use.
  EXPECT_THAT(labels[12], StartsWith("scp deploy@host.test:deploy/shop.example.com/backups/"));
  EXPECT_THAT(TempLeft(), IsEmpty());

  // The release sends one rmdir however often it is called and wipes the password copy.
  created->second();
  created->second();
  const std::vector<std::string> after = Labels(runner);
  // Skips the 13 commands of the creation. A second rmdir would be dangerous in real use, since by
  // then the lock directory could belong to another operation.
  EXPECT_THAT(std::vector<std::string>(after.begin() + 13, after.end()), ElementsAre(kUnlock));
  // `backup` refers to the pair's first member, so this sees the very password that the release
  // wiped.
  EXPECT_TRUE(backup.Password->empty());
  EXPECT_EQ(out_.find("rmdir"), std::string::npos);

  // The file decrypts to the four members with a manifest that passes its checks.
  vorn::testing::ScopedTempDir extracted{"vorn-extracted"};
  // Reads with the constant password, as the copy in `backup` is empty by now.
  Expected<BackupManifest> manifest =
      ReadAndExtractBackup(world_, backup.LocalPath, kScope, extracted.path(), kPassword);
  ASSERT_THAT(manifest, IsOk());
  EXPECT_EQ(manifest->AppImage, kDefaultBackupAppImage);
  EXPECT_EQ(manifest->PostgreSQL, "postgres");
  EXPECT_EQ(vorn::testing::ReadFile(extracted.path() + "/database.dump"), "PGDMP-dump");
  EXPECT_TRUE(std::filesystem::exists(extracted.path() + "/manifest.json"));
}

// Each case fails one step and lists what must follow: the clean-up undoes only what had been
// taken or tried by then.
TEST_F(BackupTest, CleanUpFollowsWhatWasTaken) {
  struct Case {
    std::string name;
    RunnerAnswer failure;
    std::string error;
    std::vector<std::string> tail;  // the commands after the failing one
  };
  // A lock that could not be taken belongs to someone else and is not removed. Once a stop was
  // tried, the application is started again even if the stop reported failure, since it may have
  // taken effect. A failed restart is tried a second time in the clean-up. By the upload the
  // application already runs, so only the lock is left to release.
  const Case cases[] = {
      {"the lock is held by another", {.match = "mkdir ~/deploy", .exit_status = 1},
       "acquire backup lock: ssh failed: exit status 1", {}},
      {"PostgreSQL does not start", {.match = "up --detach", .exit_status = 1},
       "start postgresql for backup: ssh failed: exit status 1", {kUnlock}},
      {"the application does not stop", {.match = " stop app", .exit_status = 1},
       "stop application for consistent backup: ssh failed: exit status 1", {kStart, kUnlock}},
      {"the dump fails", {.match = "pg_dump", .exit_status = 1},
       "create postgresql backup: ssh failed: exit status 1", {kStart, kUnlock}},
      {"the restart fails", {.match = " start app", .exit_status = 1},
       "restart application after backup: ssh failed: exit status 1", {kStart, kUnlock}},
      {"the upload fails", {.match = "scp", .exit_status = 1},
       "upload encrypted backup: scp failed: exit status 1", {kUnlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner(With(c.failure, HealthyHost()));
    // The cases share one project directory and an existing output file is refused, so each needs
    // its own name: "the dump fails" gives "dump.vornbackup" and "the upload fails" gives
    // "uplo.vornbackup".
    const std::string output = project_.path() + "/" + c.name.substr(4, 4) + ".vornbackup";
    auto created = Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                          DefaultBackupTopology(kScope), output);
    EXPECT_THAT(created, ErrorIs(c.error));
    const std::vector<PlannedCommand> commands = runner.commands();
    std::size_t failed = 0;
    // Finds the first command that the failing answer matches; everything after it in the record
    // is clean-up.
    while (failed < commands.size() &&
           RecordingRunner::Line(commands[failed]).find(c.failure.match) == std::string::npos) {
      ++failed;
    }
    // Without a match, `failed + 1` below would point beyond the end of the labels.
    ASSERT_LT(failed, commands.size());
    const std::vector<std::string> labels = Labels(runner);
    EXPECT_THAT(std::vector<std::string>(labels.begin() + failed + 1, labels.end()),
                ElementsAreArray(c.tail));
    EXPECT_THAT(TempLeft(), IsEmpty());
  }
}

// Covers the refusals that need no host: a bad output path, a weak or mismatched password, an
// incomplete topology and no runner.
TEST_F(BackupTest, CreateRefusesBeforeAnyRemoteCommand) {
  std::filesystem::create_directories(project_.path() + "/taken");
  vorn::testing::WriteFile(project_.path() + "/taken/x.vornbackup", "x");
  vorn::testing::ScopedTempDir outside{"vorn-outside"};
  // The path "out-link/x.vornbackup" looks as if it lay inside the project; only resolving the
  // link shows that it leads out of it.
  std::filesystem::create_symlink(outside.path(), project_.path() + "/out-link");
  struct Case {
    std::string output;
    std::string error;
  };
  // The last two names do end with the suffix but are refused for what stands before it: nothing
  // at all, or a name beginning with a dash.
  const Case cases[] = {
      {"../x.vornbackup", "backup output: path must stay inside the project directory"},
      {"out-link/x.vornbackup", "backup output: path must stay inside the project directory"},
      {"backup.tar", "backup output must end with .vornbackup"},
      {"taken/x.vornbackup", fmt::format("backup output {} already exists",
                                         gosem::Quote(project_.path() + "/taken/x.vornbackup"))},
      {".vornbackup", "backup output has an invalid name"},
      {"-x.vornbackup", "backup output has an invalid name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    RecordingRunner runner;
    EXPECT_THAT(Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                       DefaultBackupTopology(kScope), c.output),
                ErrorIs(c.error));
    EXPECT_THAT(runner.commands(), IsEmpty());
    EXPECT_THAT(TempLeft(), IsEmpty());
  }
  // None of the cases reached the prompt: the output path is checked before the user is asked for
  // a password.
  EXPECT_THAT(confirms_, IsEmpty());

  RecordingRunner runner;
  // Eleven bytes, one less than the minimum of 12. The message speaks of bytes, so the length is
  // not counted in characters.
  password_ = "eleven-byte";
  EXPECT_THAT(Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                     DefaultBackupTopology(kScope), ""),
              ErrorIs("backup password must contain at least 12 bytes"));
  EXPECT_THAT(confirms_, ElementsAre(true));
  // A password that is too short ends the operation at once; the offer to try again is made only
  // after a mismatch.
  EXPECT_THAT(questions_, IsEmpty());
  // password_ is still too short, but the prompt fails before it returns a password, so the
  // mismatch is what gets reported.
  mismatches_ = 1;
  retry_ = false;
  EXPECT_THAT(Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                     DefaultBackupTopology(kScope), ""),
              ErrorIs("read backup password: passwords do not match"));
  EXPECT_THAT(questions_, ElementsAre("Passwords do not match. Try again?"));
  EXPECT_THAT(runner.commands(), IsEmpty());
  EXPECT_THAT(TempLeft(), IsEmpty());

  EXPECT_THAT(Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                     BackupTopology{.ProjectName = "x"}, ""),
              ErrorIs("backup topology must include PostgreSQL and application services"));
  // Copies the working setup and removes the runner alone, so that the missing runner is the only
  // thing wrong.
  BackupManager no_runner = Manager(runner);
  no_runner.runner = nullptr;
  EXPECT_THAT(no_runner.Create(Context::Background(), kScope, Credentials(),
                               DefaultBackupTopology(kScope), ""),
              ErrorIs("backup command runner is required"));
}

// One mismatch answered with yes leads to exactly one more prompt, again with confirmation, and
// the backup then goes through.
TEST_F(BackupTest, AMismatchAnsweredYesAsksAgain) {
  RecordingRunner runner(HealthyHost());
  mismatches_ = 1;
  retry_ = true;
  auto created = Manager(runner).Create(Context::Background(), kScope, Credentials(),
                                        DefaultBackupTopology(kScope), "");
  ASSERT_THAT(created, IsOk());
  EXPECT_THAT(confirms_, ElementsAre(true, true));
  EXPECT_THAT(questions_, ElementsAre("Passwords do not match. Try again?"));
  created->second();
}

// ---- verification -------------------------------------------------------------------------------

std::vector<RunnerAnswer> ExistingDeployment(std::vector<RunnerAnswer> more = {}) {
  more.push_back({.match = "VORN_DEPLOYMENT", .stdout_bytes = "VORN_DEPLOYMENT_EXISTS\n"});
  return more;
}

// Reduces a label to its program name because the full line of createdb, pg_restore and dropdb
// during verification holds a database name derived from the clock. Other labels pass through
// whole and are compared exactly.
std::string Program(const std::string& label) {
  for (const std::string_view program : {"createdb", "pg_restore", "dropdb"}) {
    if (label.find(program) != std::string::npos) return std::string(program);
  }
  return label.starts_with("if test -L") ? "check" : label;
}

std::vector<std::string> Programs(const RecordingRunner& runner) {
  std::vector<std::string> programs;
  for (const std::string& label : Labels(runner)) programs.push_back(Program(label));
  return programs;
}

// Verification restores into a database of its own and never stops the application: there is no
// kStop or kStart in the expected order.
TEST_F(BackupTest, VerifyRestoresIntoAThrowAwayDatabase) {
  const CreatedBackup backup = TakeBackup();
  confirms_.clear();
  RecordingRunner runner(ExistingDeployment());
  ASSERT_THAT(Manager(runner).Verify(Context::Background(), kScope, Credentials(),
                                     DefaultBackupTopology(kScope), backup.LocalPath, "", false),
              IsOk());
  // A single prompt without confirmation, since the password already exists and decryption itself
  // shows whether it is right.
  EXPECT_THAT(confirms_, ElementsAre(false));
  EXPECT_THAT(Programs(runner),
              ElementsAre("check", kLock, kUp, "createdb", "pg_restore", "dropdb", kUnlock));
  EXPECT_EQ(out_,
            "Check existing production deployment...\nAcquire backup verification lock...\nStart "
            "PostgreSQL for backup verification...\nCreate isolated verification "
            "database...\nRestore backup into isolated database...\nRemove isolated verification "
            "database...\nBackup verification complete.\n");
  const std::vector<PlannedCommand> commands = runner.commands();
  // Position 4 is pg_restore and position 3 createdb, in the order checked above. The dump comes
  // from the extracted archive on this machine and goes through standard input, so nothing is
  // uploaded for a verification.
  EXPECT_THAT(commands[4].StdinPath, StartsWith(tmp_.path() + "/vorn-backup-verify-"));
  // The single quotes leave the variables to the shell inside the container, so the database
  // password and user never appear as values in the command sent from here.
  EXPECT_THAT(Label(commands[3]),
              HasSubstr("compose exec -T postgres sh -c 'export PGPASSWORD=\"$POSTGRES_PASSWORD\"; "
                        "exec createdb -U \"$POSTGRES_USER\" backup_verify_"));
  EXPECT_THAT(Label(commands[4]),
              HasSubstr("exec pg_restore --exit-on-error --no-owner --no-acl -U "
                        "\"$POSTGRES_USER\" -d backup_verify_"));
  EXPECT_THAT(TempLeft(), IsEmpty());
}

TEST_F(BackupTest, VerifyCleansUpWhatItMade) {
  const CreatedBackup backup = TakeBackup();
  struct Case {
    std::string name;
    std::vector<RunnerAnswer> answers;
    // True means that the caller already took the host's lock, so Verify() must neither take nor
    // release it.
    bool lock_held;
    std::string error;
    std::vector<std::string> programs;
  };
  // A failed createdb leaves nothing to drop; after a later failure the database is dropped before
  // the lock is released. When the final dropdb fails it is tried once more, which gives two in a
  // row, and the first error is the one returned. With the lock held by the caller, the deployment
  // check is left out along with mkdir and rmdir.
  const Case cases[] = {
      {"createdb fails", ExistingDeployment({{.match = "createdb", .exit_status = 1}}), false,
       "create isolated verification database: ssh failed: exit status 1",
       {"check", kLock, kUp, "createdb", kUnlock}},
      {"the restore fails", ExistingDeployment({{.match = "pg_restore", .exit_status = 1}}), false,
       "restore backup into isolated database: ssh failed: exit status 1",
       {"check", kLock, kUp, "createdb", "pg_restore", "dropdb", kUnlock}},
      {"the final dropdb fails", ExistingDeployment({{.match = "dropdb", .exit_status = 1}}), false,
       "remove isolated verification database: ssh failed: exit status 1",
       {"check", kLock, kUp, "createdb", "pg_restore", "dropdb", "dropdb", kUnlock}},
      {"the lock is taken", ExistingDeployment({{.match = "mkdir", .exit_status = 1}}), false,
       "acquire backup verification lock: ssh failed: exit status 1", {"check", kLock}},
      {"a missing deployment",
       {{.match = "VORN_DEPLOYMENT", .stdout_bytes = "VORN_DEPLOYMENT_MISSING\n"}}, false,
       "remote deployment \"shop.example.com\" does not exist", {"check"}},
      {"the caller holds the lock", {}, true, "", {kUp, "createdb", "pg_restore", "dropdb"}},
      {"the caller holds the lock and the restore fails",
       {{.match = "pg_restore", .exit_status = 1}}, true,
       "restore backup into isolated database: ssh failed: exit status 1",
       {kUp, "createdb", "pg_restore", "dropdb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner(c.answers);
    out_.clear();
    const Status got =
        Manager(runner).Verify(Context::Background(), kScope, Credentials(),
                               DefaultBackupTopology(kScope), backup.LocalPath, kPassword, c.lock_held);
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
    EXPECT_THAT(Programs(runner), ElementsAreArray(c.programs));
    // When the regular dropdb fails, the clean-up's second attempt prints no line of its own, so
    // the message never stands twice in a row.
    EXPECT_EQ(out_.find("Remove isolated verification database...\nRemove"), std::string::npos);
    EXPECT_THAT(TempLeft(), IsEmpty());
  }
  // A failed restore prints no line for the clean-up's dropdb.
  RecordingRunner runner(ExistingDeployment({{.match = "pg_restore", .exit_status = 1}}));
  out_.clear();
  // The error itself is covered by the cases above; only the printed lines matter here.
  IgnoreError(Manager(runner).Verify(Context::Background(), kScope, Credentials(),
                                     DefaultBackupTopology(kScope), backup.LocalPath, kPassword,
                                     false),
              "");
  EXPECT_EQ(out_.find("Remove isolated"), std::string::npos);
}

// The path, the password and the scope stored in the archive are all checked on this machine, so
// none of these failures takes the lock or starts a service.
TEST_F(BackupTest, VerifyRefusesABadArchiveBeforeTheHost) {
  const CreatedBackup backup = TakeBackup();
  confirms_.clear();
  RecordingRunner runner(ExistingDeployment());
  EXPECT_THAT(Manager(runner).Verify(Context::Background(), kScope, Credentials(),
                                     DefaultBackupTopology(kScope), "../x.vornbackup", "", false),
              ErrorIs("backup archive: path must stay inside the project directory"));
  // The path is refused before the user is asked for anything.
  EXPECT_THAT(confirms_, IsEmpty());
  const Status wrong =
      Manager(runner).Verify(Context::Background(), kScope, Credentials(),
                             DefaultBackupTopology(kScope), backup.LocalPath, "wrong-password-1", false);
  EXPECT_THAT(wrong, ErrorContains("decrypt backup: "));
  // The password is right here, so the archive opens and the scope recorded inside it is compared
  // with the one asked for. A backup of one site cannot be verified as another's.
  EXPECT_THAT(Manager(runner).Verify(Context::Background(), "other.example.com", Credentials(),
                                     DefaultBackupTopology("other.example.com"), backup.LocalPath,
                                     kPassword, false),
              ErrorIs("backup scope \"shop.example.com\" does not match \"other.example.com\""));
  EXPECT_THAT(runner.commands(), IsEmpty());
  EXPECT_THAT(out_, IsEmpty());
  EXPECT_THAT(TempLeft(), IsEmpty());
}

// Cancels the operation's context when a command's line holds `at`, then answers as a
// program that was interrupted would; records each command with whether its context was
// still live.
class InterruptingRunner final : public CommandRunner {
 public:
  InterruptingRunner(Canceller cancel, std::string at)
      : cancel_(std::move(cancel)), at_(std::move(at)) {}
  Status Run(const Context& ctx, const PlannedCommand& command) override {
    // Cancels before the context is looked at, so the matching command is itself the first to see
    // the interrupt.
    if (RecordingRunner::Line(command).find(at_) != std::string::npos) cancel_.Cancel();
    // Looks at the context passed with this command. A clean-up that runs under a context of its
    // own stays live here even after the operation's context was cancelled, and its record carries
    // no "(cancelled)".
    const Status live = ctx.Check();
    ran.push_back(Label(command) + (live ? "" : " (cancelled)"));
    if (!live) return Fail(Wrapf(live.error(), "{} failed", command.Name));
    return Ok();
  }
  std::vector<std::string> ran;

 private:
  Canceller cancel_;
  std::string at_;
};

// Restarting the application, dropping the test database and releasing the lock must work after
// the user's interrupt. If they ran under the cancelled context they would fail at once and leave
// the host stopped or locked.
TEST_F(BackupTest, AnInterruptStillRestartsAndReleases) {
  {
    const auto [ctx, cancel] = Context::Background().WithCancel();
    InterruptingRunner runner(cancel, "pg_dump");
    // Only fills the reference that Manager() asks for; the pointer is replaced two lines further
    // down, before any command runs.
    RecordingRunner unused;
    BackupManager manager = Manager(unused);
    manager.runner = &runner;
    EXPECT_THAT(manager.Create(ctx, kScope, Credentials(), DefaultBackupTopology(kScope), ""),
                ErrorContains("create postgresql backup: "));
    ASSERT_GE(runner.ran.size(), 3u);
    // Compared as whole strings: a clean-up command sent with the cancelled context would end in "
    // (cancelled)" and not match.
    EXPECT_THAT(std::vector<std::string>(runner.ran.end() - 2, runner.ran.end()),
                ElementsAre(kStart, kUnlock));
  }
  const CreatedBackup backup = TakeBackup();
  const auto [ctx, cancel] = Context::Background().WithCancel();
  InterruptingRunner runner(cancel, "pg_restore");
  RecordingRunner unused;
  BackupManager manager = Manager(unused);
  manager.runner = &runner;
  EXPECT_THAT(manager.Verify(ctx, kScope, Credentials(), DefaultBackupTopology(kScope),
                             backup.LocalPath, kPassword, /*lock_held=*/false),
              ErrorContains("restore backup into isolated database: "));
  ASSERT_GE(runner.ran.size(), 2u);
  EXPECT_THAT(runner.ran.back(), kUnlock);
  // Program() cuts the label down to "dropdb" and with it any "(cancelled)", so the next check
  // looks at the full record.
  EXPECT_THAT(Program(runner.ran[runner.ran.size() - 2]), "dropdb");
  EXPECT_THAT(runner.ran[runner.ran.size() - 2], Not(HasSubstr("(cancelled)")));
  EXPECT_THAT(TempLeft(), IsEmpty());
}

// ---- restore ------------------------------------------------------------------------------------

// The programs of a restore with the staging directory's id written "ID" and the uploads
// written "scp NAME".
std::vector<std::string> RestorePrograms(const RecordingRunner& runner) {
  // Matches the form of BackupID(): ".restore-20240610T061320.123456789Z" becomes ".restore-ID".
  // The expected lists can then be constants although the ID follows the clock. Compiled once and
  // kept for all calls.
  static const NoDestructor<RE2> kStage(R"(\.restore-[0-9]{8}T[0-9]{6}\.[0-9]{9}Z)");
  std::vector<std::string> programs;
  for (const PlannedCommand& command : runner.commands()) {
    std::string label = Program(Label(command));
    RE2::GlobalReplace(&label, *kStage, ".restore-ID");
    // The last argument of an upload is its target, so the label tells which staged file was
    // written, for example "scp database.dump".
    if (command.Name == "scp") label = "scp " + gosem::Base(command.Args.back());
    programs.push_back(label);
  }
  return programs;
}

const std::string kStage = "~/deploy/shop.example.com/.restore-ID";
// The three uploads go into a new staging directory one after the other; tests cut this list short
// to describe an upload that failed.
const std::vector<std::string> kUploads = {"mkdir " + kStage, "scp database.dump",
                                           "scp persistent.tar.gz", "scp application-image.tar"};
// The files are removed by name and the directory with rmdir, which refuses one that is not empty,
// so nothing unexpected is deleted. `rm -f` accepts a missing file, which lets the same four
// commands clean up after a partial upload.
const std::vector<std::string> kStagingRemoval = {
    "rm -f " + kStage + "/database.dump", "rm -f " + kStage + "/persistent.tar.gz",
    "rm -f " + kStage + "/application-image.tar", "rmdir " + kStage};
const std::string kLoad = "docker load --input " + kStage + "/application-image.tar";
// Unpacks as root in a container without network that sees only the scope's directory. Root and
// --numeric-owner let the files get back the numeric owners recorded in the archive, whatever the
// login user on the host may do.
const std::string kUnpack = "docker run --rm --user 0:0 --network none --log-driver none --volume "
                            "~/deploy/shop.example.com:/vorn-scope " +
                            std::string(kDefaultHelperImage) + " tar -xzf /vorn-scope/.restore-ID/"
                            "persistent.tar.gz --numeric-owner -C /vorn-scope";
const std::string kUpAll = "compose up --detach --wait";

// Joins fragments into one expected command list, so a case can be written as the phases it goes
// through.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The uploads come before the stop, so the application is down only while image, files and
// database are put back. The staging directory is removed while the lock is still held.
TEST_F(BackupTest, RestorePutsTheBackupBack) {
  const CreatedBackup backup = TakeBackup();
  confirms_.clear();
  RecordingRunner runner(ExistingDeployment());
  ASSERT_THAT(Manager(runner).Restore(Context::Background(), kScope, Credentials(),
                                      DefaultBackupTopology(kScope), backup.LocalPath, true),
              IsOk());
  EXPECT_THAT(confirms_, ElementsAre(false));
  EXPECT_THAT(RestorePrograms(runner),
              ElementsAreArray(Concat({{"check", kLock}, kUploads,
                                       {kStop, kLoad, kUnpack, "pg_restore", kUpAll},
                                       kStagingRemoval, {kUnlock}})));
  EXPECT_EQ(out_,
            "Check existing production deployment...\nAcquire restore lock...\nCreate restore "
            "staging directory...\nUpload database backup...\nUpload persistent files "
            "backup...\nUpload application image backup...\nStop application before "
            "restore...\nRestore application image...\nRestore persistent files...\nRestore "
            "PostgreSQL database...\nStart restored application...\nRemove restore staging file "
            "database.dump...\nRemove restore staging file persistent.tar.gz...\nRemove restore "
            "staging file application-image.tar...\nRemove restore staging directory...\nRestore "
            "complete.\n");
  const std::vector<PlannedCommand> commands = runner.commands();
  // The dump goes from this machine on standard input; the staged copy is not read.
  const PlannedCommand& pg_restore = commands[9];
  EXPECT_THAT(Label(pg_restore),
              HasSubstr("compose exec -T postgres sh -c 'export PGPASSWORD=\"$POSTGRES_PASSWORD\"; "
                        "exec pg_restore --clean --if-exists --exit-on-error --no-owner --no-acl -U "
                        "\"$POSTGRES_USER\" -d \"$POSTGRES_DB\"'"));
  EXPECT_THAT(pg_restore.StdinPath, StartsWith(tmp_.path() + "/vorn-backup-restore-"));
  EXPECT_THAT(pg_restore.StdinPath, ::testing::EndsWith("/database.dump"));
  // The argument before the target is the upload's source. It equals the path that pg_restore
  // reads, which shows that both use the same extracted local file.
  EXPECT_EQ(commands[3].Args[commands[3].Args.size() - 2], pg_restore.StdinPath);
  EXPECT_THAT(TempLeft(), IsEmpty());
}

// The clean-up has a fixed order: first the staging directory, then the application if a stop had
// been tried, and the lock last, so that no other operation can begin while the host is still
// being tidied.
TEST_F(BackupTest, RestoreCleansUpInOrder) {
  const CreatedBackup backup = TakeBackup();
  struct Case {
    std::string name;
    std::vector<RunnerAnswer> answers;
    std::string error;
    std::vector<std::string> programs;
  };
  // An upload that fails comes before the stop, so no start follows. A failed pg_restore does not
  // roll back the loaded image or the unpacked files; the application is simply started on them.
  // In the last case the first `rm -f` fails after the restored application is up: all four
  // removals are then tried, continuing although each `rm -f` fails again, and no further start is
  // sent.
  const Case cases[] = {
      {"a missing deployment takes no lock",
       {{.match = "VORN_DEPLOYMENT", .stdout_bytes = "VORN_DEPLOYMENT_MISSING\n"}},
       "remote deployment \"shop.example.com\" does not exist", {"check"}},
      {"a held lock is left to its holder", ExistingDeployment({{.match = "mkdir", .exit_status = 1}}),
       "acquire restore lock: ssh failed: exit status 1", {"check", kLock}},
      {"a failed upload never starts the application",
       ExistingDeployment({{.match = "persistent.tar.gz deploy@", .exit_status = 1}}),
       "upload persistent files backup: scp failed: exit status 1",
       Concat({{"check", kLock}, {kUploads.begin(), kUploads.end() - 1}, kStagingRemoval,
               {kUnlock}})},
      {"a failed stop is undone",
       ExistingDeployment({{.match = "stop app", .exit_status = 1}}),
       "stop application before restore: ssh failed: exit status 1",
       Concat({{"check", kLock}, kUploads, {kStop}, kStagingRemoval, {kStart, kUnlock}})},
      {"a failed database restore keeps image and files",
       ExistingDeployment({{.match = "pg_restore", .exit_status = 1}}),
       "restore postgresql database: ssh failed: exit status 1",
       Concat({{"check", kLock}, kUploads, {kStop, kLoad, kUnpack, "pg_restore"}, kStagingRemoval,
               {kStart, kUnlock}})},
      {"a failed staging removal after the start is tried once more",
       ExistingDeployment({{.match = "rm -f", .exit_status = 1}}),
       "remove restore staging file database.dump: ssh failed: exit status 1",
       Concat({{"check", kLock}, kUploads, {kStop, kLoad, kUnpack, "pg_restore", kUpAll},
               {kStagingRemoval.front()}, kStagingRemoval, {kUnlock}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRunner runner(c.answers);
    out_.clear();
    EXPECT_THAT(Manager(runner).Restore(Context::Background(), kScope, Credentials(),
                                        DefaultBackupTopology(kScope), backup.LocalPath, true),
                ErrorIs(c.error));
    EXPECT_THAT(RestorePrograms(runner), ElementsAreArray(c.programs));
    // The closing line is printed only after full success, so a failure during the final tidying
    // suppresses it as well.
    EXPECT_EQ(out_.find("Restore complete."), std::string::npos);
    EXPECT_THAT(TempLeft(), IsEmpty());
  }
}

// As with verification, each refusal happens on this machine, with the host still untouched.
TEST_F(BackupTest, RestoreRefusesBeforeTheHost) {
  const CreatedBackup backup = TakeBackup();
  confirms_.clear();
  BackupManager no_runner = Manager(*std::make_unique<RecordingRunner>());
  no_runner.runner = nullptr;
  // The replace flag is tested before anything else.
  EXPECT_THAT(no_runner.Restore(Context::Background(), "Bad", DeployCredentials{},
                                DefaultBackupTopology(kScope), "../x", false),
              ErrorIs("restore requires --replace to replace the active deployment"));
  // All other arguments are valid here, and the missing runner is reported before the password is
  // asked for.
  EXPECT_THAT(no_runner.Restore(Context::Background(), kScope, Credentials(),
                                DefaultBackupTopology(kScope), backup.LocalPath, true),
              ErrorIs("backup command runner is required"));
  EXPECT_THAT(confirms_, IsEmpty());

  RecordingRunner runner(ExistingDeployment());
  EXPECT_THAT(Manager(runner).Restore(Context::Background(), kScope, Credentials(),
                                      DefaultBackupTopology(kScope), "../x.vornbackup", true),
              ErrorIs("backup archive: path must stay inside the project directory"));
  EXPECT_THAT(confirms_, IsEmpty());
  password_ = "wrong-password-1";
  EXPECT_THAT(Manager(runner).Restore(Context::Background(), kScope, Credentials(),
                                      DefaultBackupTopology(kScope), backup.LocalPath, true),
              ErrorContains("decrypt backup: "));
  // Set back to the right password, so the archive can be opened and the mismatch of scopes is
  // what stops the restore.
  password_ = kPassword;
  EXPECT_THAT(Manager(runner).Restore(Context::Background(), "other.example.com", Credentials(),
                                      DefaultBackupTopology("other.example.com"), backup.LocalPath,
                                      true),
              ErrorIs("backup scope \"shop.example.com\" does not match \"other.example.com\""));
  EXPECT_THAT(runner.commands(), IsEmpty());
  EXPECT_THAT(out_, IsEmpty());
  EXPECT_THAT(TempLeft(), IsEmpty());
}

// An interrupt during pg_restore comes after the stop, so the application has to be started again
// and the lock released.
TEST_F(BackupTest, AnInterruptedRestoreStillStartsAndReleases) {
  const CreatedBackup backup = TakeBackup();
  const auto [ctx, cancel] = Context::Background().WithCancel();
  InterruptingRunner runner(cancel, "pg_restore");
  RecordingRunner unused;
  BackupManager manager = Manager(unused);
  manager.runner = &runner;
  EXPECT_THAT(manager.Restore(ctx, kScope, Credentials(), DefaultBackupTopology(kScope),
                              backup.LocalPath, true),
              ErrorContains("restore postgresql database: "));
  ASSERT_GE(runner.ran.size(), 2u);
  // Equality also rules out the " (cancelled)" suffix: the start and the release both ran under a
  // context that was still live.
  EXPECT_EQ(runner.ran[runner.ran.size() - 2], kStart);
  EXPECT_EQ(runner.ran.back(), kUnlock);
  EXPECT_THAT(TempLeft(), IsEmpty());
}

}  // namespace
}  // namespace vorn::deployc
