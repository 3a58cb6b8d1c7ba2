// Tenant services of a group server against the fake Engine and a fake clock: the service
// kinds of the recipe endpoint, their checks, and what they leave alone.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/json/reader.h"
#include "scripts/sservices/projectscript/script.h"
#include "scripts/sservices/orchestrator/gateway_recipe_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using gateway_testing::GatewayRecipeTest;
using gateway_testing::kImage;
using testing::RecordedRequest;
using ::vorn::testing::IsOk;
using ::vorn::testing::ReadFile;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

// kStage is built from this ID: "0123abcd-4567-..." loses its hyphen and gives the twelve digits
// "0123abcd4567", with "p" in front and ".web" behind. Data() spells the full ID and "web" out as
// path parts, so a change here has to reach kStage as well.
const std::string kProject = "0123abcd-4567-4def-8901-23456789abcd";
const std::string kStage = "p0123abcd4567.web";
// Pinned by a 64-digit sha256 digest and placed under "registry.example/tenants/", the prefix
// SetUp approves. Both properties are needed for tenantImage to accept it; the tests break them
// one at a time.
const std::string kAppImage = "registry.example/tenants/app@sha256:" + std::string(64, 'a');

// Hex of the first bytes of the text's SHA-256, two characters for each byte, so 12 bytes give 24
// characters. The count may not exceed the 32 bytes of the digest, since the view is made without
// a check.
std::string HexPrefix(std::string_view text, std::size_t bytes) {
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), bytes));
}

// Fixture with one deployment run, op1, of a tenant release, on a gateway that has a journal and a
// tenant policy. The requests from Service() name that run, and the expected network and container
// names are worked out here independently of the gateway's own naming functions.
class GatewayTenantsTest : public GatewayRecipeTest {
 public:
  void SetUp() override {
    GatewayRecipeTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    Expected<std::unique_ptr<Journal>> journal =
        Journal::Open(*disk_, tmp_.path() + "/state/group",
                      Binding{.Project = "shop", .Target = "production", .Group = "shop",
                              .Server = "production"});
    ASSERT_TRUE(journal.has_value()) << journal.error().message();
    journal_ = std::move(*journal);
    // The gateway gets a raw pointer while journal_ keeps ownership, so journal_ has to outlive
    // every use of the gateway.
    gateway_->Journal = journal_.get();
    engine_->AddImage({.name = kAppImage});
    // An empty TenantRoot makes tenantRelease refuse, so the policy is filled in before any tenant
    // request. Data directories appear under this root.
    gateway_->Policy.TenantRoot = tmp_.path() + "/t";
    gateway_->Policy.TenantRegistries = {"registry.example/tenants/"};
    // "http" is the usable exposure. "zero" is declared with port 0 and also stands in the
    // release's mapping, so a refusal of it can come from the port alone.
    WriteFile(Snapshot() + "/herd/deploy.json",
              R"({"exposes":[{"name":"http","port":80},{"name":"zero","port":0}],"other":1})");
    run_ = StartRun("op1", TenantRelease());
    ASSERT_FALSE(run_.empty()) << log_.str();
    // The hashed text is the infrastructure, the stage and, for a container, the service, joined
    // by slashes: "shop/p0123abcd4567.web/app". Networks use 12 bytes of the hash and containers
    // 16, which gives the two kinds names of different length.
    network_ = "vorn-t-" + HexPrefix("shop/" + kStage, 12);
    container_ = "vorn-t-" + HexPrefix("shop/" + kStage + "/app", 16);
  }

  // The base release turned into a tenant one: a stage, two pinned images and a manifest with the
  // project ID and host ports. "other" is pinned as well but lies outside the approved registry,
  // so only the registry check can refuse it.
  Release TenantRelease() const {
    Release release = TheRelease();
    release.Stage = kStage;
    release.Images["app"] = kAppImage;
    release.Images["other"] = "registry.example/elsewhere/x@sha256:" + std::string(64, 'b');
    release.Manifest.text =
        R"({"scripts":{"deploy":"deploy.vorn"},"project":")" + kProject +
        R"(","exposes":{"http":{"host_port":8080,"bind":"local"},"zero":{"host_port":8081}}})";
    return release;
  }
  DockerGateway::TenantReleaseInfo Info() const {
    const Expected<DockerGateway::TenantReleaseInfo> info = gateway_->tenantRelease(TenantRelease());
    EXPECT_TRUE(info.has_value()) << info.error().message();
    // The expectation above does not end the function, so a failure yields an empty info here and
    // the test goes on instead of reading a missing value.
    return info.value_or(DockerGateway::TenantReleaseInfo{});
  }

  // A minimal valid request on run op1 with the image key "app". Command, environment, exposures
  // and volumes stay empty, and tests add just what they examine.
  static RecipeRequest Service(std::string_view id, std::string_view kind,
                               std::string_view service = "app") {
    return RecipeRequest{.Run = "op1", .ID = std::string(id), .Kind = std::string(kind),
                         .Image = "app", .Service = std::string(service)};
  }

  // The action, the clock moved 100 ms whenever the gateway sleeps.
  Expected<RecipeResult> Act(const RecipeRequest& request,
                             const std::function<void()>& while_waiting = nullptr) {
    // A placeholder until the action thread assigns the real outcome. This thread reads it only
    // after join(), which makes the unsynchronized write visible.
    Expected<RecipeResult> result = Fail("not run");
    std::atomic<bool> done = false;
    // The action needs a thread of its own because it blocks on the fake clock, and that clock
    // moves only when this thread advances it.
    std::thread action([&] {
      result = gateway_->recipeAction(Context::Background(), request);
      done = true;
    });
    bool once = false;
    while (!done) {
      // The wait is bounded to 20 ms of real time so that the loop gets back to checking done. An
      // action that finishes without sleeping again would otherwise leave this thread waiting for
      // a sleeper that never comes.
      if (!clock_.AwaitWaiters(1, std::chrono::milliseconds(20))) continue;
      // Called a single time, before the clock first moves, so the callback sees the action held
      // in its first sleep and can change the engine's state under it.
      if (!once && while_waiting) while_waiting();
      once = true;
      clock_.Advance(std::chrono::milliseconds(100));
    }
    action.join();
    return result;
  }

  // The body of the latest request that matches both method and target exactly, query string
  // included; an empty string when there is none. Later matches overwrite earlier ones, so a test
  // that repeats a call reads the newest body.
  std::string BodyOf(std::string_view method, std::string_view target) const {
    std::string body;
    for (const RecordedRequest& r : engine_->requests()) {
      if (r.method == method && r.target == target) body = r.body;
    }
    return body;
  }
  // Maps service names to container IDs for one stage, as in {"app":"<id>"}. It lives below the
  // journal's directory, not below the tenant root.
  std::string StateFile() const { return tmp_.path() + "/state/group/tenants/" + kStage + ".json"; }
  std::string Data() const { return tmp_.path() + "/t/" + kProject + "/web.data"; }

  std::string run_;  // the container of op1
  std::string network_;
  std::string container_;
};

TEST_F(GatewayTenantsTest, AServiceComesUpOnItsTenantNetwork) {
  // The engine has already logged the requests of SetUp, so the comparison further down starts at
  // this index.
  const std::size_t before = engine_->requests().size();
  RecipeRequest request = Service("u1", "service-up");
  request.Command = {"serve", "--port=80"};
  // Given out of order on purpose: the container body below has to list A=1 before B=2.
  request.Env = {{"B", "2"}, {"A", "1"}};
  request.Exposes = {"http"};
  request.Volumes = {{.Name = "data", .Target = "/var/lib/app"}};
  const Expected<RecipeResult> result = Act(request);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);

  std::vector<std::string> targets;
  const std::vector<RecordedRequest> requests = engine_->requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    targets.push_back(requests[i].method + " " + requests[i].target);
  }
  // Looked up by name to learn the ID, since the start and the inspection after the create address
  // the container by ID.
  const std::optional<testing::FakeContainer> made = engine_->FindContainer(container_);
  ASSERT_TRUE(made.has_value());
  // The order matters: the network has to exist before a container can join it, and the name is
  // looked up before the create so that an existing container can be examined. The last GET is the
  // look at the container after its start.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /networks/" + network_,
                         "POST /networks/create",
                         "GET /containers/" + container_ + "/json",
                         "POST /containers/create?name=" + container_,
                         "POST /containers/" + made->id + "/start",
                         "GET /containers/" + made->id + "/json",
                     }));
  EXPECT_EQ(BodyOf("POST", "/networks/create"),
            R"({"Name":")" + network_ +
                R"(","Driver":"bridge","CheckDuplicate":true,"Labels":{"vorn.infrastructure":"shop",)"
                R"("vorn.tenant":")" + kStage + R"("}})");
  EXPECT_EQ(BodyOf("POST", "/containers/create?name=" + container_),
            R"({"Image":")" + kAppImage + R"(","Env":["A=1","B=2"],"ExposedPorts":{"80/tcp":{}},)"
            R"("Labels":{"vorn.infrastructure":"shop","vorn.infrastructure.target":"production",)"
            R"("vorn.tenant":")" + kStage + R"(","vorn.tenant.service":"app"},)"
            R"("HostConfig":{"NetworkMode":")" + network_ +
                R"(","PortBindings":{"80/tcp":[{"HostIp":"127.0.0.1","HostPort":"8080"}]},)"
                R"("Mounts":[{"Type":"bind","Source":")" + Data() +
                R"(/data","Target":"/var/lib/app","ReadOnly":false,)"
                R"("BindOptions":{"Propagation":"rprivate"}}],)"
                R"("CapDrop":["NET_RAW","MKNOD","SYS_CHROOT","AUDIT_WRITE","SETFCAP"],)"
                R"("SecurityOpt":["no-new-privileges:true"],"PidsLimit":1024,"Memory":2147483648,)"
                R"("RestartPolicy":{"Name":"unless-stopped"},)"
                R"("LogConfig":{"Type":"json-file","Config":{"max-size":"10m","max-file":"3"}}},)"
                R"("Cmd":["serve","--port=80"],)"
                R"("NetworkingConfig":{"EndpointsConfig":{")" + network_ +
                R"(":{"Aliases":["app"]}}}})");
  // The state file holds the ID and not the name, because the name is the same for successive
  // containers of the service while the ID tells them apart.
  EXPECT_EQ(ReadFile(StateFile()), R"({"app":")" + made->id + R"("})");
  // The bind source exists on disk once the service is up.
  EXPECT_TRUE(stdfs::is_directory(Data() + "/data"));
  // The start settled for three seconds of the clock first.
  std::chrono::steady_clock::duration slept{};
  for (const auto d : clock_.sleeps()) slept += d;
  // The sum is compared, not the single sleeps, so the settle may be split into polls of any
  // length as long as they add up to three seconds.
  EXPECT_EQ(slept, std::chrono::seconds(3));
  EXPECT_EQ(StatusOfAction("op1", "u1"), "succeeded");

  // Brought up again, the recorded container makes way for the new one; down forgets it.
  ASSERT_TRUE(Act(Service("u2", "service-up")).has_value());
  // Looked up by the old ID, which shows a replacement. The name alone would not, as the new
  // container carries the same one.
  EXPECT_FALSE(engine_->FindContainer(made->id).has_value());
  EXPECT_TRUE(engine_->FindContainer(container_).has_value());
  ASSERT_TRUE(Act(Service("d1", "service-down")).has_value());
  EXPECT_FALSE(engine_->FindContainer(container_).has_value());
  // Down removes the entry and keeps the file, so an empty object remains.
  EXPECT_EQ(ReadFile(StateFile()), "{}");
}

TEST_F(GatewayTenantsTest, AServiceThatStopsWithinItsSettleIsFalseButRecorded) {
  // Scripted under the container's name before it exists, because its ID is not known until the
  // create.
  engine_->ScriptRun(container_, {.exit_code = 1});
  const Expected<RecipeResult> result = Act(Service("u1", "service-up"));
  // A service that exits early is a completed action with Success false, not an error. The error
  // path is kept for refusals, which leave the action "unknown" instead of "failed".
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_FALSE(result->Success);
  EXPECT_EQ(StatusOfAction("op1", "u1"), "failed");
  // The exited container stays in the engine and in the state file, so it remains available under
  // its recorded ID.
  EXPECT_EQ(ReadFile(StateFile()), R"({"app":")" + engine_->FindContainer(container_)->id + R"("})");
}

TEST_F(GatewayTenantsTest, DownOfAServiceThatNeverRanSucceeds) {
  const Expected<RecipeResult> result = Act(Service("d1", "service-down"));
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);
  // There was no state file before; down still writes one, with no entries.
  EXPECT_EQ(ReadFile(StateFile()), "{}");
}

TEST_F(GatewayTenantsTest, AOneOffCommandRunsAndIsRemoved) {
  RecipeRequest request = Service("r1", "service-run");
  request.Command = {"migrate"};
  // A one-off ends when its container exits, which nothing in the fake engine does unasked. The
  // callback ends it while the action waits, so the action then finds exit code 0.
  const Expected<RecipeResult> result = Act(request, [this] {
    const std::vector<RecordedRequest> requests = engine_->requests();
    const std::string& target = requests.back().target;
    // The latest request addresses the one-off's container as "/containers/<id>...". The prefix is
    // 12 characters long and an ID has 64, hence substr(12, 64).
    const std::string id = target.substr(12, 64);
    EXPECT_THAT(engine_->ExitContainer(id, 0), IsOk());
  });
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(result->Success);
  // The target has no "?name=" part: a one-off gets no fixed name, unlike a service container.
  // BodyOf compares whole targets, so the query would have to be given if there were one.
  const Expected<json::Value> body = json::Parse(BodyOf("POST", "/containers/create"));
  ASSERT_TRUE(body.has_value());
  // A restart policy of "no" lets the command run once; the "unless-stopped" of long-lived
  // services would start it again after its exit.
  EXPECT_EQ(json::WriteCompact(*body->Find("HostConfig")->Find("RestartPolicy")), R"({"Name":"no"})");
  const Expected<ActionRecord> record = ActionRecordJson().ReadText(Record("op1", "r1"));
  ASSERT_TRUE(record.has_value());
  // The action record keeps the ID after the container is gone, which is how the test can ask for
  // it here.
  EXPECT_FALSE(engine_->FindContainer(record->DockerID).has_value());
  // One-offs are not entered in the stage's state file, so a later up or down of the service
  // cannot take one for the service's container.
  EXPECT_FALSE(stdfs::exists(StateFile()));
}

TEST_F(GatewayTenantsTest, ObjectsOfOthersAreLeftUntouched) {
  // The error is the exact message, and arrange changes the engine just before the action of its
  // row.
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string kind;
    std::string error;
  };
  // The rows share one engine and depend on their order. The second meets the container put there
  // by the first; the third removes it and adds the foreign network, which the fourth meets again.
  // Those two reuse the state through an empty arrange.
  const Row rows[] = {
      {"a container of another service under the name",
       [this] {
         ASSERT_THAT(engine_->PutContainer({.name = container_, .image = kAppImage,
                                            .labels = {{"vorn.infrastructure", "shop"},
                                                       {"vorn.tenant", kStage},
                                                       {"vorn.tenant.service", "db"}},
                                            .state = {.status = testing::ContainerStatus::kRunning}}),
                     IsOk());
       },
       "service-up", "container does not belong to this tenant service"},
      {"the same, brought down", [] {}, "service-down",
       "container does not belong to this tenant service"},
      {"a network of another tenant",
       [this] {
         ASSERT_THAT(engine_->RemoveContainer(container_), IsOk());
         engine_->AddNetwork({.name = network_,
                              .inspect = json::Value(json::Object{
                                  {"Labels", json::Value(json::Object{
                                                 {"vorn.infrastructure", json::Value("shop")},
                                                 {"vorn.tenant", json::Value("p0123abcd4567.x")}})}})});
       },
       "service-up", "tenant network name is used by another network"},
      {"the same, for a one-off", [] {}, "service-run",
       "tenant network name is used by another network"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    const std::size_t before = engine_->requests().size();
    // A fresh ID for each row: x1, x2 and so on, so that no request repeats an earlier action.
    const std::string id = "x" + std::to_string(++n);
    const Expected<RecipeResult> result = Act(Service(id, row.kind));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), row.error);
    // No container was stopped, removed or made.
    const std::vector<RecordedRequest> requests = engine_->requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      const RecordedRequest& r = requests[i];
      // Requests outside /containers/ may change something here: in the first row the tenant's
      // network does not exist yet and may be made before the container is looked at.
      EXPECT_TRUE(r.method == "GET" || !r.target.starts_with("/containers/")) << r.target;
    }
    // The refusal came after the record was written: the run waits for reconciliation.
    EXPECT_EQ(StatusOfAction("op1", id), "unknown");
    // The leftover record would stand in the way of the next row's action on the same run, so it
    // is removed by hand.
    ASSERT_TRUE(stdfs::remove(Run("op1") + "/actions/" + id + ".json"));
  }
  // The third row removed the foreign container itself, so one found under the name now would have
  // been made by a refused action.
  EXPECT_TRUE(engine_->FindContainer(container_) == std::nullopt);
  EXPECT_FALSE(stdfs::exists(StateFile()));
}

TEST_F(GatewayTenantsTest, RequestsFailTheirChecksBeforeAnythingChanges) {
  struct Row {
    const char* name;
    std::function<void(RecipeRequest&)> change;
    std::string error;
    // Defaults to doing nothing, so rows whose fault lies in the request alone can leave it out.
    std::function<void()> arrange = [] {};
  };
  // The invalid herd/deploy.json comes last because the file stays broken for whatever follows.
  // The undeclared exposure contains a quote to show that the message escapes the name, and it
  // follows a valid one to show that the whole list is checked.
  const Row rows[] = {
      {"an upper-case service", [](RecipeRequest& r) { r.Service = "App"; }, "invalid service name"},
      {"an image key the release lacks", [](RecipeRequest& r) { r.Image = "db"; },
       "service image must be a pinned release image"},
      {"an image of another registry", [](RecipeRequest& r) { r.Image = "other"; },
       "service image registry is not allowed for tenants"},
      {"an undeclared exposure", [](RecipeRequest& r) { r.Exposes = {"http", "d\"b"}; },
       R"(exposure "d\"b" is not in the signed mapping and herd/deploy.json)"},
      {"an exposure of port 0", [](RecipeRequest& r) { r.Exposes = {"zero"}; },
       R"(exposure "zero" is not in the signed mapping and herd/deploy.json)"},
      {"an invalid herd/deploy.json", [](RecipeRequest&) {}, "herd/deploy.json of the release is invalid",
       [this] { WriteFile(Snapshot() + "/herd/deploy.json", R"({"exposes":{"name":"http"}})"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    const std::size_t before = engine_->requests().size();
    // The same ID serves all rows, which works because a request refused this early leaves no
    // action record.
    RecipeRequest request = Service("x", "service-up");
    row.change(request);
    // Called without the helper thread of Act: these refusals come before the action sleeps, so no
    // one has to move the clock.
    const Expected<RecipeResult> result = gateway_->recipeAction(Context::Background(), request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), row.error);
    // Together with the two checks below: no engine call, no action record and no data directory.
    // This is the difference from a refusal over foreign objects, which comes after the record is
    // written.
    EXPECT_EQ(engine_->requests().size(), before);
    EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/x.json"));
    EXPECT_FALSE(stdfs::exists(Data()));
  }
  // Without herd/deploy.json a service publishes nothing, and runs.
  stdfs::remove(Snapshot() + "/herd/deploy.json");
  EXPECT_TRUE(Info().ports.empty());
  ASSERT_TRUE(Act(Service("u1", "service-up")).has_value());
}

TEST_F(GatewayTenantsTest, TheServiceContainerBodyChecksItsLimits) {
  const DockerGateway::TenantReleaseInfo info = Info();
  // Builds the body directly, without an engine or a run, so limits can be tried that recipeAction
  // would meet only after its own checks. The upper-case service shows the difference: here it is
  // an invalid request, there an invalid service name.
  const auto spec = [&](std::function<void(RecipeRequest&)> change, bool long_lived = true) {
    RecipeRequest request = Service("x", "service-up");
    change(request);
    return gateway_->tenantServiceSpec(kAppImage, long_lived, info, request);
  };
  // Numbers the volume names v1, v2 and so on, so that repeated targets are the one thing that
  // collides. The targets are captured by value because the returned function outlives this call.
  const auto volumes = [](std::vector<std::string> targets) {
    return [targets](RecipeRequest& r) {
      int n = 0;
      for (const std::string& target : targets) {
        r.Volumes.push_back({.Name = "v" + std::to_string(++n), .Target = target});
      }
    };
  };
  // Entries E0, E1 and so on with empty values, and E0 filled to the given size if that is not
  // zero. The size limit counts names and values but not the "=" between them.
  const auto env_of = [](std::size_t entries, std::size_t value_bytes) {
    return [=](RecipeRequest& r) {
      for (std::size_t i = 0; i < entries; ++i) r.Env["E" + std::to_string(i)] = "";
      if (value_bytes > 0) r.Env["E0"] = std::string(value_bytes, 'v');
    };
  };
  struct Row {
    const char* name;
    std::function<void(RecipeRequest&)> change;
    std::string error;  // "" when accepted
    bool long_lived = true;
  };
  // Accepted rows sit beside refused ones to fix the boundary: 64 command items pass and 65 do
  // not, 262144 bytes of environment pass and one more does not. The 17 volumes also share a
  // target, yet the count is reported, so it is checked first. "/proc/x" is refused and "/process"
  // is not, since reserved paths match by whole components. NUL strings need an explicit length,
  // or the literal would end at the NUL.
  const Row rows[] = {
      {"an upper-case service", [](RecipeRequest& r) { r.Service = "App"; }, "invalid service request"},
      {"65 command items", [](RecipeRequest& r) { r.Command.assign(65, "x"); }, "invalid service request"},
      {"64 command items", [](RecipeRequest& r) { r.Command.assign(64, "x"); }, ""},
      {"17 volumes", volumes(std::vector<std::string>(17, "/a")), "invalid service request"},
      {"129 environment entries", env_of(129, 0), "invalid service request"},
      {"a name starting with a digit", [](RecipeRequest& r) { r.Env = {{"1A", "x"}}; },
       "invalid service environment"},
      {"a value with NUL", [](RecipeRequest& r) { r.Env = {{"A", std::string("\0", 1)}}; },
       "invalid service environment"},
      // "E0" and the value: 2 + 262142 bytes.
      {"262144 bytes of environment", env_of(1, 262142), ""},
      {"262145 bytes of environment", env_of(1, 262143), "service environment too large"},
      {"a command item with NUL", [](RecipeRequest& r) { r.Command = {std::string("a\0", 2)}; },
       "invalid service command"},
      {"/proc/x", volumes({"/proc/x"}), "invalid service volume"},
      {"/", volumes({"/"}), "invalid service volume"},
      {"/dev", volumes({"/dev"}), "invalid service volume"},
      {"a relative target", volumes({"data"}), "invalid service volume"},
      {"an unclean target", volumes({"/a/../b"}), "invalid service volume"},
      {"two volumes on one target", volumes({"/a", "/a"}), "invalid service volume"},
      {"/process", volumes({"/process"}), ""},
      {"an upper-case volume name",
       [](RecipeRequest& r) { r.Volumes = {{.Name = "Data", .Target = "/a"}}; },
       "invalid service volume"},
      {"a one-off with exposures", [](RecipeRequest& r) { r.Exposes = {"http"}; },
       "one-off service commands publish no ports", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Expected<json::Value> body = spec(row.change, row.long_lived);
    // An empty error marks a row that must be accepted.
    if (row.error.empty()) {
      EXPECT_TRUE(body.has_value()) << body.error().message();
    } else {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error().message(), row.error);
    }
  }
  // Without a command the image's own runs.
  const Expected<json::Value> plain = spec([](RecipeRequest&) {});
  ASSERT_TRUE(plain.has_value());
  // The key is left out entirely rather than written as an empty list, while Env below is written
  // even when it is empty.
  EXPECT_EQ(plain->Find("Cmd"), nullptr);
  EXPECT_EQ(json::WriteCompact(*plain->Find("Env")), "[]");
}

TEST_F(GatewayTenantsTest, NamesAreStableAndTenantsNeedAGroupServer) {
  const DockerGateway::TenantReleaseInfo info = Info();
  EXPECT_EQ(info.network, network_);
  EXPECT_EQ(info.directory, tmp_.path() + "/t/" + kProject + "/web");
  EXPECT_EQ(info.dataDirectory, info.directory + ".data");
  // "zero" is absent although it is declared and mapped, because a port of 0 is dropped when the
  // ports are read.
  EXPECT_EQ(info.ports, (std::map<std::string, int64_t>{{"http", 80}}));
  EXPECT_EQ(DockerGateway::tenantContainerName("shop", "app", info), container_);
  // Seven characters of "vorn-t-" and 32 of hash make 39; the network's 24 make 31.
  EXPECT_EQ(DockerGateway::tenantContainerName("shop", "app", info).size(), 39u);
  EXPECT_EQ(DockerGateway::tenantNetworkName("shop", kStage).size(), 31u);
  // The service is part of the hashed text, so two services of one stage do not share a container
  // name.
  EXPECT_NE(DockerGateway::tenantContainerName("shop", "db", info), container_);
  // Images: a release's pinned image of an approved registry, or one of the profile's own.
  DockerGateway::TenantReleaseInfo images = info;
  // A tag without a digest, a digest without a name and, in the loop, a key that is not there:
  // three ways to be unpinned, with one message for all.
  images.images["loose"] = "registry.example/tenants/app:latest";
  images.images["bare"] = "@sha256:" + std::string(64, 'a');
  images.images["profile"] = kImage;
  for (const char* key : {"loose", "bare", "missing"}) {
    SCOPED_TRACE(key);
    const Expected<std::string> image = gateway_->tenantImage(key, images);
    ASSERT_FALSE(image.has_value());
    EXPECT_EQ(image.error().message(), "service image must be a pinned release image");
  }
  EXPECT_EQ(gateway_->tenantImage("app", images).value_or(""), kAppImage);
  EXPECT_EQ(gateway_->tenantImage("profile", images).value_or(""), kImage);

  // Done last, since clearing the root turns tenant releases off for the rest of the test.
  gateway_->Policy.TenantRoot.clear();
  const Expected<DockerGateway::TenantReleaseInfo> none = gateway_->tenantRelease(TenantRelease());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "service actions need a tenant release of a group server");
}

// Project scripts beside the application that service-up brought up for the stage.
class GatewayScriptsTest : public GatewayTenantsTest {
 public:
  void SetUp() override {
    // Runs the tenant SetUp first for the run, the journal and the policy that service-up relies
    // on.
    GatewayTenantsTest::SetUp();
    if (HasFatalFailure()) return;
    RecipeRequest app = Service("u1", "service-up");
    // The first item matters later: a project script takes "/app/server" as its entrypoint and
    // drops the arguments after it.
    app.Command = {"/app/server", "--port=80"};
    // A script gets the application's environment, and the password's value is what the log tests
    // expect to be redacted.
    app.Env = {{"DB_PASSWORD", "hunter2"}, {"EMPTY", ""}};
    ASSERT_TRUE(Act(app).has_value());
    app_ = engine_->FindContainer(container_)->id;
    // The deployment succeeds: its release is the stage's active one.
    ASSERT_THAT(engine_->ExitContainer(run_, 0), IsOk());
    ASSERT_TRUE(gateway_->Inspect(Context::Background(), Deploy("op1")).has_value());
    WriteFile(Snapshot() + "/herd/project.json",
              R"({"ci":{"scripts":[{"arguments":[{"name":"region","label":"Region",)"
              R"("type":"string"}],"id":"migrate","label":"Migrate","path":"ops/migrate.vorn",)"
              R"("execution":"once"},{"id":"plain","label":"Plain","path":"ops/plain.vorn",)"
              R"("execution":"once"}]}})");
    WriteFile(Snapshot() + "/ops/migrate.vorn", "migrate\n");
    WriteFile(Snapshot() + "/ops/plain.vorn", "plain\n");
  }

  // A script operation on release r1, as "migrate" with the argument region=eu or as "plain"
  // without arguments. The fields repeat the entries that SetUp writes to herd/project.json, so
  // the two must be changed together. The default timeout is the shortest one accepted; 29 seconds
  // is refused.
  static Operation Script(std::string_view id, bool with_argument = true, int64_t timeout = 30) {
    projectscript::Script script{.id = "plain", .label = "Plain", .path = "ops/plain.vorn",
                                 .execution = "once"};
    if (with_argument) {
      script = {.arguments = {{.name = "region", .label = "Region", .type = "string"}},
                .values = {{"region", "eu"}},
                .id = "migrate",
                .label = "Migrate",
                .path = "ops/migrate.vorn",
                .execution = "once"};
    }
    return Operation{.Script = std::move(script), .TimeoutSeconds = timeout,
                     .ID = std::string(id), .Release = "r1", .Kind = "script"};
  }
  Expected<std::string> StartScript(const Operation& operation) {
    return gateway_->Start(Context::Background(), operation, TenantRelease());
  }
  // Starts `id`, which prints `log` and exits 0; what inspecting it then gives.
  Expected<ContainerState> RunScript(std::string_view id, std::vector<testing::LogChunk> log) {
    const Expected<std::string> started = StartScript(Script(id));
    if (!started) return Fail(started.error());
    // Works on a copy, so the log reaches the engine only through PutContainer. That has to happen
    // before the exit and the inspection, which is when the log is collected.
    std::optional<testing::FakeContainer> c = engine_->FindContainer(*started);
    c->log = std::move(log);
    EXPECT_THAT(engine_->PutContainer(*c), IsOk());
    EXPECT_THAT(engine_->ExitContainer(*started, 0), IsOk());
    return gateway_->Inspect(Context::Background(), Operation{.ID = std::string(id)});
  }

  // The operation as the journal has it, or one with an empty ID when it is not there, which the
  // refusal test uses to show that nothing was recorded.
  Operation Find(std::string_view id) const {
    for (const Operation& o : journal_->Snapshot().Operations) {
      if (o.ID == id) return o;
    }
    return Operation{};
  }

  std::string app_;
};

TEST_F(GatewayScriptsTest, AScriptRunsBesideTheApplication) {
  const Expected<std::string> id = StartScript(Script("s1"));
  ASSERT_TRUE(id.has_value()) << id.error().message();
  // What a script borrows from the application: its program, environment, image, network and
  // volumes, the last through VolumesFrom with the container's ID. What it gets of its own: the
  // release snapshot mounted read-only as working directory, all capabilities dropped, and smaller
  // memory and process limits. The keys are in alphabetical order here, unlike in the service
  // body. The "--" separates the options of run:script from the script's arguments.
  EXPECT_EQ(BodyOf("POST", "/containers/create?name=vorn-script-s1"),
            R"({"Cmd":["run:script","--path=ops/migrate.vorn","--","--region=eu"],)"
            R"("Entrypoint":["/app/server"],"Env":["DB_PASSWORD=hunter2","EMPTY="],)"
            R"("HostConfig":{"CapDrop":["ALL"],"LogConfig":{"Config":{"max-file":"1",)"
            R"("max-size":"1m"},"Type":"json-file"},"Memory":1073741824,"Mounts":[{"ReadOnly":true,)"
            R"("Source":")" + Snapshot() + R"(","Target":"/vorn-project","Type":"bind"}],)"
            R"("NetworkMode":")" + network_ + R"(","PidsLimit":256,)"
            R"("SecurityOpt":["no-new-privileges:true"],"VolumesFrom":[")" + app_ + R"(:rw"]},)"
            R"("Image":")" + kAppImage + R"(","Labels":{"vorn.infrastructure":"shop",)"
            R"("vorn.infrastructure.target":"production","vorn.project-script":"s1"},)"
            R"("User":"","WorkingDir":"/vorn-project"})");
  ASSERT_THAT(engine_->ExitContainer(*id, 0), IsOk());
  const Expected<ContainerState> state = gateway_->Inspect(Context::Background(), Operation{.ID = "s1"});
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_TRUE(state->Success);

  // Without arguments there is no "--"; the longest timeout is accepted.
  ASSERT_TRUE(StartScript(Script("s2", false, 7200)).has_value());
  const Expected<json::Value> plain = json::Parse(BodyOf("POST", "/containers/create?name=vorn-script-s2"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(json::WriteCompact(*plain->Find("Cmd")), R"(["run:script","--path=ops/plain.vorn"])");
}

TEST_F(GatewayScriptsTest, TheLogComesBackRedactedBoundedAndClean) {
  using testing::LogChunk;
  using testing::LogStream;
  struct Row {
    const char* name;
    std::vector<LogChunk> log;
    std::string want;
  };
  const std::string euro = "\xe2\x82\xac";
  // Two secrets side by side become one marker, so the output does not tell how many there were.
  // The limit is 65536 bytes, with the truncation note added on top. In the last row the
  // three-byte character begins at byte 65535 and would be split by the limit, so it is dropped
  // whole and 65535 bytes remain.
  const Row rows[] = {
      {"a secret, twice side by side, on both streams",
       {{LogStream::kStdout, "pw=hunter2hunter2\n"}, {LogStream::kStderr, "err hunter2\n"}},
       "pw=[REDACTED]\nerr [REDACTED]\n"},
      {"70000 bytes", {{LogStream::kStdout, std::string(70000, 'x')}},
       std::string(65536, 'x') + "\n[truncated]"},
      {"a character cut at the limit", {{LogStream::kStdout, std::string(65535, 'x') + euro + "yy"}},
       std::string(65535, 'x') + "\n[truncated]"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows run one after the other on one journal and engine, so each script needs its own ID.
    const std::string id = "s" + std::to_string(++n);
    const Expected<ContainerState> state = RunScript(id, row.log);
    ASSERT_TRUE(state.has_value()) << state.error().message();
    EXPECT_EQ(state->Log, row.want);
    // The journal holds the same processed text that the caller got, so the raw log with its
    // secret is not what is kept.
    EXPECT_EQ(Find(id).Log, row.want);
  }
}

TEST_F(GatewayScriptsTest, AGoneApplicationWithholdsTheLog) {
  const Expected<std::string> id = StartScript(Script("s1"));
  ASSERT_TRUE(id.has_value()) << id.error().message();
  ASSERT_THAT(engine_->ExitContainer(*id, 0), IsOk());
  // The values to redact come from the application's container. With it gone they are unknown, so
  // the log is replaced by a fixed sentence, while the inspection itself still succeeds.
  ASSERT_THAT(engine_->RemoveContainer(app_), IsOk());
  const Expected<ContainerState> state = gateway_->Inspect(Context::Background(), Operation{.ID = "s1"});
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->Log, "Application environment unavailable; script log withheld");
}

TEST_F(GatewayScriptsTest, AContainerOfAnotherScriptIsRefused) {
  const Expected<std::string> id = StartScript(Script("s1"));
  ASSERT_TRUE(id.has_value()) << id.error().message();
  std::optional<testing::FakeContainer> c = engine_->FindContainer(*id);
  // The label ties a container to its operation: s1 expects "s1". With "s9" the inspection fails
  // rather than report the state of a container that belongs to another script.
  c->labels["vorn.project-script"] = "s9";
  ASSERT_THAT(engine_->PutContainer(*c), IsOk());
  const Expected<ContainerState> state = gateway_->Inspect(Context::Background(), Operation{.ID = "s1"});
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().message(), "container does not match recorded project script");
}

TEST_F(GatewayScriptsTest, ScriptsAreRefusedBeforeAnythingStarts) {
  // Returns an arrange step that edits a copy of the application's container and puts it back. The
  // edit lasts into the following rows. The change is captured by value because it is used long
  // after this call.
  const auto change_app = [this](std::function<void(testing::FakeContainer&)> change) {
    return [this, change] {
      std::optional<testing::FakeContainer> c = engine_->FindContainer(app_);
      change(*c);
      ASSERT_THAT(engine_->PutContainer(*c), IsOk());
    };
  };
  struct Row {
    const char* name;
    std::function<void()> arrange;
    Operation operation;
    std::string error;
  };
  // The rows build on each other and cannot be reordered freely: each change to the application
  // first restores what the row before it broke, so that a single property is wrong at a time. The
  // first three fail on the operation itself and need no arrangement.
  const Row rows[] = {
      {"a timeout of 29 s", [] {}, Script("x", true, 29), "invalid project script"},
      {"a timeout of 7201 s", [] {}, Script("x", true, 7201), "invalid project script"},
      {"no script", [] {}, Operation{.TimeoutSeconds = 60, .ID = "x", .Release = "r1", .Kind = "script"},
       "invalid project script"},
      {"an application of another stage",
       change_app([](testing::FakeContainer& c) { c.labels["vorn.tenant"] = "p0123abcd4567.x"; }),
       Script("x"), "application container does not match deployed stage"},
      {"another image",
       change_app([](testing::FakeContainer& c) {
         // Puts back the stage label changed by the row before, which leaves the image as the sole
         // mismatch.
         c.labels["vorn.tenant"] = kStage;
         c.image = kImage;
       }),
       Script("x"), "application container does not match deployed stage"},
      {"a stopped application",
       change_app([](testing::FakeContainer& c) {
         // Puts the right image back, so that the exited state is what gets refused.
         c.image = kAppImage;
         c.state.status = testing::ContainerStatus::kExited;
       }),
       Script("x"), "application container does not match deployed stage"},
      {"an application on another network",
       [this] {
         // Right image and right labels, but on "bridge" instead of the tenant's network. It is
         // created through the engine's API because the network mode comes from a create body.
         const json::Value body(json::Object{
             {"Image", json::Value(kAppImage)},
             {"Labels", json::Value(json::Object{{"vorn.tenant", json::Value(kStage)},
                                                 {"vorn.tenant.service", json::Value("app")}})},
             {"HostConfig", json::Value(json::Object{{"NetworkMode", json::Value("bridge")}})}});
         json::Value created;
         ASSERT_THAT(gateway_->engine(Context::Background(), "POST", "/containers/create?name=stray",
                                      &body, &created),
                     IsOk());
         // Puts the container again under the same name, now running, so that the network and not
         // a stopped state is the reason for the refusal.
         ASSERT_THAT(engine_->PutContainer({.name = "stray", .image = kAppImage,
                                            .labels = {{"vorn.tenant", kStage},
                                                       {"vorn.tenant.service", "app"}},
                                            .state = {.status = testing::ContainerStatus::kRunning}}),
                     IsOk());
         // Repoints the stage's recorded application to the new container; scripts find the
         // application through this file.
         WriteFile(StateFile(), R"({"app":")" + engine_->FindContainer("stray")->id + R"("})");
       },
       Script("x"), "application container does not match deployed stage"},
      {"an application without a program",
       [this] {
         // Right in image, labels and network, but with neither an entrypoint nor a command, so
         // there is no program for the script to run.
         const json::Value body(json::Object{
             {"Image", json::Value(kAppImage)},
             {"Labels", json::Value(json::Object{{"vorn.tenant", json::Value(kStage)},
                                                 {"vorn.tenant.service", json::Value("app")}})},
             {"HostConfig", json::Value(json::Object{{"NetworkMode", json::Value(network_)}})}});
         json::Value created;
         ASSERT_THAT(gateway_->engine(Context::Background(), "POST", "/containers/create?name=bare",
                                      &body, &created),
                     IsOk());
         // Started through the API so that it passes the check for a running application and the
         // search for its program is reached.
         ASSERT_THAT(gateway_->engine(Context::Background(), "POST", "/containers/bare/start",
                                      nullptr, nullptr),
                     IsOk());
         WriteFile(StateFile(), R"({"app":")" + engine_->FindContainer("bare")->id + R"("})");
       },
       Script("x"), "application entrypoint unavailable"},
      {"no application", [this] { WriteFile(StateFile(), "{}"); }, Script("x"),
       "deployed application container unavailable"},
      {"a release replaced on its stage",
       [this] {
         // Takes a second release of the same stage through a whole deployment in the journal:
         // enqueued, claimed, started, finished. It then replaces r1 as the active one. This row
         // stays last because nothing undoes it. The state file is still empty from the row
         // before, yet the release is what gets reported, so that check comes first.
         Release r2 = TenantRelease();
         r2.ID = "r2";
         const gosem::Time at = journal_testing::At(0);
         ASSERT_THAT(journal_->Enqueue("op2", kDeploy, r2, at), IsOk());
         ASSERT_TRUE(journal_->Claim(at).has_value());
         ASSERT_THAT(journal_->Started("op2", std::string(64, 'e'), at), IsOk());
         ASSERT_THAT(journal_->Finish("op2", kSucceeded, true, at), IsOk());
       },
       Script("x"), "script release is no longer active"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    const std::size_t before = engine_->requests().size();
    const Expected<std::string> started = StartScript(row.operation);
    ASSERT_FALSE(started.has_value());
    // Start puts a common prefix before the reason, which tells the caller that no container was
    // started.
    EXPECT_EQ(started.error().message(), "execution was not started: " + row.error);
    EXPECT_EQ(Find("x").ID, "");
    for (std::size_t i = before; i < engine_->requests().size(); ++i) {
      // Reading the application's container is allowed before a refusal; anything that would
      // create, start or remove one is not.
      EXPECT_EQ(engine_->requests()[i].method, "GET");
    }
  }
}

}  // namespace
}  // namespace vorn::orchestrator
