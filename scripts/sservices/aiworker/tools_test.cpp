// Tool commands in the sandbox: the events of one script run, the redaction of its streamed
// output and the ceiling of the preparation output, against a recording worker API and a
// recording script runner.

#include "scripts/sservices/aiworker/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/aiworker/testing/fake_requester.h"
#include "scripts/sservices/aiworker/testing/fake_script_runner.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using testing::FakeRequester;
using testing::FakeResponse;
using testing::FakeScriptRunner;
using testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::testing::IsOk;

// Tests that touch disk_ spell this same directory without the leading slash.
constexpr char kCheckout[] = "/state/w1/checkout";
constexpr char kToken[] = "GIT-secret";
constexpr char kLease[] = "LEASE-secret";

// One script run of an execution whose server accepts every event (or answers `events_`).
class ToolCommandTest : public ::testing::Test {
 protected:
  // The three repositories cover each outcome of modulesOf: project is left out of both lists, lib
  // is writable and managed, and the merged shared is managed only.
  ToolCommandTest()
      : auth_([this](const Context&, const SeenRequest& seen) { return Answer(seen); }),
        client_(auth_),
        worker_(client_, clock_),
        run_(worker_, "codex",
             Lease{.Run = aiworker::Run{.Repositories = {Repository("project", false),
                                                         Repository("lib", false),
                                                         Repository("shared", true)},
                                        .ID = "1a2b3c4d-0000-4000-8000-000000000001",
                                        .Kind = "execute"},
                   .Token = kLease}) {
    client_.WorkerID = "w1";
    worker_.Output = &log_;
    worker_.Disk = &disk_;
    worker_.Scripts = &scripts_;
    run_.dir = kCheckout;
    // The profile, the Git credentials below and the lease token supply the secrets that the
    // redaction tests expect to be masked. They also set how many bytes a writer holds back.
    run_.setProfile(GitProfile{.Username = "task-user", .Token = kToken});
    Expected<gitauth::Auth> auth =
        gitauth::Auth::New("https://git.example.com", "task-user", kToken);
    EXPECT_THAT(auth, IsOk());
    run_.gitAuth = *auth;
  }

  static WorkerRepository Repository(std::string alias, bool merged) {
    WorkerRepository repository;
    repository.Alias = std::move(alias);
    repository.Merged = merged;
    return repository;
  }

  // Reads events_ at request time, so a test can change the server's answer after the fixture is
  // built.
  FakeResponse Answer(const SeenRequest&) {
    const std::scoped_lock lock(mu_);
    return events_;
  }

  // The updates the run sent, each as an object of its kind and data.
  std::vector<json::Value> Events() const {
    std::vector<json::Value> out;
    for (const SeenRequest& seen : auth_.requests) {
      // The requester records all requests, and only those to the events endpoint count here.
      if (!seen.path.ends_with("/events")) continue;
      Expected<json::Value> body = json::Parse(seen.body);
      EXPECT_THAT(body, IsOk());
      const json::Value* update = body->Find("update");
      json::Object pair{{"kind", *update->Find("kind")}, {"data", *update->Find("data")}};
      out.emplace_back(std::move(pair));
    }
    return out;
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const json::Value& event : Events()) {
      out.emplace_back(event.Find("kind")->IfString().value_or(""));
    }
    return out;
  }
  // The outputs of the script_output events of `stream`, in order.
  std::vector<std::string> Outputs(std::string_view stream = "stdout") const {
    std::vector<std::string> out;
    for (const json::Value& event : Events()) {
      if (event.Find("kind")->IfString() != "script_output") continue;
      const json::Value& data = *event.Find("data");
      if (data.Find("stream")->IfString() != stream) continue;
      out.emplace_back(data.Find("output")->IfString().value_or(""));
    }
    return out;
  }
  // Where output is divided depends on the held-back bytes, so tests that care about content
  // compare the joined text instead of single events.
  static std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += part;
    return out;
  }
  static std::string Data(const json::Value& event, std::string_view key) {
    // The value stays in JSON form, so expected strings carry their quotes: an empty string member
    // gives two quote characters, while a missing member gives no text at all.
    const json::Value* member = event.Find("data")->Find(key);
    return member != nullptr ? json::WriteCompact(*member) : "";
  }

  std::mutex mu_;
  FakeResponse events_{.status = 200, .body = "{}"};
  // Declaration order matters from here on: the client is built on the requester, the worker on
  // the client and clock, and the execution on the worker. Members are constructed in this order
  // and destroyed in reverse.
  FakeRequester auth_;
  Client client_;
  clock::FakeClock clock_;
  fs::FakeFileSystem disk_;
  FakeScriptRunner scripts_;
  std::ostringstream log_;
  Worker worker_;
  execution run_;
  // A background context is not cancelled, which is why completed events are expected to show
  // cancelled as false.
  Context ctx_ = Context::Background();
};

// The script's events come in order around its output, and the sandbox is given the run's
// command, checkout, credentials and modules.
TEST_F(ToolCommandTest, EventOrderAndWhatTheSandboxIsGiven) {
  // Both texts are shorter than the held-back length, so neither is sent while the script runs.
  // They leave when runVorn flushes stdout and then stderr, which fixes the event order expected
  // below.
  scripts_.onRun = [](const ScriptRun& run) -> Expected<int> {
    *run.Stdout << "checked\n";
    *run.Stderr << "warning\n";
    return 0;
  };
  ASSERT_THAT(run_.runVorn(ctx_, "run:script", {"--path=herd/check.vorn", "--x=1"}, false),
              IsOk());

  EXPECT_THAT(Kinds(), ElementsAre("script_started", "script_output", "script_output",
                                   "script_completed"));
  const std::vector<json::Value> events = Events();
  const std::string id = Data(events[0], "script_id");
  EXPECT_EQ(id.size(), 38u);  // a quoted UUID
  EXPECT_EQ(Data(events[0], "command"), R"("run:script")");
  EXPECT_EQ(Data(events[0], "path"), R"("herd/check.vorn")");
  EXPECT_EQ(Data(events[1], "script_id"), id);
  EXPECT_THAT(Outputs("stdout"), ElementsAre("checked\n"));
  EXPECT_THAT(Outputs("stderr"), ElementsAre("warning\n"));
  EXPECT_EQ(Data(events[3], "script_id"), id);
  EXPECT_EQ(Data(events[3], "exit_code"), "0");
  EXPECT_EQ(Data(events[3], "cancelled"), "false");
  // The completed event is built from the started object, so it repeats the command and path.
  EXPECT_EQ(Data(events[3], "path"), R"("herd/check.vorn")");

  const std::vector<FakeScriptRunner::Seen> seen = scripts_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Call, "RunScript");
  EXPECT_EQ(seen[0].Command, "run:script");
  EXPECT_THAT(seen[0].Args, ElementsAre("--path=herd/check.vorn", "--x=1"));
  EXPECT_EQ(seen[0].Dir, kCheckout);
  // The merged repository may be managed but not written, so shared appears only in the second
  // list.
  EXPECT_THAT(seen[0].WritableModules, ElementsAre("lib"));
  EXPECT_THAT(seen[0].ManagedModules, ElementsAre("lib", "shared"));
  EXPECT_FALSE(seen[0].ReadOnly);
  EXPECT_TRUE(seen[0].Auth);
  {
    // The tail is shared between the writers, so it is read under its lock. Its order follows the
    // flushes, not the moments of writing.
    const std::scoped_lock lock(run_.scriptMu);
    EXPECT_EQ(run_.scriptTail, "checked\nwarning\n");
  }
  EXPECT_THAT(log_.str(), HasSubstr("checked"));
}

// Refusals before anything runs, and the failures of a run.
TEST_F(ToolCommandTest, RefusalsAndFailures) {
  // Each refused case breaks just one rule: "deploy" is passed as read-only with no proposal
  // batch, so only the command list can stop it, and "re" is refused only when it is not read-only
  // in a proposal run.
  const struct {
    const char* name;
    std::string command;
    bool read_only;
    std::string proposal;
    std::function<Expected<int>(const ScriptRun&)> on_run;
    std::string error;  // empty: success
    bool ran;
    std::string exit_code;
  } cases[] = {
      {"a command outside the sandbox's list", "deploy", true, "", nullptr,
       R"(command "deploy" is not allowed in the sandbox)", false, ""},
      {"a proposal run that would write", "re", false, "batch-1", nullptr,
       "proposal generation is read-only", false, ""},
      {"a read-only command in a proposal run", "re", true, "batch-1", nullptr, "", true, "0"},
      {"a non-zero exit", "gen", false, "",
       [](const ScriptRun&) -> Expected<int> { return 3; }, "gen exited with status 3", true,
       "3"},
      {"a sandbox that could not run", "gen", false, "",
       [](const ScriptRun&) -> Expected<int> { return Fail(Error("docker is gone")); },
       "docker is gone", true, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so recorded requests are cleared and each case gets its
    // own runner; otherwise the counts below would add up across cases.
    auth_.requests.clear();
    FakeScriptRunner scripts;
    scripts.onRun = c.on_run;
    worker_.Scripts = &scripts;
    // Set on every pass, including to empty, so a proposal batch does not carry over into the next
    // case.
    run_.lease.Run->ProposalBatchID = c.proposal;
    const Status result = run_.runVorn(ctx_, c.command, {}, c.read_only);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_EQ(scripts.seen().size(), c.ran ? 1u : 0u);
    // A refusal must come before script_started, so neither the runner nor the events endpoint
    // sees anything.
    if (!c.ran) {
      EXPECT_THAT(Kinds(), IsEmpty());
      continue;
    }
    // A failed script and a sandbox that could not run still get their completed event. There is
    // no output event because these runners write nothing.
    EXPECT_THAT(Kinds(), ElementsAre("script_started", "script_completed"));
    EXPECT_EQ(Data(Events()[1], "exit_code"), c.exit_code);
    // Only run:script has a script path; for other commands the member is present but empty.
    EXPECT_EQ(Data(Events()[0], "path"), R"("")");
  }
}

// A secret written in two pieces never leaves whole or in part, wherever it is split.
TEST_F(ToolCommandTest, SecretSplitAcrossWritesIsRedacted) {
  // The user name and token also occur as one Base64 credential, in which the plain token no
  // longer appears, so it has to be recognised as a secret of its own.
  const std::string base64 = crypto::Base64(std::string("task-user:") + kToken);
  for (const std::string& secret : {std::string(kToken), std::string(kLease), base64}) {
    // Runs from 1 to size - 1 so that both pieces are non-empty; the 10-character token gives 9
    // splits.
    for (std::size_t split = 1; split < secret.size(); ++split) {
      SCOPED_TRACE(secret + " split at " + std::to_string(split));
      auth_.requests.clear();
      scriptOutput out(run_, ctx_, "s1", "stdout");
      out.writer() << "before " << secret.substr(0, split);
      out.writer() << secret.substr(split) << " after";
      ASSERT_THAT(out.flush(), IsOk());
      const std::vector<std::string> outputs = Outputs();
      // Exactly one marker is expected, with the text on both sides intact, so neither missed nor
      // doubled redaction passes.
      EXPECT_EQ(Joined(outputs), "before [redacted] after");
      for (const std::string& output : outputs) {
        // Very short prefixes can occur in ordinary output: the Base64 credential starts with "d",
        // a letter that "[redacted]" also contains. Only prefixes of four or more characters are
        // looked for.
        if (split >= 4) {
          EXPECT_THAT(output, ::testing::Not(HasSubstr(secret.substr(0, split))));
        }
      }
    }
  }
}

// Held text is sent by the next write once no secret can reach into it, and a long output
// goes in chunks of at most 32,768 bytes.
TEST_F(ToolCommandTest, HeldTextAndChunks) {
  scriptOutput out(run_, ctx_, "s1", "stdout");
  out.writer() << std::string(40'000, 'a');
  // Everything but the longest secret form minus one byte is sent at once.
  std::vector<std::string> outputs = Outputs();
  // The credential is 28 characters in Base64 and 30 once escaped, so 29 bytes are held back. The
  // first write therefore sends 39,971 bytes, as chunks of 32,768 and 7,203.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].size(), kScriptOutputChunkBytes);
  // Taken from the execution's own forms, so the expected hold follows the same list that Release
  // uses.
  std::size_t longest = 0;
  for (const std::string& form : run_.secretForms()) longest = std::max(longest, form.size());
  // The Basic credential query-escaped: "=" becomes "%3D".
  EXPECT_EQ(longest, crypto::Base64(std::string("task-user:") + kToken).size() + 2);
  EXPECT_EQ(outputs[0].size() + outputs[1].size(), 40'000 - (longest - 1));
  // Sends the 29 bytes still held, which completes the 40,000.
  ASSERT_THAT(out.flush(), IsOk());
  EXPECT_EQ(Joined(Outputs()), std::string(40'000, 'a'));
  const std::scoped_lock lock(run_.scriptMu);
  // More was written than the tail keeps, so it must stand exactly at its limit.
  EXPECT_EQ(run_.scriptTail.size(), kScriptTailBytes);
}

// Output past the ceiling is cut and the marker sent once in its place.
TEST_F(ToolCommandTest, CeilingMarkerSentOnce) {
  // The first write uses 7 of the 10 bytes, the second adds "789" and crosses the ceiling, and the
  // third is dropped entirely. Only the crossing write sends the marker.
  scriptOutput out(run_, ctx_, "s1", "stderr", 10);
  out.writer() << "0123456";
  out.writer() << "789ABC";
  out.writer() << "more output";
  ASSERT_THAT(out.flush(), IsOk());
  EXPECT_EQ(Joined(Outputs("stderr")),
            "0123456789" + std::string(kPreparationTruncated));
  int markers = 0;
  for (const std::string& output : Outputs("stderr")) {
    // Compares the whole output, so the marker has to arrive as an event of its own and not
    // attached to script text.
    if (output == kPreparationTruncated) ++markers;
  }
  EXPECT_EQ(markers, 1);
}

// The first refused send is kept: nothing more is sent, and flush returns it.
TEST_F(ToolCommandTest, FirstSendFailureStopsSending) {
  // The first write releases 71 of its 100 bytes, and that send is refused. The second write and
  // the flush must then make no further request.
  events_ = FakeResponse{.status = 400, .body = R"({"error":"invalid_request"})"};
  scriptOutput out(run_, ctx_, "s1", "stdout");
  out.writer() << std::string(100, 'x');
  out.writer() << std::string(100, 'y');
  const Status flushed = out.flush();
  ASSERT_FALSE(flushed);
  EXPECT_THAT(flushed.error().message(), HasSubstr("invalid_request"));
  // The refused request was still recorded, so the count is one and not zero.
  EXPECT_EQ(Kinds().size(), 1u);
  const std::scoped_lock lock(run_.scriptMu);
  // All 200 bytes reach the tail, because a failed send stops only the events.
  EXPECT_EQ(run_.scriptTail, std::string(100, 'x') + std::string(100, 'y'));
}

// Formats the digest bytes itself, so the expected values do not pass through the hex encoding
// used by the code under test.
std::string Sha(std::string_view data) {
  const crypto::Sha256Digest digest = crypto::Sha256(data);
  std::string out;
  for (const unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// Each change of a code operation is checked against the file as prepared and written or
// removed through the confined checkout; anything outside it or in Git's own files is refused.
TEST_F(ToolCommandTest, CodeOperationChanges) {
  // Larger than one piece of the streamed hash.
  const std::string big(200 * 1024 + 7, 'b');
  // For a refused change, `after` is what the file held before, which shows that the refusal came
  // ahead of any write. The big file has 204,807 bytes: three full 65,536-byte pieces and a
  // remainder of 8,199, so both full and partial reads are hashed.
  const struct {
    const char* name;
    CodeFileChange change;
    std::string error;             // empty: applied
    std::optional<std::string> after;  // the file's content afterwards; none: absent
  } cases[] = {
      {"a new file", {.Path = "src/new.txt", .Content = "new\n"}, "", "new\n"},
      {"a changed file", {.Path = "src/old.txt", .ExpectedSHA256 = Sha("old\n"), .Content = "v2\n"},
       "", "v2\n"},
      {"a stale file", {.Path = "src/old.txt", .ExpectedSHA256 = Sha("other\n"), .Content = "x"},
       "code operation file src/old.txt changed since it was prepared", "old\n"},
      {"a new file that exists", {.Path = "src/old.txt", .Content = "x"},
       "code operation file src/old.txt changed since it was prepared", "old\n"},
      {"a deleted file", {.Path = "src/old.txt", .ExpectedSHA256 = Sha("old\n"), .Delete = true},
       "", std::nullopt},
      {"a changed file hashed in pieces",
       {.Path = "src/big.txt", .ExpectedSHA256 = Sha(big), .Content = "v2\n"}, "", "v2\n"},
      {"a stale file hashed in pieces",
       {.Path = "src/big.txt", .ExpectedSHA256 = Sha(big + "x"), .Content = "v2\n"},
       "code operation file src/big.txt changed since it was prepared", big},
      {"a path climbing out", {.Path = "../x", .Content = "x"},
       R"(code operation path "../x" is not allowed)", std::nullopt},
      {"Git's configuration", {.Path = ".git/config", .Content = "x"},
       R"(code operation path ".git/config" is not allowed)", "[core]\n"},
      {"a link inside", {.Path = "linked/config", .Content = "x"},
       R"(code operation path "linked/config" is not allowed)", "[core]\n"},
      {"a module that is not writable", {.Module = "shared", .Path = "a.txt", .Content = "x"},
       R"(code operation module "shared" is not writable)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth_.requests.clear();
    // Every case starts from a fresh tree, since earlier ones rewrite or delete the same files.
    ASSERT_THAT(disk_.RemoveAll("state"), IsOk());
    disk_.AddFile("state/w1/checkout/src/old.txt", "old\n");
    disk_.AddFile("state/w1/checkout/src/big.txt", big);
    disk_.AddFile("state/w1/checkout/.git/config", "[core]\n");
    // Followed as a link, "linked/config" would reach Git's configuration although the path never
    // mentions .git. Only the check of each path element can catch it.
    disk_.AddSymlink("state/w1/checkout/linked", ".git");
    // Every case carries a check script, so the events also show whether the operation got as far
    // as its checks.
    run_.lease.Run->CodeOperation =
        aiworker::CodeOperation{.Changes = {c.change}, .Checks = {{.Path = "herd/check.vorn"}}};
    const Status applied = run_.applyCodeOperation(ctx_);
    if (c.error.empty()) {
      EXPECT_THAT(applied, IsOk());
      EXPECT_THAT(Kinds(), ElementsAre("script_started", "script_completed"));
    } else {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().message(), c.error);
      // The check must not start after a refused change, so no events are expected.
      EXPECT_THAT(Kinds(), IsEmpty());
    }
    std::string target = c.change.Path;
    // Both of these paths lead to the same file, so Git's configuration is read directly to show
    // that it is unchanged.
    if (target == "linked/config" || target == ".git/config") target = ".git/config";
    // No case creates a file of this name, so the read below is expected to find nothing.
    if (target == "../x") target = "../x-never";
    Expected<std::string> after = disk_.ReadFile("state/w1/checkout/" + target);
    if (c.after) {
      EXPECT_THAT(after, ::testing::Optional(*c.after));
    } else {
      EXPECT_FALSE(after);
    }
  }
  EXPECT_FALSE(disk_.ReadFile("state/w1/x"));
  // The checks run as project scripts in the sandbox.
  const std::vector<FakeScriptRunner::Seen> seen = scripts_.seen();
  // One runner serves all cases here, so the last entry belongs to the last change that was
  // applied. The list must be non-empty before back() is used.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Command, "run:script");
  EXPECT_THAT(seen.back().Args, ElementsAre("--path=herd/check.vorn"));
}

}  // namespace
}  // namespace vorn::aiworker
