/*
 * Drives both machine commands through the terminal with real files, unix sockets and threads,
 * against a fake control plane and, in the last test, a fake container engine. The fixture writes
 * complete provisioning files, and table rows spoil one detail each to reach one refusal.
 * Long-running commands go on a second thread: the test polls for a visible effect, cancels the
 * context, joins, and only then reads the returned status. The last test carries a signed
 * operation from the control plane's poll to its recorded outcome.
 */
#include "scripts/scommands/workerc/machine_commands.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/crypto/crypto.h"
#include "scripts/scommands/workerc/control_plane_test.h"
#include "platform/json/writer.h"
#include "platform/net/listener.h"
#include "scripts/scommands/workerc/register.h"
#include "scripts/sservices/orchestrator/control_plane.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/snapshot.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::workerc {
namespace {

namespace stdfs = std::filesystem;
using net::testing::FakeReply;
using testing::Action;
using testing::WorldOf;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;

// The image reference is pinned by digest. The gateway's policy, the fake engine and the release
// all use this one string, so that they agree on the image.
const std::string kImage =
    "registry.example/shop/runtime:1.4@sha256:"
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

class MachineCommandsTest : public terminal::testing::TerminalFixture {
 public:
  using TerminalFixture::dir_;
  using TerminalFixture::ReadFile;
  using TerminalFixture::WriteFile;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(plane_.Start());
    // The control plane has to be started first, since the world is built around its client.
    // RegisterCommands then gives the terminal commands bound to this world.
    world_ = std::make_unique<outside::Outside>(WorldOf(outside_, *disk_, *plane_.client));
    RegisterCommands(*terminal_, *world_);
    stdfs::create_directories(Path("state"));
    stdfs::create_directories(Path("profile"));
    stdfs::create_directories(Path("snapshots"));
  }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  // The default mode is 0600, which the provisioning reader demands. It is set explicitly after
  // each write, so a row that loosened the mode does not affect the next one.
  void WritePrivate(const std::string& rel, std::string_view content,
                    stdfs::perms mode = stdfs::perms::owner_read | stdfs::perms::owner_write) {
    WriteFile(rel, content);
    stdfs::permissions(Path(rel), mode);
  }

  // An orchestrator provisioning with `members` replacing or adding to the complete ones.
  void WriteOrchestrator(const std::string& extra = "") {
    WritePrivate("orchestrator.json",
                 R"({"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},)"
                 R"("origin":")" + plane_.server->Url("") + R"(","token":")" + std::string(32, 'T') +
                     R"(","preparation_key":")" + crypto::Base64(std::string(32, 'k')) +
                     R"(","journal":")" + Path("state/journal") + R"(","keys":")" +
                     Path("state/keys") + R"(","snapshots":")" + Path("state/snapshots") +
                     R"(","cache":")" + Path("state/cache") + R"(","gateway_socket":")" +
                     Path("gw.sock") + R"(")" + extra + "}");
  }

  // A gateway provisioning: the profile's `mount` (a source path) and `project`.
  void WriteGateway(const std::string& mount = "", const std::string& project = "shop") {
    const std::string source = mount.empty() ? Path("profile") : mount;
    WritePrivate(
        "gateway.json",
        R"({"binding":{"project":"shop","target":"production","stages":["prod"],"branches":["main"]},)"
        R"("policy":{"project":")" + project + R"(","target":"production","stages":["prod"],)"
        R"("images":[")" + kImage + R"("],"network":"vorn-infra","snapshot_root":")" +
            Path("snapshots") + R"(","mounts":[{"source":")" + source +
            R"(","target":"/etc/profile","read_only":true}],"scripts":["deploy.vorn"]},)"
            R"("journal":")" + Path("state/journal") + R"(","listen":")" + Path("gw.sock") +
            R"(","docker_socket":")" + Path("docker.sock") + R"(","token":")" +
            std::string(32, 'g') + R"("})");
  }

  Status Orchestrator(const Context& ctx) {
    return terminal_->RunCommand(
        ctx, std::vector<std::string>{"worker:orchestrator:run", "--config=" + Path("orchestrator.json")});
  }
  Status Gateway(const Context& ctx) {
    return terminal_->RunCommand(
        ctx, std::vector<std::string>{"worker:infrastructure:gateway", "--config=" + Path("gateway.json")});
  }

  testing::ControlPlaneServer plane_;
  std::unique_ptr<outside::Outside> world_;
};

TEST_F(MachineCommandsTest, BothNeedOneAbsoluteConfigOutsideUntrustedRecipes) {
  for (const std::string name : {"worker:orchestrator:run", "worker:infrastructure:gateway"}) {
    SCOPED_TRACE(name);
    // A relative path, a surplus word and a missing option all give the same message.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{name, "--config=orchestrator.json"},
          std::vector<std::string>{name, "--config=" + Path("x.json"), "extra"},
          std::vector<std::string>{name}}) {
      EXPECT_THAT(terminal_->RunCommand(ctx_, words),
                  ErrorIs("an absolute --config path and no positional arguments are required"));
    }
    const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
    // The test creates no /x.json, so getting this message rather than a read error shows that the
    // refusal comes before the file is opened.
    EXPECT_THAT(terminal_->RunCommand(untrusted, std::vector<std::string>{name, "--config=/x.json"}),
                ErrorIs("machine runtime cannot be started from an untrusted recipe"));
  }
}

TEST_F(MachineCommandsTest, TheOrchestratorChecksItsProvisioningBeforeOpeningAnything) {
  struct Row {
    const char* name;
    std::function<void(MachineCommandsTest&)> setup;
    const char* want;
  };
  const Row rows[] = {
      {"a key of 31 bytes",
       [](MachineCommandsTest& t) {
         // The gateway token is given at its full 32 characters, which leaves the key as the only
         // thing wrong.
         t.WriteOrchestrator(R"(,"gateway_token":")" + std::string(32, 'g') + R"(")");
         std::string text = t.ReadFile("orchestrator.json");
         const std::string key = crypto::Base64(std::string(32, 'k'));
         // Padded Base64 takes 44 characters for 31 bytes just as for 32, so the text keeps its
         // length and only the decoded size gives the short key away.
         text.replace(text.find(key), key.size(), crypto::Base64(std::string(31, 'k')));
         t.WritePrivate("orchestrator.json", text);
       },
       "incomplete orchestrator provisioning"},
      {"a gateway token of 31 characters",
       [](MachineCommandsTest& t) {
         // One character below the minimum, with everything else complete.
         t.WriteOrchestrator(R"(,"gateway_token":")" + std::string(31, 'g') + R"(")");
       },
       "incomplete orchestrator provisioning"},
      {"a joined server under another binding",
       [](MachineCommandsTest& t) {
         // The journal and tokens are absent as well, yet the binding error is expected: s1
         // against s2 is compared before completeness is checked.
         t.WritePrivate(
             "orchestrator.json",
             R"({"binding":{"project":"g","target":"s1","group":"g","server":"s1"},"origin":"x",)"
             R"("server":{"group":"g","id":"s2","name":"web1"}})");
       },
       "the binding does not match the joined server"},
      {"not private",
       [](MachineCommandsTest& t) {
         t.WriteOrchestrator();
         // This is mode 0740; the group's read bit is enough for a refusal. The expected message
         // contains the fixture's path, so the row leaves it empty and the loop fills it in.
         stdfs::permissions(t.Path("orchestrator.json"), stdfs::perms::owner_all |
                                                             stdfs::perms::group_read);
       },
       ""},
      {"includes null",
       [](MachineCommandsTest& t) { t.WritePrivate("orchestrator.json", R"({"includes":null})"); },
       "provisioning includes must be an array of relative paths"},
      {"an empty object", [](MachineCommandsTest& t) { t.WritePrivate("orchestrator.json", "{}"); },
       "incomplete orchestrator provisioning"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.setup(*this);
    std::string want = row.want;
    if (want.empty()) want = "provisioning must be a private regular file (0600): " + Path("orchestrator.json");
    EXPECT_THAT(Orchestrator(ctx_), ErrorIs(want));
    // Each refusal must come before Journal::Open, so no row may leave a journal behind.
    EXPECT_FALSE(stdfs::exists(Path("state/journal")));
  }
}

TEST_F(MachineCommandsTest, AJoinedServerWithoutAJournalOnlySendsHeartbeats) {
  // Group and server agree with the binding, and no journal is named, so the command takes the
  // path that runs the heartbeat alone. The missing keys, cache and gateway members must not
  // matter there.
  WritePrivate(
      "orchestrator.json",
      R"({"binding":{"project":"g","target":"s1","group":"g","server":"s1"},"origin":")" +
          plane_.server->Url("") + R"(","token":")" + std::string(32, 'T') +
          R"(","server":{"group":"g","id":"s1","name":"web1"}})");
  plane_.server->Route(Action("heartbeat"),
                       FakeReply{.body = R"({"id":"s1","group":"g","name":"web1","state":"active"})"});
  auto [ctx, cancel] = ctx_.WithCancel();
  // Written by the command's thread and read only after join, which orders the two accesses.
  Status ran;
  std::jthread command([&] { ran = Orchestrator(ctx); });
  // Waits at most 400 times 10 ms, about four seconds, for two requests. A second one shows that
  // the command goes on after its first exchange.
  for (int i = 0; i < 400 && plane_.server->requests().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel.Cancel();
  command.join();
  EXPECT_THAT(ran, IsOk());
  EXPECT_GE(plane_.server->requests().size(), 2u);
  EXPECT_NE(outside_.err.str().find("orchestrator: server web1 in group g is active\n"),
            std::string::npos);
}

TEST_F(MachineCommandsTest, TheGatewayRefusesAnUnsafeStart) {
  struct Row {
    const char* name;
    std::function<void(MachineCommandsTest&)> setup;
    const char* want;
  };
  const Row rows[] = {
      {"a listen path that is a file",
       [](MachineCommandsTest& t) {
         t.WriteGateway();
         // An empty regular file. The provisioning is otherwise complete, so the command opens its
         // journal and gets as far as the listen path before it refuses.
         t.WriteFile("gw.sock", "");
       },
       "gateway listen path exists and is not a socket"},
      {"a mount holding the journal",
       [](MachineCommandsTest& t) { t.WriteGateway(t.Path("state")); },
       "recipe mount exposes private gateway state or credentials"},
      {"a mount holding the provisioning file",
       [](MachineCommandsTest& t) { t.WriteGateway(t.dir_); },
       "recipe mount exposes private gateway state or credentials"},
      {"another project", [](MachineCommandsTest& t) { t.WriteGateway("", "other"); },
       "policy binding mismatch"},
      {"a short token",
       [](MachineCommandsTest& t) {
         t.WriteGateway();
         std::string text = t.ReadFile("gateway.json");
         // Shortens the token from 32 to 31 characters and leaves the rest of the file as it was.
         text.replace(text.find(std::string(32, 'g')), 32, std::string(31, 'g'));
         t.WritePrivate("gateway.json", text);
       },
       "incomplete gateway provisioning"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the file left by the first row, so that no later row depends on it.
    stdfs::remove(Path("gw.sock"));
    row.setup(*this);
    EXPECT_THAT(Gateway(ctx_), ErrorIs(row.want));
  }
}

TEST_F(MachineCommandsTest, TheGatewayReplacesAStaleSocketAndStopsCleanly) {
  WriteGateway();
  // A socket left behind by a gateway that died.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket = Path("gw.sock");
  // Only the path's characters are copied. The braces above zeroed the whole address, so the bytes
  // after the path stay zero and terminate it.
  std::copy(socket.begin(), socket.end(), address.sun_path);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  auto [ctx, cancel] = ctx_.WithCancel();
  Status ran;
  std::jthread command([&] { ran = Gateway(ctx); });
  // Serving: the new socket answers an unauthenticated request with 401.
  net::HttpRequest probe{.method = "POST", .url = "http://gateway/v1/inspect",
                         .limits = {.unix_socket_path = socket, .fresh_connection = true}};
  // Starts as a failure, so if no try gets an answer the assertion after the loop fails.
  Expected<net::HttpResponse> answer = Fail("not yet");
  for (int i = 0; i < 400; ++i) {
    answer = plane_.client->Do(Context::Background(), probe);
    // Until the command has replaced the stale socket, connecting fails and the loop tries again.
    // The request carries no token, so a 401 proves that the gateway itself is answering.
    if (answer && answer->status == 401) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(FileMode(socket) & 0777, 0600u);
  cancel.Cancel();
  command.join();
  EXPECT_THAT(ran, IsOk());
  // Run does not remove the path after serving, so its absence shows that stopping the listener
  // cleans it up. symlink_status looks at the path itself, not at what a link would point to.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(socket)));
  // A mount of a sibling directory passed the check.
  EXPECT_TRUE(stdfs::exists(Path("state/journal/journal.json")) ||
              stdfs::exists(Path("state/journal")));
}

// Waits up to ten seconds of real time for `done`.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the final sleep, so that a change during those 10 ms still counts.
  return done();
}

TEST_F(MachineCommandsTest, ASignedDeliveryRunsToItsOutcomeThroughARealGateway) {
  // The engine, and the gateway serving on the orchestrator's gateway socket.
  Expected<std::unique_ptr<orchestrator::testing::FakeEngine>> engine =
      orchestrator::testing::FakeEngine::Start(Path("docker.sock"));
  ASSERT_TRUE(engine.has_value());
  (*engine)->AddImage({.name = kImage});
  // Opens the gateway's journal and matches the binding in the orchestrator's file below. The two
  // sides keep separate journals, gateway/journal and state/journal.
  const orchestrator::Binding binding{.Project = "p", .Target = "t", .Stages = {"prod"},
                                      .Branches = {"main"}};
  Expected<std::unique_ptr<orchestrator::Journal>> gateway_journal =
      orchestrator::Journal::Open(*disk_, Path("gateway/journal"), binding);
  ASSERT_TRUE(gateway_journal.has_value());
  Expected<std::unique_ptr<net::HttpClient>> local = net::NewCurlHttpClient({});
  ASSERT_TRUE(local.has_value());
  std::ostringstream gateway_log;
  // Built directly rather than through the gateway command, so that the test can hold on to its
  // journal and supply its own policy.
  auto gateway = std::make_shared<orchestrator::DockerGateway>(*disk_, **local, clock_, gateway_log);
  gateway->Journal = gateway_journal->get();
  gateway->Socket = Path("docker.sock");
  // Must equal gateway_token in the provisioning below, which the orchestrator presents on this
  // socket.
  gateway->Token = std::string(32, 'g');
  gateway->Policy.Project = "p";
  gateway->Policy.Target = "t";
  gateway->Policy.Stages = {"prod"};
  gateway->Policy.Images = {kImage};
  gateway->Policy.Network = "vorn-infra";
  // The same directory as the orchestrator's `snapshots`, so what it unpacks there lies under the
  // root named in the gateway's policy.
  gateway->Policy.SnapshotRoot = Path("state/snapshots");
  gateway->Policy.Scripts = {"deploy.vorn"};
  Expected<std::unique_ptr<net::Listener>> listener =
      net::Listener::Start(gateway, net::ListenerOptions{.unix_socket_path = Path("gw.sock")});
  ASSERT_TRUE(listener.has_value());

  // The release: its snapshot archive, signed and delivered by the control plane.
  const std::string manifest = R"({"scripts":{"deploy":"deploy.vorn"}})";
  WriteFile("checkout/.vorn-infra/manifest.json", manifest);
  WriteFile("checkout/.vorn-infra/schedule.json", R"({"schema":1,"jobs":[]})");
  WriteFile("checkout/.vorn-infra/bundle.vornenc", "VORNENC1");
  WriteFile("checkout/deploy.vorn", "run:script --path=x.vorn\n");
  // Paths are relative to the checkout and list the four files written above.
  std::vector<std::string> paths = {".vorn-infra/manifest.json", ".vorn-infra/schedule.json",
                                    ".vorn-infra/bundle.vornenc", "deploy.vorn"};
  const Expected<std::string> archive =
      orchestrator::ArchiveSnapshot(*disk_, Path("checkout"), paths);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  // The bundle is the SHA-256 of the exact archive bytes that the bundle route serves, and the
  // manifest is the same string that was written into the checkout. Changing either side alone
  // would make the release disagree with its contents.
  const orchestrator::Release release{.ID = "r1",
                                      .Stage = "prod",
                                      .Commit = std::string(40, 'a'),
                                      .Branch = "main",
                                      .Bundle = orchestrator::Sha256Hex(*archive),
                                      .Manifest = {manifest},
                                      .Images = {{"runtime", kImage}},
                                      .SecretVersion = "s1"};
  const orchestrator::PreparedOperation operation{
      .Project = "p", .Target = "t", .ID = "op1", .Kind = "deploy", .Release = release};
  // The signature covers exactly these bytes. The poll reply therefore embeds the payload as it
  // stands, as a JSON object and not as a quoted string; reformatting it would leave the signature
  // covering different text.
  const std::string payload =
      json::WriteCompact(*orchestrator::PreparedOperationJson().TryWrite(operation));
  // A fixed seed gives the same pair on each run. The private half signs the payload, and the
  // 32-byte public half goes into the provisioning as preparation_key, the size that the command
  // insists on.
  const Expected<crypto::Ed25519KeyPair> keys = crypto::Ed25519FromSeed(std::string(32, 'x'));
  ASSERT_TRUE(keys.has_value());
  const Expected<std::string> signature = crypto::Ed25519Sign(keys->private_key, payload);
  ASSERT_TRUE(signature.has_value());
  plane_.server->Route(Action("poll"),
                       FakeReply{.body = R"({"operations":[{"payload":)" + payload +
                                         R"(,"signature":")" + crypto::Base64(*signature) +
                                         R"("}],"cancelled":[]})"});
  plane_.server->Route(Action("bundle"), FakeReply{.body = *archive});
  plane_.server->Route(Action("secret"), FakeReply{.body = R"({"key":"execution-key-0001"})"});
  plane_.server->Route(Action("sync"), FakeReply{.body = R"({"acknowledged":0})"});
  WritePrivate(
      "orchestrator.json",
      R"({"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},)"
      R"("origin":")" + plane_.server->Url("") + R"(","token":")" + std::string(32, 'T') +
          R"(","preparation_key":")" + crypto::Base64(keys->public_key) + R"(","journal":")" +
          Path("state/journal") + R"(","keys":")" + Path("state/keys") + R"(","snapshots":")" +
          Path("state/snapshots") + R"(","cache":")" + Path("state/cache") +
          R"(","gateway_socket":")" + Path("gw.sock") + R"(","gateway_token":")" +
          std::string(32, 'g') + R"("})");

  auto [ctx, cancel] = ctx_.WithCancel();
  Status ran;
  std::jthread command([&] { ran = Orchestrator(ctx); });
  // Reads the orchestrator's journal from disk while the command is still running. A journal that
  // does not parse or holds no operation yet gives an empty string, which equals neither awaited
  // status, so Eventually keeps polling.
  const auto status_of_op1 = [this] {
    const Expected<orchestrator::State> state =
        orchestrator::ReadState(ReadFile("state/journal/journal.json"));
    if (!state || state->Operations.empty()) return std::string();
    return state->Operations[0].Status;
  };
  ASSERT_TRUE(Eventually([&] { return status_of_op1() == "running"; })) << outside_.err.str();
  std::string container;
  for (const orchestrator::testing::RecordedRequest& r : (*engine)->requests()) {
    if (r.target.starts_with("POST /containers/") || r.method != "POST") continue;
    // "/containers/" is 12 characters long, so the 64 that follow are the container's id:
    // "/containers/<id>/start" yields <id>. If there were several starts, the last would win; with
    // none the string stays empty and the size assertion fails.
    if (r.target.ends_with("/start")) container = r.target.substr(12, 64);
  }
  ASSERT_EQ(container.size(), 64u);
  // The operation stays "running" until the fake container exits, so the test ends it with code 0
  // and then waits for "succeeded" to reach the orchestrator's journal.
  ASSERT_THAT((*engine)->ExitContainer(container, 0), IsOk());
  EXPECT_TRUE(Eventually([&] { return status_of_op1() == "succeeded"; })) << outside_.err.str();
  cancel.Cancel();
  command.join();
  EXPECT_THAT(ran, IsOk());
  // The gateway's own journal must record the same outcome, independently of the orchestrator's
  // file.
  EXPECT_EQ(gateway_journal->get()->Snapshot().Operations.at(0).Status, "succeeded");
}

}  // namespace
}  // namespace vorn::workerc
