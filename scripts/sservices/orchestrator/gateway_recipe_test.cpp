// Recipe runs against the fake Engine: the run directory a start prepares, the recipe endpoint
// on the gateway socket, exactly-once actions and the version switch across runs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <span>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/gateway_engine_test.h"
#include "scripts/sservices/orchestrator/gateway_recipe_test.h"
#include "scripts/sservices/orchestrator/recipe.h"
#include "scripts/sservices/orchestrator/release_versions.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::orchestrator {
namespace {

using gateway_testing::GatewayEngineTest;
using gateway_testing::kDigest;
using gateway_testing::kImage;
using gateway_testing::kToken;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

using gateway_testing::Capability;
using gateway_testing::GatewayRecipeTest;
using gateway_testing::kFailed;
using gateway_testing::kKey;
using gateway_testing::kSucceeded;
using gateway_testing::kValidationRecord;
using gateway_testing::Reply;

// A first run without an active version: the snapshot is copied, and the inputs about earlier
// versions are empty or absent.
TEST_F(GatewayRecipeTest, AStartPreparesTheRunDirectory) {
  const std::string id = StartRun("op1");
  ASSERT_FALSE(id.empty()) << log_.str();
  const std::string run = Run("op1");
  EXPECT_EQ(FileMode(run), 0700u);
  EXPECT_EQ(FileMode(run + "/work"), 0700u);
  EXPECT_EQ(FileMode(run + "/work/site/css"), 0700u);
  EXPECT_EQ(FileMode(run + "/work/site/css/a.css"), 0600u);
  EXPECT_EQ(ReadFile(run + "/work/site/css/a.css"), "a{}");
  EXPECT_EQ(ReadFile(run + "/work/deploy.vorn"), "deploy\n");
  EXPECT_EQ(ReadFile(run + "/work/.vorn-infra/manifest.json"), "{}");
  // With an empty prefix the helper lists every name, so a stray file in the work directory fails
  // the test too.
  EXPECT_EQ(NamesWithPrefix(run + "/work", ""),
            (std::vector<std::string>{".vorn-infra", "deploy.vorn", "rollback.vorn", "site"}));
  EXPECT_EQ(ReadFile(run + "/work/.vorn-infra/active.json"), R"({"revision":""})");
  EXPECT_EQ(ReadFile(run + "/work/.vorn-infra/certificates.json"), "{}");
  EXPECT_EQ(FileMode(run + "/work/.vorn-infra/certificates.json"), 0600u);
  EXPECT_EQ(FileMode(run + "/work/.vorn-infra/previous-stages"), 0700u);
  EXPECT_TRUE(NamesWithPrefix(run + "/work/.vorn-infra/previous-stages", "").empty());
  // The file exists only when the active version has a DNS ownership record, so a script can tell
  // "none" from "empty".
  EXPECT_FALSE(stdfs::exists(run + "/work/.vorn-infra/previous-dns.json"));

  EXPECT_EQ(FileMode(run + "/execution.json"), 0400u);
  // Compared as a whole to hold the order of the fields and what is left out: without an
  // invocation there is no "arguments" key. The newline at the end of the key is kept.
  EXPECT_EQ(ReadFile(run + "/execution.json"),
            R"({"scripts":["deploy.vorn","rollback.vorn"],"run":"op1","script":"deploy.vorn",)"
            R"("stage":"prod","token":")" + Capability("op1") +
                R"(","key":"execution-key\n","schedule":{"schema":1,"jobs":[]}})");
  // There is no "actions" directory yet; the first action of the run makes it.
  EXPECT_EQ(NamesWithPrefix(run, ""), (std::vector<std::string>{"execution.json", "work"}));

  // Changing owners takes root, so ownership can be checked only in such a run.
  if (::geteuid() == 0) {
    // Everything the container uses is its own; the run directory stays the gateway's.
    for (const auto& entry : stdfs::recursive_directory_iterator(run + "/work")) {
      struct stat info {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, kExecutionUser) << entry.path();
      EXPECT_EQ(info.st_gid, kExecutionGroup) << entry.path();
    }
    for (const std::string& path : {run + "/work", run + "/execution.json"}) {
      struct stat info {};
      ASSERT_EQ(::lstat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, kExecutionUser) << path;
    }
    struct stat info {};
    ASSERT_EQ(::lstat(run.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
}

// Covers what a run inherits from the active version, with files in the stages directory that must
// be taken, skipped or replaced.
TEST_F(GatewayRecipeTest, TheActiveVersionsStateIsHandedToTheRun) {
  // Two chains are set up for three domains: one with content, one empty and none for c.example.
  // Only the first may count as usable.
  gateway_->Policy.CertificateRoot = tmp_.path() + "/certs";
  WriteFile(tmp_.path() + "/certs/live/a.example/fullchain.pem", "chain");
  WriteFile(tmp_.path() + "/certs/live/b.example/fullchain.pem", "");
  const std::string r1 = Versions() + "/releases/r1";
  // The domain old.example occurs in this manifest alone. As the new release is for the same
  // stage, it must be missing from certificates.json later.
  WriteFile(r1 + "/stages/prod.json", R"({"domains":[{"domain":"old.example"}]})");
  WriteFile(r1 + "/stages/edge.json", R"({"domains":[{"domain":"a.example"}]})");
  // Null is an accepted manifest without domains. The next two entries must be skipped: notes.txt
  // holds an array, which would be refused if it were read, and dir.json is a directory.
  WriteFile(r1 + "/stages/none.json", "null");
  WriteFile(r1 + "/stages/notes.txt", "[]");
  stdfs::create_directories(r1 + "/stages/dir.json");
  WriteFile(r1 + "/dns-ownership.json", R"({"zones":["example"]})");
  // The target is relative and starts with "releases/", the form that the preparation accepts.
  stdfs::create_symlink("releases/r1", Versions() + "/current");
  // The release's own manifest replaces the retained one of its stage, and declares its
  // script's invocation, which the snapshot's project declares.
  WriteFile(Snapshot() + "/herd/project.json",
            R"({"ci":{"scripts":[{"arguments":[{"name":"region","label":"Region","type":"string"}],)"
            R"("id":"deploy","label":"Deploy","path":"deploy.vorn","execution":"once"}]}})");
  Release release = TheRelease();
  release.Manifest.text =
      R"({"scripts":{"deploy":"deploy.vorn","invocation":{"arguments":[{"name":"region",)"
      R"("label":"Region","type":"string"}],"values":{"region":"eu"},"id":"deploy",)"
      R"("label":"Deploy","path":"deploy.vorn","execution":"once"}},)"
      R"("domains":[{"domain":"b.example"},{"domain":"c.example"}]})";
  ASSERT_FALSE(StartRun("op1", release).empty()) << log_.str();

  const std::string infra = Run("op1") + "/work/.vorn-infra";
  EXPECT_EQ(ReadFile(infra + "/active.json"), R"({"revision":"r1"})");
  EXPECT_EQ(NamesWithPrefix(infra + "/previous-stages", ""),
            (std::vector<std::string>{"edge.json", "none.json", "prod.json"}));
  // The replaced manifest is still handed over, so the script can see what its stage declared
  // before.
  EXPECT_EQ(ReadFile(infra + "/previous-stages/prod.json"),
            R"({"domains":[{"domain":"old.example"}]})");
  EXPECT_EQ(FileMode(infra + "/previous-stages/prod.json"), 0600u);
  EXPECT_EQ(ReadFile(infra + "/previous-dns.json"), R"({"zones":["example"]})");
  // a.example comes from the retained edge stage and has a chain with content. b.example has an
  // empty chain and c.example has none, so both are false.
  EXPECT_EQ(ReadFile(infra + "/certificates.json"),
            R"({"a.example":true,"b.example":false,"c.example":false})");
  // The declared value "eu" of the argument "region" arrives as one flag. Only the beginning is
  // compared, as the rest is covered by the first test.
  const std::string execution = ReadFile(Run("op1") + "/execution.json");
  EXPECT_TRUE(execution.starts_with(R"({"arguments":["--region=eu"],"scripts":)")) << execution;
}

// Each row brings in one fault, starts an operation of its own and takes the fault back. Besides
// the error, the test checks that the operation is recorded as failed and no container was
// created.
TEST_F(GatewayRecipeTest, PreparationRefusalsFailTheOperationUnstarted) {
  const std::string r1 = Versions() + "/releases/r1";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string error;
    // Changes the release instead of the disk; rows with a fault on disk keep the default, which
    // does nothing.
    std::function<void(Release&)> change = [](Release&) {};
  };
  // Returns a function, so that a row can name it as its arrange step. Rows that write a stage
  // file first call the result at once, as in current("releases/r1")().
  const auto current = [this](const std::string& target) {
    return [this, target] {
      stdfs::create_directories(Versions());
      stdfs::create_symlink(target, Versions() + "/current");
    };
  };
  // Removes the whole version root and with it the stage files a row has written, so the next row
  // starts without an active version.
  const auto no_current = [this] { stdfs::remove_all(Versions()); };
  const auto nothing = [] {};
  const Row rows[] = {
      {"a snapshot holding a link",
       [this] { stdfs::create_symlink("deploy.vorn", Snapshot() + "/site/link"); },
       [this] { stdfs::remove(Snapshot() + "/site/link"); }, "invalid immutable snapshot member"},
      {"a key of mode 0640", [this] { stdfs::permissions(Key(), stdfs::perms::group_read, stdfs::perm_options::add); },
       [this] { stdfs::permissions(Key(), stdfs::perms::group_read, stdfs::perm_options::remove); },
       "execution key unavailable"},
      {"a key that is a link",
       [this] { stdfs::rename(Key(), Key() + ".real"); stdfs::create_symlink(Key() + ".real", Key()); },
       [this] { stdfs::remove(Key()); stdfs::rename(Key() + ".real", Key()); },
       "execution key unavailable"},
      {"a missing key", nothing, nothing, "execution key unavailable",
       [](Release& r) { r.SecretVersion = "s2"; }},
      {"current with an absolute target", current("/abs/target"), no_current,
       "invalid active project version"},
      {"current with releases/../x", current("releases/../x"), no_current,
       "invalid active project version"},
      {"a retained stage file holding an array",
       [&] { WriteFile(r1 + "/stages/prod.json", "[]"); current("releases/r1")(); }, no_current,
       "invalid retained stage manifest"},
      {"a retained manifest of the wrong shape",
       [&] { WriteFile(r1 + "/stages/edge.json", R"({"domains":"x"})"); current("releases/r1")(); },
       no_current, "invalid signed domain manifest"},
      {"a retained domain with a slash",
       [&] {
         // The domain becomes part of a path below the certificate root, so a slash in it is
         // refused.
         WriteFile(r1 + "/stages/edge.json", R"({"domains":[{"domain":"a/b"}]})");
         current("releases/r1")();
       },
       no_current, "invalid retained domain"},
      {"a repeated domain of the release", nothing, nothing, "duplicate certificate domain",
       [](Release& r) {
         // Twice within one manifest is an error, whereas the same domain in the manifests of two
         // stages is merged.
         r.Manifest.text = R"({"scripts":{"deploy":"deploy.vorn"},"domains":[{"domain":"a"},{"domain":"a"}]})";
       }},
      {"an invocation of another script", nothing, nothing,
       "release invocation path differs from deployment script",
       [](Release& r) {
         // The manifest's deployment script is deploy.vorn, but the invocation names other.vorn.
         r.Manifest.text = R"({"scripts":{"deploy":"deploy.vorn","invocation":{"id":"x","label":"X",)"
                           R"("path":"other.vorn","execution":"once"}}})";
       }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row needs a new id, because a failed preparation leaves its run directory behind and
    // the id cannot be prepared again.
    const std::string op = "op" + std::to_string(++n);
    row.arrange();
    Release release = TheRelease();
    release.ID = "rel" + std::to_string(n);
    row.change(release);
    Operation operation = Deploy(op);
    operation.Release = release.ID;
    // Remembers how many requests the Engine has seen, so that the loop below looks only at those
    // of this start.
    const size_t asked = engine_->requests().size();
    const Expected<std::string> started = gateway_->Start(Context::Background(), operation, release);
    ASSERT_FALSE(started.has_value());
    // The error kind tells the caller that no container came into being, so the operation can be
    // closed as failed and need not be left unknown.
    EXPECT_TRUE(started.error().Is(errNotStarted()));
    EXPECT_EQ(started.error().message(), "execution was not started: " + row.error);
    EXPECT_EQ(StatusOf(op), "failed");
    // Other requests to the Engine are allowed; only the creation of a container must not be among
    // them.
    for (size_t i = asked; i < engine_->requests().size(); ++i) {
      EXPECT_EQ(engine_->requests()[i].target.find("/containers/create"), std::string::npos);
    }
    // The execution file is written last, so no refusal may leave one.
    EXPECT_FALSE(stdfs::exists(Run(op) + "/execution.json"));
    row.undo();
  }
  // A run directory that exists already is never prepared again.
  stdfs::create_directories(Run("again"));
  // The directory exists, but nothing else is wrong; making it a second time is what fails.
  const Expected<std::string> again = gateway_->Start(Context::Background(), Deploy("again"), TheRelease());
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(errNotStarted()));
  EXPECT_EQ(StatusOf("again"), "failed");
  // Without those faults a run starts.
  EXPECT_FALSE(StartRun("fine").empty());
}

// Follows "begin" and "complete" through first use, repetition and the reuse of an id for another
// request.
TEST_F(GatewayRecipeTest, TheMarkerActionsRunExactlyOnce) {
  ASSERT_FALSE(StartRun("op1").empty());
  const std::string marker = Run("op1") + "/uncertain";
  EXPECT_EQ(Action("op1", Request("op1", "a1", "begin")), kSucceeded);
  EXPECT_EQ(ReadFile(marker), "external mutation in progress\n");
  EXPECT_EQ(FileMode(marker), 0600u);
  // The whole record is compared. The fingerprint is computed from the same three fields, and
  // there is no container id, since a marker action has no child.
  EXPECT_EQ(Record("op1", "a1"), R"({"fingerprint":")" +
                                     requestFingerprint({.Run = "op1", .ID = "a1", .Kind = "begin"}) +
                                     R"(","kind":"begin","action":"","status":"succeeded",)"
                                     R"("result":{"success":true}})");
  // The same request again is answered from its record: nothing runs.
  stdfs::remove(marker);
  EXPECT_EQ(Action("op1", Request("op1", "a1", "begin")), kSucceeded);
  // The marker was deleted by hand above. Had the repeated "begin" run again, the file would be
  // back.
  EXPECT_FALSE(stdfs::exists(marker));
  // The same id with another request is refused and logged.
  EXPECT_EQ(Action("op1", Request("op1", "a1", "complete")).status, 409);
  // The answer to the container says only 409; the log line carries the run, the id, the kind and
  // the reason.
  EXPECT_NE(log_.str().find(" orchestrator gateway recipe op1/a1 complete: recipe action requires "
                            "reconciliation\n"),
            std::string::npos)
      << log_.str();
  // A new id still works, so refusing the changed request did not block the run.
  EXPECT_EQ(Action("op1", Request("op1", "a2", "begin")), kSucceeded);
  EXPECT_EQ(Action("op1", Request("op1", "a3", "complete")), kSucceeded);
  EXPECT_FALSE(stdfs::exists(marker));
  // "complete" without a "begin" before it.
  EXPECT_EQ(Action("op1", Request("op1", "a4", "complete")), kSucceeded);
  // Four records for the four ids: neither the repeat nor the refused "complete" under a1 has
  // added one.
  EXPECT_EQ(NamesWithPrefix(Run("op1") + "/actions", ""),
            (std::vector<std::string>{"a1.json", "a2.json", "a3.json", "a4.json"}));
  EXPECT_EQ(FileMode(Run("op1") + "/actions"), 0700u);
  EXPECT_EQ(FileMode(Run("op1") + "/actions/a4.json"), 0600u);
}

// Sends requests that must be turned down before any action starts, and then checks that neither
// the disk nor the log shows a trace of them.
TEST_F(GatewayRecipeTest, FramingAndCapabilityRefusalsChangeNothing) {
  ASSERT_FALSE(StartRun("op1").empty());
  const std::string bearer = "Bearer " + Capability("op1");
  const std::string good = Request("op1", "a1", "begin");
  std::string wrong = Capability("op1");
  // Changes just the last character and always to a different one, so the length stays right and
  // the comparison of the content decides.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Row {
    const char* name;
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
    int status;
    const char* error;
  };
  const std::string long_id(129, 'a');
  // The body over the limit is a good request padded with blanks, which are allowed after a value,
  // so its size alone is the reason for the refusal. The row with a bad body and no capability
  // pins the order: 400 comes before 401.
  const Row rows[] = {
      {"an unknown key", "POST", "/v1/recipe", bearer, Request("op1", "a1", "begin", R"(,"colour":1)"),
       400, "invalid_recipe_request"},
      {"an unknown key of a file", "POST", "/v1/recipe", bearer,
       Request("op1", "a1", "upload", R"(,"files":[{"path":"a","mode":1}])"), 400,
       "invalid_recipe_request"},
      {"a query", "POST", "/v1/recipe?x=1", bearer, good, 400, "invalid_recipe_request"},
      {"a second value", "POST", "/v1/recipe", bearer, good + good, 400, "invalid_recipe_request"},
      {"no body", "POST", "/v1/recipe", bearer, "", 400, "invalid_recipe_request"},
      {"an id of 129 characters", "POST", "/v1/recipe", bearer, Request("op1", long_id, "begin"), 400,
       "invalid_recipe_request"},
      {"an id beginning with a dot", "POST", "/v1/recipe", bearer, Request("op1", ".a", "begin"), 400,
       "invalid_recipe_request"},
      {"a run beginning with a dash", "POST", "/v1/recipe", bearer, Request("-op1", "a1", "begin"),
       400, "invalid_recipe_request"},
      {"an empty id", "POST", "/v1/recipe", bearer, Request("op1", "", "begin"), 400,
       "invalid_recipe_request"},
      {"GET", "GET", "/v1/recipe", bearer, good, 400, "invalid_recipe_request"},
      {"a body over 8 MiB", "POST", "/v1/recipe", bearer,
       good + std::string(kRecipeBodyBytes, ' '), 400, "invalid_recipe_request"},
      {"a bad body without a capability", "POST", "/v1/recipe", "", "{", 400,
       "invalid_recipe_request"},
      {"no capability", "POST", "/v1/recipe", "", good, 401, "recipe_capability_required"},
      {"a lower-case scheme", "POST", "/v1/recipe", "bearer " + Capability("op1"), good, 401,
       "recipe_capability_required"},
      {"one wrong character", "POST", "/v1/recipe", "Bearer " + wrong, good, 401,
       "recipe_capability_required"},
      {"another run's capability", "POST", "/v1/recipe", "Bearer " + Capability("op2"), good, 401,
       "recipe_capability_required"},
      {"another project's", "POST", "/v1/recipe", "Bearer " + Capability("op1", "other"), good, 401,
       "recipe_capability_required"},
      {"another target's", "POST", "/v1/recipe", "Bearer " + Capability("op1", "shop", "staging"),
       good, 401, "recipe_capability_required"},
      {"the gateway token", "POST", "/v1/recipe", "Bearer " + kToken, good, 401,
       "recipe_capability_required"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply reply = Send(row.body, row.authorization, row.method, row.target);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, std::string("{\"error\":\"") + row.error + "\"}\n");
  }
  // The directory is made by the first request that gets as far as an action, so its absence shows
  // that none did.
  EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions"));
  EXPECT_FALSE(stdfs::exists(Run("op1") + "/uncertain"));
  // Only refusals by recipeAction are logged; these were answered before it was called.
  EXPECT_EQ(log_.str(), "");
  // Trailing white space is no second value; a gateway with a short token of its own hands
  // out no capability.
  EXPECT_EQ(Action("op1", good + " \n"), kSucceeded);
  // One byte below the 32 that the endpoint demands of the gateway's token. The request is refused
  // with 401 even though its form is right.
  gateway_->Token = std::string(31, 'g');
  EXPECT_EQ(Action("op1", Request("op1", "a2", "complete")).status, 401);
}

// These requests pass the endpoint's checks but are refused before a record is written.
TEST_F(GatewayRecipeTest, RefusedRequestsLeaveNoRecord) {
  const std::string id = StartRun("op1");
  ASSERT_FALSE(id.empty());
  struct Row {
    const char* name;
    std::string kind;
    std::string logged;
  };
  const Row rows[] = {
      {"an unknown kind", "format", "unsupported recipe operation"},
      {"a tool outside the profile", "tool", "tool exceeds approved profile"},
      {"an unknown profile action", "run", "vorn sandbox: unapproved infrastructure action"},
      {"an unapproved script", "script", "unapproved snapshot recipe"},
      {"a tenant service on a server of no group", "service-up",
       "service actions need a tenant release of a group server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All rows use the id x1. That works only because no row leaves a record, which would answer
    // or refuse the next one.
    EXPECT_EQ(Action("op1", Request("op1", "x1", row.kind)).status, 409);
    EXPECT_NE(log_.str().find("op1/x1 " + row.kind + ": " + row.logged + "\n"), std::string::npos)
        << log_.str();
    EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/x1.json"));
  }
  // The same id may be sent again once it is one the gateway carries out.
  EXPECT_EQ(Action("op1", Request("op1", "x1", "complete")), kSucceeded);

  // A finished run accepts nothing, not even a repeat of a stored request.
  ASSERT_THAT(engine_->ExitContainer(id, 0), IsOk());
  // The inspection brings the end of the container into the journal, where the next request will
  // find it.
  ASSERT_TRUE(gateway_->Inspect(Context::Background(), Deploy("op1")).has_value());
  EXPECT_EQ(StatusOf("op1"), "succeeded");
  // The request has a stored success, yet it is refused: whether the run is active is checked
  // before the record is looked up.
  EXPECT_EQ(Action("op1", Request("op1", "x1", "complete")).status, 409);
  EXPECT_NE(log_.str().find("op1/x1 complete: recipe execution is not active\n"), std::string::npos);
  // The capability is valid for this name, so the request gets past the 401, but the journal knows
  // no such run.
  EXPECT_EQ(Action("nobody", Request("nobody", "x1", "begin")).status, 409);
}

// Builds the body with the writer of the request type, so file contents of any kind are encoded
// the way the endpoint reads them.
std::string UploadBody(std::string_view run, std::string_view id, std::string_view to,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  RecipeRequest request{.Run = std::string(run), .ID = std::string(id), .Kind = "upload",
                        .To = std::string(to)};
  for (const auto& [path, data] : files) {
    request.Files.push_back({.Path = path, .Data = {.data = data, .nil = false}});
  }
  return json::WriteCompact(RecipeRequestJson().Write(request));
}

// Follows two runs through upload, activation and rollback, with the upload limits tested on the
// way.
TEST_F(GatewayRecipeTest, VersionsSwitchBetweenRuns) {
  const std::string first = StartRun("op1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Action("op1", UploadBody("op1", "u1", "site", {{"index.html", "<p>"}, {"css/a.css", "a"}})),
            kSucceeded);
  EXPECT_EQ(ReadFile(Versions() + "/releases/op1/site/index.html"), "<p>");
  // A failed upload is settled: answered, recorded "failed", and the run goes on.
  int bad = 0;
  // None of these paths is in its plain relative form. Each is sent under a new id, since a
  // repeated one would be answered from its record or refused.
  for (const char* path : {"a/./b", "./a", "a/", "/a", "a//b", "a/../b"}) {
    SCOPED_TRACE(path);
    const std::string id = "bad" + std::to_string(++bad);
    // A failed upload is an answer with success false, not a 409, and the run stays usable for the
    // next path.
    EXPECT_EQ(Action("op1", UploadBody("op1", id, ".", {{path, "x"}})), kFailed);
    EXPECT_EQ(StatusOfAction("op1", id), "failed");
  }
  // Exactly the limit is accepted. The next upload has one byte more, the single byte of "first"
  // plus a full-size file, and fails.
  EXPECT_EQ(Action("op1", UploadBody("op1", "u2", ".", {{"limit", std::string(kMaxVersionUploadBytes, 'x')}})),
            kSucceeded);
  EXPECT_EQ(Action("op1", UploadBody("op1", "u3", ".",
                                     {{"first", "1"}, {"over", std::string(kMaxVersionUploadBytes, 'x')}})),
            kFailed);
  EXPECT_EQ(ReadFile(Versions() + "/releases/op1/first"), "1");  // kept, as written before
  // The file index.html is there from the first upload, and an upload does not replace a file of
  // its version.
  EXPECT_EQ(Action("op1", UploadBody("op1", "u4", "site", {{"index.html", "again"}})), kFailed);

  // An activation needs the record of a successful validation. It is put in place by hand, so that
  // no validation has to run.
  WriteFile(Run("op1") + "/actions/v.json", kValidationRecord);
  EXPECT_EQ(Action("op1", Request("op1", "act1", "activate")), kSucceeded);
  EXPECT_EQ(stdfs::read_symlink(Versions() + "/current").string(), "releases/op1");
  EXPECT_EQ(Action("op1", Request("op1", "act2", "activate")), kSucceeded);  // twice is fine
  // Once active, a version is closed: the upload fails, and the check after it shows that the file
  // was not written.
  EXPECT_EQ(Action("op1", UploadBody("op1", "u5", ".", {{"late", "x"}})), kFailed);
  EXPECT_FALSE(stdfs::exists(Versions() + "/releases/op1/late"));

  // The next run activates its own version and rolls back to the one before it.
  ASSERT_THAT(engine_->ExitContainer(first, 0), IsOk());
  // Settles op1 in the journal before the next run starts.
  ASSERT_TRUE(gateway_->Inspect(Context::Background(), Deploy("op1")).has_value());
  ASSERT_FALSE(StartRun("op2").empty());
  // The run sees the version that was active when it was prepared, not the one it will upload.
  EXPECT_EQ(ReadFile(Run("op2") + "/work/.vorn-infra/active.json"), R"({"revision":"op1"})");
  EXPECT_EQ(Action("op2", UploadBody("op2", "u1", ".", {{"index.html", "2"}})), kSucceeded);
  WriteFile(Run("op2") + "/actions/v.json", kValidationRecord);
  EXPECT_EQ(Action("op2", Request("op2", "act", "activate")), kSucceeded);
  EXPECT_EQ(stdfs::read_symlink(Versions() + "/current").string(), "releases/op2");
  EXPECT_EQ(Action("op2", Request("op2", "back", "rollback")), kSucceeded);
  // Back to op1, the version that was current before op2 was activated.
  EXPECT_EQ(stdfs::read_symlink(Versions() + "/current").string(), "releases/op1");
  // No temporary link may remain in the version root after the switches.
  EXPECT_TRUE(NamesWithPrefix(Versions(), ".current-").empty());
}

// An activation that ends with an error stays open; the test follows what that means for a repeat,
// for other requests and for the end of the run.
TEST_F(GatewayRecipeTest, AnUnknownOutcomeBlocksTheRunAndMakesItsEndUncertain) {
  const std::string id = StartRun("op1");
  ASSERT_FALSE(id.empty());
  // No validation: the activation's outcome stays open.
  EXPECT_EQ(Action("op1", Request("op1", "act", "activate")).status, 409);
  // The record was written before the attempt and not updated after the error.
  EXPECT_EQ(StatusOfAction("op1", "act"), "unknown");
  EXPECT_NE(log_.str().find("op1/act activate: successful profile validation is required before "
                            "activation\n"),
            std::string::npos);
  EXPECT_FALSE(stdfs::exists(Versions() + "/current"));
  // Repeating the same request does not retry it: an open record can be resolved only from outside
  // the run.
  EXPECT_EQ(Action("op1", Request("op1", "act", "activate")).status, 409);
  EXPECT_NE(log_.str().find("op1/act activate: recipe action requires reconciliation\n"),
            std::string::npos);
  // A new id is refused for a different reason, the open action before it, and gets no record of
  // its own.
  EXPECT_EQ(Action("op1", Request("op1", "next", "begin")).status, 409);
  EXPECT_NE(log_.str().find("op1/next begin: previous recipe action outcome unknown\n"),
            std::string::npos);
  EXPECT_FALSE(stdfs::exists(Run("op1") + "/actions/next.json"));

  // However the container ends, its outcome is open.
  ASSERT_THAT(engine_->ExitContainer(id, 0), IsOk());
  const Expected<ContainerState> state = gateway_->Inspect(Context::Background(), Deploy("op1"));
  ASSERT_TRUE(state.has_value());
  // The exit code is 0, but the open record outweighs it.
  EXPECT_TRUE(state->Uncertain);
  EXPECT_EQ(StatusOf("op1"), "unknown");
}

// Each row leaves another trace in the run directory before the container ends, and the table says
// whether the result may still be believed.
TEST_F(GatewayRecipeTest, InspectionTreatsUnsettledRecordsAsUncertain) {
  struct Row {
    const char* name;
    std::function<void(const std::string& run)> arrange;
    int exit_code;
    bool uncertain;
  };
  // In the last two rows "complete" has removed the marker, so the exit code decides: after a
  // mutation phase a failure is uncertain, since changes may have been made, while a success is
  // not.
  const Row rows[] = {
      {"nothing recorded", [](const std::string&) {}, 0, false},
      {"a record of invalid JSON",
       [](const std::string& run) { WriteFile(run + "/actions/x.json", "{"); }, 0, true},
      {"a .txt file among the records",
       [](const std::string& run) { WriteFile(run + "/actions/x.txt", "{"); }, 0, false},
      {"a marker left behind",
       [](const std::string& run) { WriteFile(run + "/uncertain", "external mutation in progress\n"); },
       0, true},
      {"a mutation phase, then a failure", [this](const std::string&) {
         EXPECT_EQ(Action(current_, Request(current_, "b", "begin")), kSucceeded);
         EXPECT_EQ(Action(current_, Request(current_, "c", "complete")), kSucceeded);
       }, 1, true},
      {"a mutation phase, then success", [this](const std::string&) {
         EXPECT_EQ(Action(current_, Request(current_, "b", "begin")), kSucceeded);
         EXPECT_EQ(Action(current_, Request(current_, "c", "complete")), kSucceeded);
       }, 0, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the row's arrange step, because two of the steps send actions for the run named
    // here.
    current_ = "op" + std::to_string(++n);
    const std::string id = StartRun(current_);
    ASSERT_FALSE(id.empty());
    row.arrange(Run(current_));
    ASSERT_THAT(engine_->ExitContainer(id, row.exit_code), IsOk());
    const Expected<ContainerState> state = gateway_->Inspect(Context::Background(), Deploy(current_));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->Uncertain, row.uncertain);
    // Applies only when nothing is uncertain; otherwise the journal must say "unknown" whatever
    // the exit code was.
    const std::string settled = row.exit_code == 0 ? "succeeded" : "failed";
    EXPECT_EQ(StatusOf(current_), row.uncertain ? "unknown" : settled);
    // An administrator's confirmation lets the next run start.
    if (row.uncertain) {
      ASSERT_THAT(journal_->ConfirmExternal(current_, "failed", "", Now()), IsOk());
    }
  }
}

TEST_F(GatewayRecipeTest, StopEndsTheChildrenOfOpenActionsFirst) {
  const std::string id = StartRun("op1");
  ASSERT_FALSE(id.empty());
  // Children the run's open actions name: one of this profile, one of another project, and
  // an exec inside a service container, which is not the run's to stop.
  const auto child = [this](const std::string& name, const std::string& project) {
    // The labels name the project and the target the container belongs to. They are what sets the
    // child of this profile apart from the one of project "other".
    testing::FakeContainer c{.name = name,
                             .image = kImage,
                             .labels = {{"vorn.infrastructure", project},
                                        {"vorn.infrastructure.target", "production"}},
                             .state = {.status = testing::ContainerStatus::kRunning}};
    EXPECT_THAT(engine_->PutContainer(c), IsOk());
    return engine_->FindContainer(name)->id;
  };
  const std::string ours = child("child-ours", "shop");
  const std::string theirs = child("child-theirs", "other");
  // A record as the gateway would store it, with a container id. The fingerprint is a dummy, as
  // stopping does not compare it.
  const auto record = [](std::string_view kind, std::string_view status, std::string_view docker) {
    return R"({"fingerprint":"00","kind":")" + std::string(kind) + R"(","action":"","status":")" +
           std::string(status) + R"(","docker_id":")" + std::string(docker) +
           R"(","result":{"success":false}})";
  };
  const std::string actions = Run("op1") + "/actions";
  // Only this record leads to a stop: it is open and names a child of this project. The exec, the
  // settled tool and the .txt file must be passed over. Two of them name the foreign container, so
  // treating either as a child would make Stop fail.
  WriteFile(actions + "/a.json", record("run", "unknown", ours));
  WriteFile(actions + "/b.json", record("exec", "unknown", theirs));
  WriteFile(actions + "/c.json", record("tool", "succeeded", theirs));
  WriteFile(actions + "/d.txt", "{");
  ASSERT_THAT(gateway_->Stop(Context::Background(), Deploy("op1")), IsOk());
  EXPECT_EQ(engine_->FindContainer(ours)->state.status, testing::ContainerStatus::kExited);
  EXPECT_EQ(engine_->FindContainer(theirs)->state.status, testing::ContainerStatus::kRunning);
  // The run's own container has ended as well, after its children.
  EXPECT_EQ(engine_->FindContainer(id)->state.status, testing::ContainerStatus::kExited);
  // Its open action leaves the run's outcome to an administrator.
  const Expected<ContainerState> stopped = gateway_->Inspect(Context::Background(), Deploy("op1"));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->Uncertain);
  ASSERT_THAT(journal_->ConfirmExternal("op1", "failed", "", Now()), IsOk());

  // A child of another project is refused before anything is stopped; so is a corrupt record.
  const std::string second = StartRun("op2");
  ASSERT_FALSE(second.empty()) << log_.str();
  WriteFile(Run("op2") + "/actions/a.json", record("run", "unknown", theirs));
  EXPECT_THAT(gateway_->Stop(Context::Background(), Deploy("op2")),
              ErrorIs("vorn sandbox: container does not match recorded infrastructure execution"));
  // The match is checked before the stop request, so the foreign container is untouched.
  EXPECT_EQ(engine_->FindContainer(theirs)->state.status, testing::ContainerStatus::kRunning);
  WriteFile(Run("op2") + "/actions/a.json", "{");
  EXPECT_THAT(gateway_->Stop(Context::Background(), Deploy("op2")),
              ErrorIs("corrupt child execution record"));
  // A refusal over the children ends Stop early, and the run's own container goes on running.
  EXPECT_EQ(engine_->FindContainer(second)->state.status, testing::ContainerStatus::kRunning);
}

// Gives counting bytes from 0xa0 on, across calls, so the ids that the client makes are known in
// advance.
class FixedRandom final : public crypto::RandomSource {
 public:
  void Fill(std::span<unsigned char> out) override {
    for (unsigned char& b : out) b = next_++;
  }

 private:
  unsigned char next_ = 0xa0;
};

// Uses the real client over the gateway's socket, to check that both sides agree on the format and
// on how failures are told.
TEST_F(GatewayRecipeTest, RecipeClientAgainstTheEndpoint) {
  ASSERT_FALSE(StartRun("op1").empty());
  FixedRandom random;
  RecipeClient client(*http_, random);
  client.Run = "op1";
  client.Token = Capability("op1");
  client.Socket = tmp_.path() + "/gw.sock";
  // The run is the client's; an empty id is made fresh.
  EXPECT_THAT(client.Call(Context::Background(), {.Run = "elsewhere", .Kind = "begin"}),
              HasValue(RecipeResult{.Success = true}));
  // The empty id was filled from sixteen random bytes, 0xa0 to 0xaf, written as 32 hex digits. The
  // record lies under op1, so the run given in the request was replaced.
  EXPECT_EQ(NamesWithPrefix(Run("op1") + "/actions", ""),
            (std::vector<std::string>{"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf.json"}));
  // A kept id is answered from its record.
  EXPECT_THAT(client.Call(Context::Background(), {.ID = "c1", .Kind = "complete"}),
              HasValue(RecipeResult{.Success = true}));
  EXPECT_THAT(client.Call(Context::Background(), {.ID = "c1", .Kind = "complete"}),
              HasValue(RecipeResult{.Success = true}));
  // The client passes on the status alone; the reason stays in the gateway's log.
  EXPECT_THAT(client.Call(Context::Background(), {.ID = "c1", .Kind = "begin"}),
              ErrorIs("recipe gateway status 409"));
  // The gateway answers this upload with 200 and success false. The client turns that into an
  // error, so a caller need not look at the result to notice a failure.
  RecipeRequest upload{.Kind = "upload", .To = "."};
  upload.Files.push_back({.Path = "a/../b", .Data = {.data = "x", .nil = false}});
  EXPECT_THAT(client.Call(Context::Background(), upload), ErrorIs("approved recipe operation failed"));
  // The run is still op1, so a capability made for op2 does not fit.
  client.Token = Capability("op2");
  EXPECT_THAT(client.Call(Context::Background(), {.Kind = "begin"}),
              ErrorIs("recipe gateway status 401"));
  // Without an answer the client cannot say whether the action ran, so it reports the outcome as
  // unknown and not as failed.
  client.Socket = tmp_.path() + "/missing.sock";
  EXPECT_THAT(client.Call(Context::Background(), {.Kind = "begin"}),
              ErrorIs("recipe gateway outcome unknown"));
}

}  // namespace
}  // namespace vorn::orchestrator
