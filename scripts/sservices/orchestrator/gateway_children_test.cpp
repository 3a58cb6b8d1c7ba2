// The recipe kinds that run child containers, against the fake Engine and a fake clock: tools,
// profile actions (one-off containers and execs), child scripts and the certificate registry.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/reader.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/gateway_recipe_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using gateway_testing::Capability;
using gateway_testing::GatewayRecipeTest;
using gateway_testing::kFailed;
using gateway_testing::kImage;
using gateway_testing::kKey;
using gateway_testing::Reply;
using testing::Endpoint;
using testing::RecordedRequest;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;
using ::vorn::testing::ReadFile;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

// Pinned by digest, the whole string serves as the image name: the fake Engine, the profile's
// image list and the tool requests must hold exactly the same text.
const std::string kTool =
    "registry.example/shop/tools:2@sha256:"
    "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
// The release that the requests are measured against. It has two scripts, a.example with two
// aliases and a mail host, and c.example with nothing besides its name. The email is what {email}
// becomes in an action's arguments. d.example and other.vorn are left out on purpose, as the
// refusal table uses them.
constexpr std::string_view kManifest =
    R"({"scripts":{"deploy":"deploy.vorn","rollback":"rollback.vorn"},)"
    R"("domains":[{"domain":"a.example","aliases":["www.a.example","b.example"],)"
    R"("mail_hosts":["mail.a.example"]},{"domain":"c.example"}],"target":{"email":"ops@a.example"}})";

// What ends a child while the gateway waits for it: called with the child's id.
using Ending = std::function<void(const std::string&)>;

// Fixture with one started run, op1, one running service container and one profile action of each
// sort. Act drives requests that wait for a child; tests whose request returns without sleeping
// call recipeAction directly, since nothing moves the fake clock there.
class GatewayChildrenTest : public GatewayRecipeTest {
 public:
  // The order matters: the service container must exist before its id can go into the reload
  // action, and the policy and manifest are filled in before the run starts.
  void SetUp() override {
    GatewayRecipeTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    engine_->AddImage({.name = kTool});
    ASSERT_THAT(engine_->PutContainer({.name = "proxy",
                                       .image = kTool,
                                       .state = {.status = testing::ContainerStatus::kRunning}}),
                IsOk());
    // The container was put in without an id, so the id is looked up by name. The reload action
    // and the exec tests address the container by this id.
    service_ = engine_->FindContainer("proxy")->id;
    // A reference, so the edits below reach the gateway's own policy and not a copy.
    dockerfilter::InfrastructurePolicy& policy = gateway_->Policy;
    policy.Images = {kImage, kTool};
    // An action with an Image and no ServiceID is a one-off container; one with a ServiceID and no
    // Image is an exec in that service. The arguments of renew cover each placeholder case:
    // {domains} as a whole argument, {domains} inside other text, and single values alone or
    // joined.
    policy.Actions = {
        {"renew",
         {.Env = {{"MODE", "renew"}},
          .Mounts = {{.Source = tmp_.path() + "/certs", .Target = "/etc/letsencrypt"}},
          .Image = kTool,
          .Argv = {"/opt/certbot", "{domains}", "--email={email}", "x{domains}",
                   "{run}-{version}", "{domain}", "{domain}{run}"},
          .User = "certbot"}},
        {"reload", {.ServiceID = service_, .Argv = {"/usr/sbin/nginx", "-s", "reload"}, .User = "www"}},
    };
    Release release = TheRelease();
    // Replaces the base release's manifest before StartRun, so that op1 is started with these
    // scripts, domains and email.
    release.Manifest.text = std::string(kManifest);
    run_ = StartRun("op1", release);
    ASSERT_FALSE(run_.empty()) << log_.str();
  }

  // Run is fixed to op1, the run SetUp started, so tests tell their actions apart by ID alone.
  static RecipeRequest Request(std::string_view id, std::string_view kind) {
    return RecipeRequest{.Run = "op1", .ID = std::string(id), .Kind = std::string(kind)};
  }
  // The body is shell text: it reaches the container as the last argument of /bin/sh -eu -c.
  static RecipeRequest Tool(std::string_view id, std::string body) {
    RecipeRequest request = Request(id, "tool");
    request.Image = kTool;
    request.Body = std::move(body);
    return request;
  }
  // With kind "action" the gateway picks the way to run from the profile, and the record then says
  // "run" or "exec". Asking for "run" or "exec" directly is refused when the profile entry is of
  // the other sort.
  static RecipeRequest ProfileAction(std::string_view id, std::string_view kind,
                                     std::string_view action, std::string_view domain = "") {
    RecipeRequest request = Request(id, kind);
    request.Action = std::string(action);
    request.Domain = std::string(domain);
    return request;
  }

  // The action, with a child that `end` ends once the gateway waits for it; the clock moves
  // 100 ms whenever the gateway sleeps.
  Expected<RecipeResult> Act(const RecipeRequest& request, const Ending& end = Nothing()) {
    // Expected must hold something from the start; this error shows up only if the thread never
    // stored a result.
    Expected<RecipeResult> result = Fail("not run");
    std::atomic<bool> done = false;
    // recipeAction blocks on the fake clock, so it needs its own thread while this one moves the
    // clock. The result is stored before done is set, and it is read only after the join.
    std::thread action([&] {
      result = gateway_->recipeAction(Context::Background(), request);
      done = true;
    });
    bool ended = false;
    while (!done) {
      // The 20 ms limit brings the loop back to check done. An action that is refused never
      // sleeps, and an unlimited wait for a sleeper would then hang.
      if (!clock_.AwaitWaiters(1, std::chrono::milliseconds(20))) continue;
      // Runs once, at the first sleep. By then the gateway has inspected the child and found it
      // running, so the last recorded request names the child. Ending it before the clock moves
      // lets the next inspection see the exit.
      if (!ended) {
        end(Waited());
        ended = true;
      }
      clock_.Advance(std::chrono::milliseconds(100));
    }
    action.join();
    return result;
  }
  // Leaves the child alone, so it suits requests that finish without a running child, such as a
  // refused create.
  static Ending Nothing() {
    return [](const std::string&) {};
  }
  // The exit code is captured by value because the returned function is called after Exits has
  // returned.
  Ending Exits(int code) {
    return [this, code](const std::string& id) { EXPECT_THAT(engine_->ExitContainer(id, code), IsOk()); };
  }

  // The container of the last inspection the gateway asked for.
  std::string Waited() const {
    // Keeps a local copy of the list, which the reference to the last target points into.
    const std::vector<RecordedRequest> requests = engine_->requests();
    const std::string& target = requests.back().target;
    const std::string prefix = "/containers/";
    // Any other kind of request gives "", so a caller that asks at the wrong moment gets no id.
    if (!target.starts_with(prefix) || !target.ends_with("/json")) return "";
    // The 5 is the length of "/json". For "/containers/abc/json" that is 20 - 12 - 5 = 3
    // characters, "abc".
    return target.substr(prefix.size(), target.size() - prefix.size() - 5);
  }

  // The body of the last request to `target`, or "".
  std::string BodyOf(std::string_view method, std::string_view target) const {
    std::string body;
    for (const RecordedRequest& r : engine_->requests()) {
      if (r.method == method && r.target == target) body = r.body;
    }
    return body;
  }

  std::string run_;
  std::string service_;
};

TEST_F(GatewayChildrenTest, AToolRunsInItsChildUntilItExits) {
  RecipeRequest request = Tool("t1", "ls");
  // Given out of order, with an empty value: the create must list them by name, as "A=1" and then
  // "B=".
  request.Env = {{"B", ""}, {"A", "1"}};
  const Expected<RecipeResult> result = Act(request, Exits(0));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);
  // Compared as exact text, so an added, missing or reordered field fails as well as a changed
  // limit or mount.
  EXPECT_EQ(BodyOf("POST", "/containers/create"),
            R"({"Image":")" + kTool +
                R"(","User":"65532:65532","Entrypoint":["/bin/sh","-eu","-c","ls"],"Cmd":[],)"
                R"("Env":["A=1","B="],"WorkingDir":"/work","Labels":{"vorn.infrastructure":"shop",)"
                R"("vorn.infrastructure.target":"production","vorn.infrastructure.parent":"op1"},)"
                R"("HostConfig":{"ReadonlyRootfs":true,"CapDrop":["ALL"],)"
                R"("SecurityOpt":["no-new-privileges:true"],"NetworkMode":"vorn-infra",)"
                R"("PidsLimit":256,"Memory":1073741824,"LogConfig":{"Type":"none"},)"
                R"("Mounts":[{"Type":"bind","Source":")" +
                Run("op1") + R"(/work","Target":"/work","ReadOnly":false}],)"
                R"("Tmpfs":{"/tmp":"rw,nosuid,nodev,noexec,size=64m"}}})");
  // Asked at once, then at every 100 ms of the clock until it had exited.
  const std::vector<clock::Clock::Duration> sleeps = clock_.sleeps();
  // Without this the loop below would pass on an empty list and prove nothing about polling.
  ASSERT_FALSE(sleeps.empty());
  for (const clock::Clock::Duration d : sleeps) EXPECT_EQ(d, std::chrono::milliseconds(100));
  // Works after the action has ended because the gateway's last request is the inspection that saw
  // the exit.
  const std::string child = Waited();
  // The record keeps the request's fingerprint, the child's id and the result, so the whole life
  // of the action can be read from this one line.
  EXPECT_EQ(ReadFile(Run("op1") + "/actions/t1.json"),
            R"({"fingerprint":")" + requestFingerprint(request) +
                R"(","kind":"tool","action":"","status":"succeeded","docker_id":")" + child +
                R"(","result":{"success":true}})");
  EXPECT_EQ(FileMode(Run("op1") + "/actions/t1.json"), 0600u);
}

TEST_F(GatewayChildrenTest, AChildsEndDecidesItsOutcome) {
  struct Row {
    const char* name;
    // How the child ends is the only thing that differs between rows; the request is the same
    // apart from its ID.
    std::function<void(const std::string&)> end;
    bool success;
  };
  const Row rows[] = {
      {"exit 0", [this](const std::string& id) { ASSERT_THAT(engine_->ExitContainer(id, 0), IsOk()); }, true},
      {"exit 3", [this](const std::string& id) { ASSERT_THAT(engine_->ExitContainer(id, 3), IsOk()); }, false},
      {"exit 0 but killed for memory",
       [this](const std::string& id) {
         // Edits a copy of the container and puts it back, as ExitContainer sets only an exit
         // code. The code stays 0, so the memory kill alone must turn the outcome into a failure.
         std::optional<testing::FakeContainer> c = engine_->FindContainer(id);
         ASSERT_TRUE(c.has_value());
         c->state = {.status = testing::ContainerStatus::kExited, .exit_code = 0, .oom_killed = true};
         ASSERT_THAT(engine_->PutContainer(*c), IsOk());
       },
       false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row takes a new ID, c1 to c3, in the same run. That works because a failed action is
    // settled; an open one would block the rows after it.
    const std::string id = "c" + std::to_string(++n);
    const Expected<RecipeResult> result = Act(Tool(id, "true"), row.end);
    // A failing child is still an answer: the call returns a value with Success false, not an
    // error.
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->Success, row.success);
    EXPECT_EQ(StatusOfAction("op1", id), row.success ? "succeeded" : "failed");
  }
}

TEST_F(GatewayChildrenTest, ARefusedCreateIsSettledAndAnOpenOneBlocksTheRun) {
  // No container exists after a 404: settled, answered with success false.
  engine_->AnswerWith(Endpoint::kContainerCreate, 404, R"({"message":"No such image"})");
  // Goes through the request's JSON form and checks the answer text, where the other cases call
  // the gateway directly.
  EXPECT_EQ(Action("op1", json::WriteCompact(RecipeRequestJson().Write(Tool("t1", "ls")))), kFailed);
  EXPECT_EQ(StatusOfAction("op1", "t1"), "failed");
  // After a 500 nobody knows: the record stays open and the run takes nothing new.
  engine_->AnswerWith(Endpoint::kContainerCreate, 500, R"({"message":"boom"})");
  // No ending is given, since the create itself fails and there is no child to wait for.
  const Expected<RecipeResult> open = Act(Tool("t2", "ls"));
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message(), "infrastructure Engine status 500");
  EXPECT_EQ(StatusOfAction("op1", "t2"), "unknown");
  // A different ID does not help: the open t2 blocks the whole run, and t3 is turned away before a
  // record is written.
  const Expected<RecipeResult> next = Act(Tool("t3", "ls"));
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().Is(ErrPreviousRecipeActionUnknown()));
  EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/t3.json"));
}

TEST_F(GatewayChildrenTest, RequestsOutsideTheProfileLeaveNoRecord) {
  // The ID is always x, so one path shows whether any row left a record. The default nullptr makes
  // an empty std::function, which the test below treats as no change.
  const auto tool = [](std::string body, std::function<void(RecipeRequest&)> change = nullptr) {
    RecipeRequest request = Tool("x", std::move(body));
    if (change) change(request);
    return request;
  };
  struct Row {
    const char* name;
    RecipeRequest request;
    std::string error;
  };
  // Every row must be refused with its exact message. The first is one byte above the largest
  // body, 128 * 1024 = 131072, which is accepted further down.
  const Row rows[] = {
      {"a body of 131073 bytes", tool(std::string(131073, 'x')), "tool exceeds approved profile"},
      {"an empty body", tool(""), "tool exceeds approved profile"},
      {"any stdin", tool("cat", [](RecipeRequest& r) { r.Stdin = {.data = "x", .nil = false}; }),
       "tool exceeds approved profile"},
      {"an image outside the profile",
       tool("ls", [](RecipeRequest& r) { r.Image = "registry.example/other@sha256:" + std::string(64, 'a'); }),
       "tool exceeds approved profile"},
      {"a name with =", tool("ls", [](RecipeRequest& r) { r.Env = {{"A=B", "1"}}; }),
       "invalid tool environment"},
      {"a name with a line feed", tool("ls", [](RecipeRequest& r) { r.Env = {{"A\nB", "1"}}; }),
       "invalid tool environment"},
      {"a value with NUL",
       tool("ls", [](RecipeRequest& r) { r.Env = {{"A", std::string("a\0b", 3)}}; }),
       "invalid tool environment"},
      {"an unknown action", ProfileAction("x", "action", "nothing"),
       "vorn sandbox: unapproved infrastructure action"},
      {"exec of a one-off action", ProfileAction("x", "exec", "renew", "a.example"),
       "action is not a fixed service program"},
      {"run of a service program", ProfileAction("x", "run", "reload"),
       "action is not an approved one-off service"},
      {"a domain outside the release", ProfileAction("x", "run", "renew", "d.example"),
       "certificate domain is outside the signed release"},
      {"{domains} without a domain", ProfileAction("x", "run", "renew"),
       "certificate domain required"},
      {"an unapproved script",
       [] {
         // The manifest names deploy.vorn and rollback.vorn, so this script falls outside the
         // release.
         RecipeRequest r = Request("x", "script");
         r.Script = "other.vorn";
         return r;
       }(),
       "unapproved snapshot recipe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Called without Act: a refusal comes before any sleep, so no clock has to move.
    const Expected<RecipeResult> result = gateway_->recipeAction(Context::Background(), row.request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), row.error);
    EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/x.json"));
  }
  // Checked after all rows: none of them got as far as asking the Engine for a container.
  EXPECT_TRUE(BodyOf("POST", "/containers/create").empty());

  // The longest body and an empty value pass the checks (the create then finds no image).
  engine_->AnswerWith(Endpoint::kContainerCreate, 404, R"({"message":"No such image"})", 2);
  // The 404 is queued for both creates. Each settles as a failure, so the first does not block the
  // second, and Success false here means that the checks were passed.
  EXPECT_THAT(gateway_->recipeAction(Context::Background(), tool(std::string(131072, 'x'))),
              ::vorn::testing::HasValue(RecipeResult{.Success = false}));
  RecipeRequest empty_value = tool("ls", [](RecipeRequest& r) { r.Env = {{"A", ""}}; });
  // x now has a record from the call above, so this different request takes its own ID.
  empty_value.ID = "y";
  EXPECT_THAT(gateway_->recipeAction(Context::Background(), empty_value),
              ::vorn::testing::HasValue(RecipeResult{.Success = false}));
}

TEST_F(GatewayChildrenTest, AOneOffActionRunsItsArgumentsWithItsOwnMounts) {
  const Expected<RecipeResult> result = Act(ProfileAction("a1", "action", "renew", "a.example"), Exits(0));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);
  const Expected<json::Value> body = json::Parse(BodyOf("POST", "/containers/create"));
  ASSERT_TRUE(body.has_value());
  // {domains} as a whole argument becomes a "-d" pair for the domain, its aliases and its mail
  // host: four names, eight arguments. Inside "x{domains}" it stays as written, while {email},
  // {run}, {version} and {domain} are replaced within text. Run and version are both op1 here,
  // hence "op1-op1".
  EXPECT_EQ(json::WriteCompact(*body->Find("Entrypoint")),
            R"(["/opt/certbot","-d","a.example","-d","www.a.example","-d","b.example",)"
            R"("-d","mail.a.example","--email=ops@a.example","x{domains}","op1-op1",)"
            R"("a.example","a.exampleop1"])");
  EXPECT_EQ(json::WriteCompact(*body->Find("Env")), R"(["MODE=renew"])");
  EXPECT_EQ(json::WriteCompact(*body->Find("User")), R"("certbot")");
  EXPECT_EQ(json::WriteCompact(*body->Find("WorkingDir")), R"("/tmp")");
  // The profile's mount is the only one: unlike a tool, a one-off action does not get the run's
  // work tree.
  EXPECT_EQ(json::WriteCompact(*body->Find("HostConfig")->Find("Mounts")),
            R"([{"Type":"bind","Source":")" + tmp_.path() +
                R"(/certs","Target":"/etc/letsencrypt","ReadOnly":false}])");
  const Expected<ActionRecord> record = ActionRecordJson().ReadText(Record("op1", "a1"));
  ASSERT_TRUE(record.has_value());
  // The request said "action"; the record holds the kind the gateway settled on.
  EXPECT_EQ(record->Kind, "run");
  EXPECT_EQ(record->Action, "renew");
}

TEST_F(GatewayChildrenTest, AnExecRunsTheProgramInItsServiceContainer) {
  // Tells the fake how this command ends in this container, so the exec finishes without the test
  // having to end it.
  engine_->ScriptExec({.container = service_, .cmd = {"/usr/sbin/nginx", "-s", "reload"}, .exit_code = 0});
  // Nothing advances the clock here, so the call has to return without sleeping.
  const Expected<RecipeResult> result =
      gateway_->recipeAction(Context::Background(), ProfileAction("e1", "action", "reload"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);
  EXPECT_EQ(BodyOf("POST", "/containers/" + service_ + "/exec"),
            R"({"Cmd":["/usr/sbin/nginx","-s","reload"],"Env":[],"User":"www","Privileged":false,)"
            R"("AttachStdout":false,"AttachStderr":false})");
  const Expected<ActionRecord> record = ActionRecordJson().ReadText(Record("op1", "e1"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Kind, "exec");
  EXPECT_EQ(record->ServiceID, service_);
  // For an exec, DockerID is the exec's own id and ServiceID the container's. The start request
  // below is looked up under the recorded id, which ties the record to the exec that really ran.
  ASSERT_EQ(record->DockerID.size(), 64u);
  EXPECT_EQ(BodyOf("POST", "/exec/" + record->DockerID + "/start"), R"({"Detach":true,"Tty":false})");

  // A program that exits non-zero is a settled failure.
  engine_->ScriptExec({.container = service_, .cmd = {"/usr/sbin/nginx", "-s", "reload"}, .exit_code = 1});
  // This time the kind is "exec" itself, which the profile allows because reload has a ServiceID.
  EXPECT_THAT(gateway_->recipeAction(Context::Background(), ProfileAction("e2", "exec", "reload")),
              ::vorn::testing::HasValue(RecipeResult{.Success = false}));
  EXPECT_EQ(StatusOfAction("op1", "e2"), "failed");
}

TEST_F(GatewayChildrenTest, ASuccessfulActionWithADomainRegistersAUsableCertificate) {
  // The same directory that renew mounts, so the gateway looks for certificates where the action
  // would write them.
  gateway_->Policy.CertificateRoot = tmp_.path() + "/certs";
  const std::string registry = Run("op1") + "/work/.vorn-infra/certificates.json";
  // Both domains start as false, so the checks below show which entry an action changes.
  WriteFile(registry, R"({"a.example":false,"c.example":false})");
  // An empty certificate file is no certificate.
  WriteFile(tmp_.path() + "/certs/live/a.example/fullchain.pem", "");
  // The child exits 0 and the call succeeds, yet a.example stays false: success alone does not
  // register a certificate.
  const Expected<RecipeResult> empty = Act(ProfileAction("a1", "run", "renew", "a.example"), Exits(0));
  ASSERT_TRUE(empty.has_value()) << empty.error().message();
  EXPECT_EQ(ReadFile(registry), R"({"a.example":false,"c.example":false})");

  // Any non-empty content is enough in this test; the text is no real certificate.
  WriteFile(tmp_.path() + "/certs/live/a.example/fullchain.pem", "chain");
  const Expected<RecipeResult> usable = Act(ProfileAction("a2", "run", "renew", "a.example"), Exits(0));
  ASSERT_TRUE(usable.has_value()) << usable.error().message();
  // Only the domain of the request turns true; c.example keeps its value.
  EXPECT_EQ(ReadFile(registry), R"({"a.example":true,"c.example":false})");
  EXPECT_EQ(FileMode(registry), 0600u);

  // A registry that is not an object of booleans leaves the outcome open.
  WriteFile(registry, R"({"a.example":"yes"})");
  // The child exits 0, but the call still ends in an error. This case has to come last, as an
  // action left unknown blocks the run for later ones.
  const Expected<RecipeResult> broken = Act(ProfileAction("a3", "run", "renew", "a.example"), Exits(0));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "invalid certificate registry");
  EXPECT_EQ(StatusOfAction("op1", "a3"), "unknown");
}

TEST_F(GatewayChildrenTest, AScriptRunsInAChildExecutionOfTheParentsWorkTree) {
  RecipeRequest request = Request("s1", "script");
  request.Script = "rollback.vorn";
  // Empty until the callback runs, so the has_value check below also proves that the second
  // request was made.
  std::optional<Expected<RecipeResult>> meanwhile;
  // Act calls this on the test thread, the one that moves the clock. If the inner request waited
  // for the running action, neither would ever finish; it has to be refused at once.
  const Expected<RecipeResult> result = Act(request, [&](const std::string& id) {
    // The child's own requests speak for the parent's run: refused at once while it runs.
    meanwhile = gateway_->recipeAction(Context::Background(), Request("c1", "complete"));
    EXPECT_THAT(engine_->ExitContainer(id, 0), IsOk());
  });
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);
  ASSERT_TRUE(meanwhile.has_value());
  ASSERT_FALSE(meanwhile->has_value());
  EXPECT_TRUE(meanwhile->error().Is(ErrPreviousRecipeActionUnknown()));

  // The child execution has its own directory, named after the action's ID: s1 gives child-s1.
  const std::string child = Run("child-s1");
  EXPECT_EQ(ReadFile(child + "/work/rollback.vorn"), "rollback\n");
  EXPECT_EQ(FileMode(child + "/execution.json"), 0600u);
  // The child is given the parent's run and capability token, which is why its requests count as
  // op1's. The script list and the one script to run both come from the release.
  EXPECT_EQ(ReadFile(child + "/execution.json"),
            R"({"scripts":["deploy.vorn","rollback.vorn"],"run":"op1","script":"rollback.vorn",)"
            R"("stage":"prod","token":")" + Capability("op1") +
                R"(","key":"execution-key\n","schedule":{"schema":1,"jobs":[]}})");
  const Expected<json::Value> body = json::Parse(BodyOf("POST", "/containers/create"));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(json::WriteCompact(*body->Find("Labels")->Find("vorn.infrastructure.parent")), R"("op1")");
  // The loop checks a mount only if its target is /work; without the flag a missing mount would
  // pass unnoticed.
  bool work = false;
  for (const json::Value& mount : *body->Find("HostConfig")->Find("Mounts")->IfArray()) {
    if (mount.Find("Target")->IfString() == "/work") {
      work = true;
      // The source is the parent's work tree, not the child's own work directory that holds the
      // script checked above.
      EXPECT_EQ(mount.Find("Source")->IfString(), Run("op1") + "/work");
    }
  }
  EXPECT_TRUE(work);
}

TEST_F(GatewayChildrenTest, AScriptWhosePreparationFailedFailsAgain) {
  RecipeRequest request = Request("s1", "script");
  request.Script = "rollback.vorn";
  // Moving the key away makes the preparation fail before there is a record or a container.
  stdfs::rename(Key(), Key() + ".away");
  const Expected<RecipeResult> first = gateway_->recipeAction(Context::Background(), request);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "execution key unavailable");
  EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/s1.json"));
  stdfs::rename(Key() + ".away", Key());
  // The key is back and the request is the same, but the ID cannot be prepared a second time. The
  // caller gets kAlreadyExists, and there is still no record and no create.
  const Expected<RecipeResult> second = gateway_->recipeAction(Context::Background(), request);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), ErrorCode::kAlreadyExists) << second.error().message();
  EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/s1.json"));
  EXPECT_TRUE(BodyOf("POST", "/containers/create").empty());
}

TEST_F(GatewayChildrenTest, ACallerThatGoesAwayEndsTheWaitWithTheOutcomeOpen) {
  const auto [ctx, cancel] = Context::Background().WithCancel();
  Expected<RecipeResult> result = Fail("not run");
  // The context is copied into the lambda, so the thread holds its own; result is shared by
  // reference and read only after the join.
  std::thread action([&, ctx = ctx] { result = gateway_->recipeAction(ctx, Tool("t1", "sleep 60")); });
  // Waits until the gateway sleeps between two inspections, so that the cancel meets a child that
  // is already running.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // The clock never moves in this test, so only the cancel can end that sleep.
  cancel.Cancel();
  action.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), ErrorCode::kCancelled);
  EXPECT_EQ(StatusOfAction("op1", "t1"), "unknown");
  // The child itself runs on; the lock is free again.
  EXPECT_EQ(engine_->FindContainer(Waited())->state.status, testing::ContainerStatus::kRunning);
  // Returning at all shows that the lock was released; the refusal comes from t1, whose outcome is
  // still open.
  const Expected<RecipeResult> next = gateway_->recipeAction(Context::Background(), Tool("t2", "ls"));
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(next.error().Is(ErrPreviousRecipeActionUnknown()));
}

// A cleanup and a confirmation wait for the running action without the state lock: the
// execution is inspected at once while both wait, and the action ends as it would alone.
TEST_F(GatewayChildrenTest, InspectionAnswersWhileCleanupWaitsForARunningAction) {
  Expected<RecipeResult> result = Fail("not run");
  std::atomic<bool> done = false;
  std::thread action([&] {
    result = gateway_->recipeAction(Context::Background(), Tool("t1", "sleep 60"));
    done = true;
  });
  ASSERT_TRUE(clock_.AwaitWaiters(1));  // the action holds its lock and polls its child
  // Read before the other threads start, because their Engine requests could become the last one
  // recorded.
  const std::string child = Waited();
  const std::vector<std::string> ids = {"op1"};
  // Both calls must come back with an error, and the threads can be joined only once the action
  // has ended.
  std::thread prune([&] { EXPECT_FALSE(gateway_->Prune(Context::Background(), ids).has_value()); });
  std::thread confirm([&] {
    EXPECT_FALSE(gateway_->ConfirmStopped(Context::Background(), "op1", "failed").has_value());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both are waiting by now
  // Run through std::async so that the wait can be limited to 5 seconds; a direct call would hang
  // the test if the inspection needed the action's lock.
  std::future<Expected<ContainerState>> inspected = std::async(
      std::launch::async, [&] { return gateway_->Inspect(Context::Background(), Deploy("op1")); });
  // Kept as a value and checked with EXPECT, so that a failure still goes on to end the child and
  // join the threads.
  const bool answered = inspected.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the inspection waited for the action";
  // Only now may the child end: the inspection had to answer while the action was still polling.
  ASSERT_THAT(engine_->ExitContainer(child, 0), IsOk());
  // The same loop as in Act: done is checked again every 20 ms and the clock moves only when
  // someone sleeps on it.
  while (!done) {
    if (clock_.AwaitWaiters(1, std::chrono::milliseconds(20))) clock_.Advance(std::chrono::milliseconds(100));
  }
  action.join();
  prune.join();
  confirm.join();
  // A future gives its value once, so it is kept here for both checks.
  const Expected<ContainerState> state = inspected.get();
  ASSERT_THAT(state, IsOk());
  EXPECT_FALSE(state->Stopped);
  ASSERT_THAT(result, IsOk());
  EXPECT_TRUE(result->Success);
  EXPECT_EQ(StatusOfAction("op1", "t1"), "succeeded");
}

}  // namespace
}  // namespace vorn::orchestrator
