/*
 * Drives the recipe commands and the recipe entry point against a listener on a Unix socket and
 * checks which requests reach it and which errors come back. One fixture starts the recording
 * endpoint, a curl client and the work and snapshot directories; a second builds on it with the
 * registered entry command and a capability file. Tests of single commands call Install first,
 * while the entry tests leave installation to the command under test. The endpoint records for the
 * length of one test, so the expected request counts are running totals that also prove refused
 * lines sent nothing.
 */
#include "scripts/scommands/workerc/recipe_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/terminal/script_scope.h"
#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/http/http.h"
#include "platform/json/reader.h"
#include "platform/net/http_client.h"
#include "platform/net/listener.h"
#include "scripts/scommands/workerc/recipe_commands.h"
#include "scripts/sservices/orchestrator/recipe.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

namespace stdfs = std::filesystem;
using orchestrator::RecipeRequest;
using orchestrator::TenantVolume;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A gateway recipe endpoint that records every request and answers each with `status`.
class RecordingEndpoint {
 public:
  // Change it only between commands: the handler reads it without taking the mutex.
  int status = 200;

  // The handler captures a raw pointer to this endpoint, so the endpoint must outlive the listener
  // that serves it.
  std::shared_ptr<http::Handler> Handler() {
    return std::make_shared<http::HandlerFunc>([this](http::ResponseWriter& w,
                                                      const http::Request& r) {
      Expected<json::Value> value = json::Parse(r.Body);
      Expected<RecipeRequest> request =
          value ? orchestrator::RecipeRequestJson().Read(*value) : Expected<RecipeRequest>();
      {
        // Requests are handled apart from the test's own reads, so the list is locked, and just
        // for the append; the reply is written after the lock is released.
        std::lock_guard lock(mu_);
        if (request) requests_.push_back(*request);
      }
      w.WriteHeader(status);
      static_cast<void>(w.Write(R"({"success":true})"));
    });
  }

  // Returns a copy made under the lock, so a test can index or compare it while the endpoint goes
  // on recording. Copy an element out of it rather than binding a reference, since the vector is a
  // temporary.
  std::vector<RecipeRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    // Goes through requests() and must not lock mu_ itself, because std::mutex cannot be locked
    // twice by the same thread. The kinds come out in order of arrival.
    for (const RecipeRequest& r : requests()) kinds.push_back(r.Kind);
    return kinds;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecipeRequest> requests_;
};

// Members are destroyed in reverse order of declaration, so the listener stops before the endpoint
// its handler points to goes away, and the HTTP client outlasts both. Keep that order when adding
// fields.
class RecipeCommandTest : public terminal::testing::TerminalFixture {
 public:
  void SetUp() override {
    Expected<std::unique_ptr<net::HttpClient>> http = net::NewCurlHttpClient({});
    ASSERT_TRUE(http.has_value());
    http_ = std::move(*http);
    const outside::Outside& fake = outside_;
    // Takes the fixture's disk and the curl client and leaves the rest to the fake, so requests
    // really travel over the socket while output is still captured in outside_.
    world_ = std::make_unique<outside::Outside>(outside::Outside{.disk = *disk_,
                                                                 .clock = fake.clock,
                                                                 .launcher = fake.launcher,
                                                                 .http = *http_,
                                                                 .random = fake.random,
                                                                 .in = fake.in,
                                                                 .out = fake.out,
                                                                 .err = fake.err,
                                                                 .env = fake.env,
                                                                 .console = fake.console});
    Expected<std::unique_ptr<net::Listener>> listener = net::Listener::Start(
        endpoint_.Handler(), net::ListenerOptions{.unix_socket_path = Path("gw.sock")});
    ASSERT_TRUE(listener.has_value()) << listener.error().message();
    listener_ = std::move(*listener);
    stdfs::create_directories(Path("work"));
    stdfs::create_directories(Path("snapshot"));
    // Until this line work_ is a bare background context; commands run through RunInWork need the
    // work directory for their relative paths.
    work_ = terminal::WithWorkingDirectory(ctx_, Path("work"));
  }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

  // Uses the run id "r1" and the 64-character token that WriteCapability also writes, so requests
  // look alike whether a test installs the commands itself or goes through the entry point.
  std::shared_ptr<orchestrator::RecipeClient> Client() {
    auto client = std::make_shared<orchestrator::RecipeClient>(*http_, outside_.random);
    client->Run = "r1";
    client->Token = std::string(64, 'a');
    client->Socket = Path("gw.sock");
    return client;
  }

  void Install() {
    // The two names form the approved list. The files need not exist yet: the snapshot test writes
    // other.vorn after this call. A failed assertion here leaves this helper only, not the calling
    // test.
    ASSERT_THAT(installRecipeCommands(*terminal_, Client(), {"deploy.vorn", "other.vorn"},
                                      Path("snapshot")),
                IsOk());
  }

  // Runs `script` in the work directory.
  Status RunInWork(std::string_view script, const Context* ctx = nullptr) {
    // The position given here is where the "t.vorn:1:" prefix of the expected errors comes from; a
    // command on the script's third line reports t.vorn:3.
    return terminal_->RunCommandsStringAt(ctx ? *ctx : work_, script, {"t.vorn", 1});
  }

  // The one request `script` sends.
  RecipeRequest Sent(std::string_view script) {
    // Counting before and after lets a test call this repeatedly on one endpoint, and catches a
    // command that sends two requests as well as one that sends none.
    const size_t before = endpoint_.requests().size();
    const Status ran = RunInWork(script);
    EXPECT_THAT(ran, IsOk());
    const std::vector<RecipeRequest> all = endpoint_.requests();
    EXPECT_EQ(all.size(), before + 1);
    // With a wrong count an empty request is returned, so the caller's checks fail normally
    // instead of reading the back of an empty vector.
    return all.size() == before + 1 ? all.back() : RecipeRequest{};
  }

  void WriteWork(const std::string& rel, std::string_view content) {
    stdfs::create_directories(stdfs::path(Path("work/" + rel)).parent_path());
    WriteFile("work/" + rel, content);
  }

  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<outside::Outside> world_;
  RecordingEndpoint endpoint_;
  std::unique_ptr<net::Listener> listener_;
  Context work_ = Context::Background();
};

TEST_F(RecipeCommandTest, ToolRequestsQuoteTheirRedirectionsAndRefuseEscapes) {
  Install();
  const std::string image = "--image=registry.example/tool@sha256:" + std::string(64, 'f');
  RecipeRequest sent = Sent("run:docker " + image + " --body=ls --stdin-file=in.txt");
  EXPECT_EQ(sent.Kind, "tool");
  EXPECT_EQ(sent.Run, "r1");
  // The id differs from request to request, so just its length is checked.
  EXPECT_EQ(sent.ID.size(), 32U);
  // The parentheses make the redirection apply to the whole body; appended to the bare text it
  // would bind to the last command alone.
  EXPECT_EQ(sent.Body, "(\nls\n) < 'in.txt'");
  sent = Sent("run:docker " + image + " --body=ls \"--stdout-file=it's\" --user=host");
  // A single quote cannot appear inside single quotes, so it's is written as three joined pieces:
  // 'it', then "'" in double quotes, then 's'. The shell reads them back as one file name.
  EXPECT_EQ(sent.Body, "(\nls\n) > 'it'\"'\"'s'");

  // The path a/../b would end up at b, inside the work directory, and is refused all the same, so
  // the check looks at the ".." element and not at the resolved place. In the last two rows TOKEN
  // has no equals sign and =x has no name.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"--user=root", "tool user is fixed by the gateway profile"},
      {"--stdout-file=../out", "tool input/output must remain inside the execution"},
      {"--stdout-file=/tmp/out", "tool input/output must remain inside the execution"},
      {"--stdout-file=..", "tool input/output must remain inside the execution"},
      {"--stdin-file=a/../b", "tool input/output must remain inside the execution"},
      {"--env=TOKEN", "invalid tool environment"},
      {"--env==x", "invalid tool environment"},
  };
  for (const auto& [option, message] : refused) {
    SCOPED_TRACE(option);
    EXPECT_THAT(RunInWork("run:docker " + image + " --body=ls " + option),
                ErrorIs("t.vorn:1: " + message));
  }
  EXPECT_THAT(RunInWork("run:docker --body=ls"),
              ErrorIs("t.vorn:1: missing project operation options"));
  // The two accepted runs at the top are the only ones that reached the gateway, so the refusals
  // happen before anything is sent.
  EXPECT_EQ(endpoint_.requests().size(), 2U);
}

TEST_F(RecipeCommandTest, ServiceRequestsCarryEnvironmentAndVolumes) {
  Install();
  const Context ctx = terminal::WithScriptEnvironment(work_, {{"SET_ONE", "secret"}});
  ASSERT_THAT(RunInWork("remote:service:up --service=web --image=app --env=A=1 --env=A=2=3 "
                        "--env=SET_ONE=plain --env-pass=SET_ONE --env-pass=NOT_SET "
                        "--volume=data:/var/lib/app:ro --volume=logs:/logs --command=serve "
                        "--command=--port=80 --expose=http",
                        &ctx),
              IsOk());
  const RecipeRequest sent = endpoint_.requests().at(0);
  EXPECT_EQ(sent.Kind, "service-up");
  EXPECT_EQ(sent.Service, "web");
  EXPECT_EQ(sent.Image, "app");
  // Shows three rules at once. A is given twice and the later one wins, split at its first equals
  // sign, so A=2=3 gives "2=3". SET_ONE=plain gives way to the value passed from the script
  // environment. NOT_SET has no value there and is left out without an error.
  EXPECT_EQ(sent.Env, (std::map<std::string, std::string>{{"A", "2=3"}, {"SET_ONE", "secret"}}));
  // A third part "ro" makes a volume read-only; without it the volume is writable. Other endings
  // such as :rw are refused below.
  EXPECT_EQ(sent.Volumes, (std::vector<TenantVolume>{
                              {.Name = "data", .Target = "/var/lib/app", .ReadOnly = true},
                              {.Name = "logs", .Target = "/logs"}}));
  // Repeated --command options keep their order, and a value may itself begin with dashes:
  // --command=--port=80 yields "--port=80".
  EXPECT_THAT(sent.Command, ElementsAre("serve", "--port=80"));
  EXPECT_THAT(sent.Exposes, ElementsAre("http"));

  // Down needs no image; up and run do.
  EXPECT_EQ(Sent("remote:service:down --service=web").Kind, "service-down");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"remote:service:up --service=web", "missing project operation options"},
      {"remote:service:run --image=app", "missing project operation options"},
      {"remote:service:run --service=w --image=app --env=TOKEN", "invalid service environment"},
      {"remote:service:up --service=w --image=app --volume=data:/var/lib/app:rw",
       "volumes are NAME:/container/path[:ro]"},
      {"remote:service:up --service=w --image=app --volume=data", "volumes are NAME:/container/path[:ro]"},
      {"remote:service:down --service=w extra",
       "project gateway commands accept no positional or identity arguments"},
  };
  for (const auto& [line, message] : refused) {
    SCOPED_TRACE(line);
    EXPECT_THAT(RunInWork(line), ErrorIs("t.vorn:1: " + message));
  }
  // One request for up and one for down; the refused lines added none.
  EXPECT_EQ(endpoint_.requests().size(), 2U);
}

TEST_F(RecipeCommandTest, UploadsSendRegularFilesBelowTheWorkDirectory) {
  Install();
  WriteWork("one.txt", "1");
  WriteWork("dist/b/c.txt", "c");
  WriteWork("dist/a.txt", "a");
  RecipeRequest sent = Sent("remote:upload --from=one.txt");
  EXPECT_EQ(sent.Kind, "upload");
  // Without --to the target is ".", and a single file is sent under its own name.
  EXPECT_EQ(sent.To, ".");
  ASSERT_EQ(sent.Files.size(), 1U);
  EXPECT_EQ(sent.Files[0].Path, "one.txt");
  EXPECT_EQ(sent.Files[0].Data.data, "1");
  sent = Sent("remote:upload --from=dist --to=public --domain=shop.example");
  EXPECT_EQ(sent.To, "public");
  EXPECT_EQ(sent.Domain, "shop.example");
  ASSERT_EQ(sent.Files.size(), 2U);
  // Names are relative to the uploaded directory, so dist/ does not appear in them. The order does
  // not follow creation, since b/c.txt was written first and comes second.
  EXPECT_EQ(sent.Files[0].Path, "a.txt");
  EXPECT_EQ(sent.Files[1].Path, "b/c.txt");

  // Exactly the limit passes; one byte more does not.
  WriteWork("full/a.bin", std::string(3 << 20, 'x'));
  WriteWork("full/b.bin", std::string(1 << 20, 'y'));
  EXPECT_EQ(Sent("remote:upload --from=full").Files.size(), 2U);
  WriteWork("big/a.bin", std::string(3 << 20, 'x'));
  // The limit counts all files together: 3 MiB plus 1 MiB is 4194304 bytes and passes in "full",
  // while this extra byte makes 4194305 and is refused, though neither file alone is over.
  WriteWork("big/b.bin", std::string((1 << 20) + 1, 'y'));
  stdfs::create_directories(Path("work/linked"));
  // The link's target is relative to its own directory, so it leads to work/one.txt, a regular
  // file inside the work directory. The refusal is therefore about the link itself and not about
  // where it points.
  stdfs::create_symlink("../one.txt", Path("work/linked/l"));
  WriteFile("outside.txt", "o");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"remote:upload --from=big", "upload exceeds limit"},
      {"remote:upload --from=linked", "upload accepts regular files only"},
      {"remote:upload --from=..", "must be within the current working directory"},
      {"remote:upload --to=x", "missing project operation options"},
  };
  for (const auto& [line, message] : refused) {
    SCOPED_TRACE(line);
    EXPECT_THAT(RunInWork(line), ErrorContains(message));
  }
  // The three uploads accepted are one.txt, dist and full.
  EXPECT_EQ(endpoint_.requests().size(), 3U);
}

TEST_F(RecipeCommandTest, TheOtherKindsSendTheirOptions) {
  Install();
  EXPECT_EQ(Sent("remote:action:run --action=validate").Action, "validate");
  EXPECT_EQ(Sent("remote:docker:compose:exec --action=migrate").Kind, "exec");
  EXPECT_EQ(Sent("remote:docker:compose:run --action=migrate").Kind, "run");
  EXPECT_EQ(Sent("remote:run:script --path=tasks/x.vorn").Script, "tasks/x.vorn");
  EXPECT_EQ(Sent("remote:version:activate").Kind, "activate");
  EXPECT_EQ(Sent("remote:version:rollback").Kind, "rollback");
  EXPECT_THAT(RunInWork("remote:action:run"),
              ErrorIs("t.vorn:1: missing project operation options"));

  // Gateway errors pass unchanged; the reply's output is never printed.
  endpoint_.status = 403;
  // The endpoint still answers with a body saying success is true, so this shows that the HTTP
  // status decides the outcome.
  EXPECT_THAT(RunInWork("remote:version:activate"),
              ErrorIs("t.vorn:1: recipe gateway status 403"));
  EXPECT_TRUE(outside_.out.str().empty());
}

TEST_F(RecipeCommandTest, ExecutionBlocksBracketTheirBody) {
  Install();
  ASSERT_THAT(RunInWork("remote:execution --body='remote:version:activate'"), IsOk());
  // The block sends "begin" before its body and "complete" after it, with the body's own request
  // in between.
  EXPECT_THAT(endpoint_.Kinds(), ElementsAre("begin", "activate", "complete"));
  const RecipeRequest begin = endpoint_.requests().at(0);
  // Compares the whole request, so a field set by mistake would show. The id is random and is
  // taken from the request itself.
  EXPECT_EQ(begin, (RecipeRequest{.Run = "r1", .ID = begin.ID, .Kind = "begin"}));

  EXPECT_THAT(RunInWork("\nremote:execution --body=<<EOF\nnosuch:cmd\nEOF\n"),
              ErrorIs("t.vorn:3: Unknown command: nosuch:cmd"));
  // The failed body leaves a "begin" with no "complete" after it.
  EXPECT_THAT(endpoint_.Kinds(), ElementsAre("begin", "activate", "complete", "begin"));
  EXPECT_THAT(RunInWork("remote:execution --body='remote:execution --body=x'"),
              ErrorContains("remote execution blocks cannot be nested"));
  // A body of blanks counts as missing.
  EXPECT_THAT(RunInWork("remote:execution --body=' '"),
              ErrorIs("t.vorn:1: remote:execution requires --body and accepts no positional "
                      "arguments"));
  EXPECT_THAT(RunInWork("remote:execution --body=x y"),
              ErrorIs("t.vorn:1: remote:execution requires --body and accepts no positional "
                      "arguments"));
  // Whatever the refused blocks sent, the last request is a "begin", so no "complete" followed the
  // final one.
  EXPECT_EQ(endpoint_.Kinds().back(), "begin");
}

TEST_F(RecipeCommandTest, CommandsOfTheTerminalAreReplacedAndTheRestAdded) {
  // Registered before Install, so Install has to replace it. Were it still in place, its failure
  // would surface in Sent, which expects the run to succeed.
  AddCommand("run:docker", [](const Context&, const auto&) { return Fail("the local one ran"); });
  Install();
  const std::string image = "--image=registry.example/tool@sha256:" + std::string(64, 'f');
  EXPECT_EQ(Sent("run:docker " + image + " --body=ls").Kind, "tool");
  EXPECT_EQ(terminal_->FindCommand("remote:upload")->Doc(), std::string(kGatewayCommandDesc));
  EXPECT_EQ(terminal_->FindCommand("remote:execution")->Doc(),
            "Run a Vorn pipeline inside a provisioned remote execution block; --body is "
            "required. Completion is recorded only when the body succeeds.");
}

TEST_F(RecipeCommandTest, SnapshotScriptsRunOnlyWhenApproved) {
  Install();
  WriteFile("snapshot/other.vorn", "remote:action:run --action={{args.action}}\n");
  // Words after the bare -- belong to the script, where --action=validate becomes args.action in
  // the template.
  ASSERT_THAT(RunInWork("run:script --path=other.vorn -- --action=validate"), IsOk());
  EXPECT_EQ(endpoint_.requests().at(0).Action, "validate");
  // This path leads to the same file as the approved name but is spelled differently. Approval
  // compares the name as written, so it is refused.
  EXPECT_THAT(RunInWork("run:script --path=./other.vorn"),
              ErrorIs("t.vorn:1: script is absent from the gateway profile"));
  EXPECT_THAT(RunInWork("run:script --path=missing.vorn"),
              ErrorIs("t.vorn:1: script is absent from the gateway profile"));
}

// The entry point against a capability in the test's directory.
class RecipeEntryTest : public RecipeCommandTest {
 public:
  // The base SetUp must run first, because it creates world_ and the directories used here. The
  // command gets world_ rather than outside_, as world_ holds the client that can reach the
  // socket.
  void SetUp() override {
    RecipeCommandTest::SetUp();
    terminal_->SetCommand(std::string(OrchestratorRecipeCommand::kInfo.name),
                          std::make_shared<OrchestratorRecipeCommand>(
                              *terminal_, *world_,
                              RecipePaths{.Capability = Path("execution.json"),
                                          .Socket = Path("gw.sock"),
                                          .Snapshot = Path("snapshot"),
                                          .Work = Path("work")}));
  }

  // The defaults just satisfy the entry point: a key of 12 characters is the minimum, and the
  // script is on the list. That list is fixed to deploy.vorn, so passing another script name
  // produces an incomplete capability.
  void WriteCapability(const std::string& script = "deploy.vorn", size_t key_size = 12,
                       const std::string& schedule = R"({"schema":1,"jobs":[]})") {
    // The arguments are pasted in without escaping: script must need no JSON escapes, and schedule
    // must be a complete JSON value.
    WriteFile("execution.json", R"({"arguments":["--mode=full"],"scripts":["deploy.vorn"],)"
                                R"("run":"r1","script":")" + script +
                                    R"(","stage":"prod","token":")" + std::string(64, 'a') +
                                    R"(","key":")" + std::string(key_size, 'k') +
                                    R"(","schedule":)" + schedule + "}");
    stdfs::permissions(Path("execution.json"),
                       stdfs::perms::owner_read | stdfs::perms::owner_write);
  }

  Status Entry(std::vector<std::string> extra = {}, const Context* ctx = nullptr) {
    std::vector<std::string> words{"worker:orchestrator:recipe"};
    words.insert(words.end(), extra.begin(), extra.end());
    // Runs with ctx_ and not work_, so the command has to set the work directory itself for
    // relative paths to resolve.
    return terminal_->RunCommand(ctx ? *ctx : ctx_, words);
  }

  std::string Phase() const { return ReadFile("work/.vorn-infra/execution-phase.json"); }
  bool HasPhase() const { return stdfs::exists(Path("work/.vorn-infra/execution-phase.json")); }
};

TEST_F(RecipeEntryTest, AnApprovedScriptRunsWithTheCapabilitysEnvironment) {
  WriteCapability();
  // The script shows what the entry point hands over: the three passed variables come from the
  // script environment, args.mode from the capability's --mode=full, and --from=dist resolves only
  // when the work directory is set.
  WriteFile("snapshot/deploy.vorn",
            "run:docker --image=i --body=true --env-pass=VORN_RUN --env-pass=VORN_STAGE "
            "--env-pass=VORN_ENCRYPT_PASSWORD --env=MODE={{args.mode}}\n"
            "remote:upload --from=dist\n");
  WriteWork("dist/a.txt", "a");
  ASSERT_THAT(Entry(), IsOk());
  const std::vector<RecipeRequest> sent = endpoint_.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].Env, (std::map<std::string, std::string>{{"MODE", "full"},
                                                             {"VORN_ENCRYPT_PASSWORD",
                                                              std::string(12, 'k')},
                                                             {"VORN_RUN", "r1"},
                                                             {"VORN_STAGE", "prod"}}));
  ASSERT_EQ(sent[1].Files.size(), 1U);
  // Success writes no phase of its own; the one written before the script started stays.
  EXPECT_EQ(Phase(), R"({"phase":"recipe-loaded"})");
  EXPECT_EQ(stdfs::status(Path("work/.vorn-infra/execution-phase.json")).permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_TRUE(outside_.out.str().empty());
}

TEST_F(RecipeEntryTest, AFailedScriptLeavesOnlyItsCode) {
  WriteCapability();
  // The first script fails before any request, and the missing upload's message holds none of the
  // table's texts, so it gets the general code. The third fails on the endpoint's 409, reported as
  // a gateway status.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"nosuch:cmd\n", "unknown_command"},
      {"remote:upload --from=missing\n", "recipe_failed"},
      {"remote:version:activate\n", "gateway_rejected"},
  };
  endpoint_.status = 409;
  for (const auto& [script, code] : rows) {
    SCOPED_TRACE(script);
    WriteFile("snapshot/deploy.vorn", script);
    EXPECT_THAT(Entry(), ErrorIs("approved infrastructure recipe failed; output withheld"));
    // Each run first writes "recipe-loaded" again, so a code left by the previous row cannot
    // satisfy this check.
    EXPECT_EQ(Phase(), R"({"code":")" + code + R"(","phase":"failed"})");
  }
  EXPECT_TRUE(outside_.out.str().empty());
}

TEST(RecipeFailureCode, EachRowsTextGivesItsCode) {
  // The known texts stand at the start, middle or end of these messages, since the lookup searches
  // for a substring. The last two rows hold none of them and get the fallback.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"t.vorn:2: Unknown command: x", "unknown_command"},
      {"open /work/a: permission denied", "filesystem_permission"},
      {"environment variable TOKEN is not set", "missing_environment"},
      {"recipe gateway status 403", "gateway_rejected"},
      {"read template page.tmpl: no such file", "template_unavailable"},
      {"parse template page.tmpl: unexpected }}", "template_invalid"},
      {"approved recipe operation failed", "recipe_failed"},
      {"", "recipe_failed"},
  };
  for (const auto& [message, code] : rows) {
    EXPECT_EQ(recipeFailureCode(message), code) << message;
  }
}

TEST_F(RecipeEntryTest, RefusalsBeforeTheScriptWriteNoPhase) {
  WriteFile("snapshot/deploy.vorn", "remote:version:activate\n");
  // No capability exists yet, so the argument check must come before the read, or another error
  // would appear.
  EXPECT_THAT(Entry({"x"}), ErrorIs("recipe entrypoint accepts no arguments"));
  EXPECT_THAT(Entry({"--config=/x"}), ErrorIs("recipe entrypoint accepts no arguments"));
  WriteCapability();
  // A valid capability is in place by now, which leaves untrusted mode as the one reason to
  // refuse.
  const Context untrusted = terminal::WithUntrusted(ctx_, [](std::string_view) { return true; });
  EXPECT_THAT(Entry({}, &untrusted), ErrorIs("recipe entrypoint requires gateway provisioning"));
  WriteCapability("other.vorn");
  EXPECT_THAT(Entry(), ErrorIs("incomplete execution capability"));
  WriteCapability("deploy.vorn", 11);
  EXPECT_THAT(Entry(), ErrorIs("incomplete execution capability"));
  // The snapshot script would have sent a request had it started, so no phase file and no requests
  // together show that each refusal came before the script.
  EXPECT_FALSE(HasPhase());
  EXPECT_THAT(endpoint_.requests(), IsEmpty());
}

TEST_F(RecipeEntryTest, SchedulerDeclarationsAreCheckedAgainstTheApprovedOne) {
  // Written in normalized form, with 24h0m0s rather than 24h and the missed, overlap and timeout
  // values spelled out, because the hook does not normalize this side.
  const std::string approved =
      R"({"schema":1,"jobs":[{"name":"nightly","script":"jobs/n.vorn","stage":"prod",)"
      R"("every":"24h0m0s","missed":"skip","overlap":"skip","timeout":"30m0s"}]})";
  WriteCapability("deploy.vorn", 12, approved);
  Expected<json::Value> value = json::Parse(approved);
  ASSERT_TRUE(value.has_value());
  Expected<scheduler::Definition> definition = scheduler::DefinitionJson().Read(*value);
  ASSERT_TRUE(definition.has_value());
  const scheduler::PreparationHook hook = recipeSchedulerHook("prod", *definition);
  // Leaves out stage, missed, overlap and timeout. The hook fills in "prod", and normalizing
  // supplies the rest and turns 24h into 24h0m0s, so the two definitions come out equal.
  scheduler::Definition declared{
      .Jobs = {{.Name = "nightly", .Script = "jobs/n.vorn", .Every = "24h"}}};
  EXPECT_THAT(hook(declared), IsOk());
  // A valid interval that differs from the approved one, so normalizing succeeds and the
  // comparison refuses it. The hook works on a copy, which is why declared can be edited and used
  // again.
  declared.Jobs[0].Every = "12h";
  EXPECT_THAT(hook(declared),
              ErrorIs("runtime scheduler declaration differs from the approved preparation"));
  // Without any timing the job fails to normalize, and that error is returned before the
  // comparison is reached.
  declared.Jobs[0].Every = "";
  EXPECT_THAT(hook(declared), ErrorIs("choose exactly one of every, at, after or daily-at"));
}

}  // namespace
}  // namespace vorn::workerc
