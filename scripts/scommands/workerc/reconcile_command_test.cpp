/*
 * Drives the reconcile command through a real terminal registration, from the words of a command
 * line to the journal of a running gateway. The fixture swaps a curl HTTP client into the fake
 * world, so requests travel over Unix sockets under the test directory. The first two tests cover
 * refusals, in the order Validate and Run make them. The last one builds an operation with an
 * unknown outcome, serves it through a DockerGateway and checks what the command left in the
 * journal.
 */
#include "scripts/scommands/workerc/reconcile_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/net/http_client.h"
#include "platform/net/listener.h"
#include "scripts/scommands/workerc/register.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

namespace stdfs = std::filesystem;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Project and target must agree with the journal binding and the gateway policy that the last test
// builds, "p" and "t".
const std::string kBinding =
    R"({"project":"p","target":"t","stages":["prod"],"branches":["main"]})";
// Validate has one error for all its conditions, so a single text serves each row of the first
// test.
const std::string kRefused =
    "private config, run, verified outcome and explicit termination confirmation are required";

class ReconcileCommandTest : public terminal::testing::TerminalFixture {
 public:
  using TerminalFixture::dir_;
  using TerminalFixture::WriteFile;

  // The order matters: WorldWithHttp dereferences http_, and RegisterCommands hands the commands a
  // reference to *world_, so the client comes first, then the world, then the registration.
  void SetUp() override {
    Expected<std::unique_ptr<net::HttpClient>> http = net::NewCurlHttpClient({});
    ASSERT_TRUE(http.has_value());
    http_ = std::move(*http);
    world_ = std::make_unique<outside::Outside>(WorldWithHttp());
    RegisterCommands(*terminal_, *world_);
  }

  // Everything but the disk and the HTTP client is taken from outside_, which is why the tests can
  // look at outside_.out and outside_.err to see what a command printed.
  outside::Outside WorldWithHttp() {
    const outside::Outside& fake = outside_;
    return outside::Outside{.disk = *disk_,
                            .clock = fake.clock,
                            .launcher = fake.launcher,
                            .http = *http_,
                            .random = fake.random,
                            .in = fake.in,
                            .out = fake.out,
                            .err = fake.err,
                            .env = fake.env,
                            .console = fake.console,
                            .pid = fake.pid,
                            .program = fake.program,
                            .host_name = fake.host_name,
                            .system_name = fake.system_name,
                            .interfaces = fake.interfaces};
  }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

  // The orchestrator provisioning with `binding` and a gateway token of `token_size`.
  void WriteProvisioning(const std::string& binding = kBinding,
                         size_t token_size = 32) {
    // The JSON is joined by hand without escaping, so `binding` must already be valid JSON. The
    // socket path is gw.sock, where the last test starts its listener; in the other tests nothing
    // listens there. Each call replaces the record of the call before.
    WriteFile("orchestrator.json", R"({"binding":)" + binding + R"(,"gateway_socket":")" +
                                       Path("gw.sock") + R"(","gateway_token":")" +
                                       std::string(token_size, 'g') + R"("})");
    // Replaces the mode with read and write for the owner alone, whatever the umask gave the new
    // file.
    stdfs::permissions(Path("orchestrator.json"), stdfs::perms::owner_read | stdfs::perms::owner_write);
  }

  // Puts the command name before `extra` and goes through RunCommand, so option parsing and
  // Validate take part as well as Run.
  Status Reconcile(const Context& ctx, std::vector<std::string> extra) {
    std::vector<std::string> words{"worker:orchestrator:reconcile"};
    words.insert(words.end(), extra.begin(), extra.end());
    return terminal_->RunCommand(ctx, words);
  }

  // Declared before world_, and therefore destroyed after it, because the world is built over
  // *http_.
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<outside::Outside> world_;
};

// No provisioning file is written in this test: the refusal has to come from the options, before
// Run would try to read one.
TEST_F(ReconcileCommandTest, EveryRefusalOfTheCommandLineHasOneMessage) {
  const std::string config = "--config=" + Path("orchestrator.json");
  // Each row breaks one condition and keeps the rest valid, so a dropped check shows up as one
  // failing row. The first lacks the confirmation; "Failed" shows that the outcome is
  // case-sensitive; the run IDs try a leading dash, a leading dot, 129 characters, an empty value
  // and no value; then come a relative config, no config and a stray positional argument.
  const std::vector<std::vector<std::string>> rows = {
      {config, "--run=op1"},
      {config, "--run=op1", "--confirmed-stopped", "--outcome=unknown"},
      {config, "--run=op1", "--confirmed-stopped", "--outcome=Failed"},
      {config, "--run=-x", "--confirmed-stopped"},
      {config, "--run=.x", "--confirmed-stopped"},
      {config, "--run=" + std::string(129, 'a'), "--confirmed-stopped"},
      {config, "--run=", "--confirmed-stopped"},
      {config, "--confirmed-stopped"},
      {"--config=orchestrator.json", "--run=op1", "--confirmed-stopped"},
      {"--run=op1", "--confirmed-stopped"},
      {config, "--run=op1", "--confirmed-stopped", "extra"},
  };
  for (const std::vector<std::string>& row : rows) {
    // Names the row by its second and last words, or by its sole word if it has just one, since
    // the expected message is the same for all rows.
    SCOPED_TRACE(row.size() > 1 ? row[1] + " " + row.back() : row[0]);
    EXPECT_THAT(Reconcile(ctx_, row), ErrorIs(kRefused));
  }
}

// The same valid command line is used throughout; what changes is the context or the provisioning
// record, so each error belongs to a later stage than Validate.
TEST_F(ReconcileCommandTest, RefusalsBeforeTheGatewayIsReached) {
  const std::vector<std::string> words{"--config=" + Path("orchestrator.json"), "--run=op1",
                                       "--confirmed-stopped"};
  WriteProvisioning();
  // The predicate accepts any string, so it refuses nothing itself and the error has to come from
  // Run's own IsUntrusted test.
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  EXPECT_THAT(Reconcile(untrusted, words),
              ErrorIs("reconciliation requires administrator provisioning"));
  // No socket: nothing answers.
  EXPECT_THAT(Reconcile(ctx_, words), ErrorIs("restricted gateway unavailable"));
  // The empty project makes the binding invalid. The error differs from the "unavailable" one
  // above although the socket is still missing, which shows that the binding is checked before the
  // gateway is contacted.
  WriteProvisioning(R"({"project":"","target":"t"})");
  EXPECT_THAT(Reconcile(ctx_, words), ErrorIs("invalid provisioned binding"));
  // 31 characters is one short of the default 32, which got past this check above and failed only
  // for want of a listener.
  WriteProvisioning(kBinding, 31);
  EXPECT_THAT(Reconcile(ctx_, words), ErrorIs("gateway machine provisioning required"));
  EXPECT_TRUE(outside_.out.str().empty());
}

// Leaves out --outcome, so the "failed" default of ReconcileOptions has to travel through the
// client and the gateway into the journal.
TEST_F(ReconcileCommandTest, AConfirmationWithoutAnOutcomeSettlesTheExecutionAsFailed) {
  Expected<std::unique_ptr<orchestrator::testing::FakeEngine>> engine =
      orchestrator::testing::FakeEngine::Start(Path("docker.sock"));
  ASSERT_TRUE(engine.has_value());
  stdfs::create_directories(Path("state"));
  stdfs::permissions(Path("state"), stdfs::perms::owner_all);
  const orchestrator::Binding binding{.Project = "p", .Target = "t", .Stages = {"prod"},
                                      .Branches = {"main"}};
  Expected<std::unique_ptr<orchestrator::Journal>> journal =
      orchestrator::Journal::Open(*disk_, Path("state/gateway"), binding);
  ASSERT_TRUE(journal.has_value());
  orchestrator::Release release{.ID = "r1",
                                .Stage = "prod",
                                .Commit = std::string(40, 'a'),
                                .Branch = "main",
                                .Bundle = std::string(64, 'b'),
                                .Manifest = {"{}"},
                                .Images = {{"runtime", "registry.example/r@sha256:" +
                                                           std::string(64, 'c')}},
                                .SecretVersion = "s1"};
  const gosem::Time at{.unix_seconds = 1'600'000'000};
  // Walks op1 through queueing, claiming and starting to an "unknown" finish, the state that the
  // command is there to settle. The release merely gets op1 into the journal; no assertion looks
  // at it.
  ASSERT_THAT((*journal)->Enqueue("op1", "deploy", release, at), IsOk());
  ASSERT_TRUE((*journal)->Claim(at).has_value());
  ASSERT_THAT((*journal)->Started("op1", std::string(64, 'e'), at), IsOk());
  ASSERT_THAT((*journal)->Finish("op1", "unknown", false, at), IsOk());
  std::ostringstream log;
  auto gateway =
      std::make_shared<orchestrator::DockerGateway>(*disk_, *http_, world_->clock, log);
  // A raw pointer: `journal` keeps ownership. It is declared before the gateway and the listener,
  // so it is destroyed after both.
  gateway->Journal = journal->get();
  // Two sockets are in play: the gateway reaches the fake engine on docker.sock, while the command
  // reaches the gateway on gw.sock.
  gateway->Socket = Path("docker.sock");
  // The same 32 characters that WriteProvisioning stores by default, so the client presents the
  // token the gateway holds.
  gateway->Token = std::string(32, 'g');
  gateway->Policy.Project = "p";
  gateway->Policy.Target = "t";
  Expected<std::unique_ptr<net::Listener>> listener =
      net::Listener::Start(gateway, net::ListenerOptions{.unix_socket_path = Path("gw.sock")});
  ASSERT_TRUE(listener.has_value());
  WriteProvisioning();

  ASSERT_THAT(Reconcile(ctx_, {"--config=" + Path("orchestrator.json"), "--run=op1",
                               "--confirmed-stopped"}),
              IsOk())
      << log.str();
  // op1 is the sole operation enqueued, so index 0 is the settled one. Reconciled is checked
  // beside the status because "failed" alone would not show that a confirmation set it.
  const orchestrator::Operation settled = (*journal)->Snapshot().Operations.at(0);
  EXPECT_EQ(settled.Status, "failed");
  EXPECT_TRUE(settled.Reconciled);
  EXPECT_TRUE(outside_.out.str().empty());
  EXPECT_TRUE(outside_.err.str().empty());
}

}  // namespace
}  // namespace vorn::workerc
