/*
 * Pins down the rules that orchestrator records must keep: which bindings and releases validate
 * and with which error text, which changes alter a release's two identities, how records travel to
 * and from JSON, and what the text patterns accept. The validation tables start from a valid
 * record, apply one case's change and compare the result, so a failure points at one rule. The
 * records come from the shared journal_testing helpers, and changing a helper's defaults shifts
 * what these cases prove. The identity tests compare changed copies of one base release, and the
 * JSON tests compare exact text, so member order and null values count as well.
 */
#include "scripts/sservices/orchestrator/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/journal_test.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator {
namespace {

using journal_testing::EveryJob;
using journal_testing::MakeRelease;
using journal_testing::Pinned;
using journal_testing::ProjectBinding;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The smallest valid group binding: Project repeats Group, Target repeats Server, and Stages and
// Branches stay empty. The group cases below break one of these conditions at a time.
Binding GroupForm() {
  return Binding{.Project = "g1", .Target = "s1", .Group = "g1", .Server = "s1"};
}

TEST(Binding, ValidateRefusesEachBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(Binding&)> change;
    const char* want;  // "" when valid
  };
  // The wanted text shows which check answered. A bad entry in a list names that list, while a
  // missing list or a bad name gives the general binding error. Group selects the form: a Server
  // without a Group is refused as an ordinary binding, but a Group without a Server is refused as
  // a group binding. The limits are tested from both sides for branches, where 255 bytes pass and
  // 256 fail.
  const Case cases[] = {
      {"project form", [](Binding&) {}, ""},
      {"stage listed twice", [](Binding& b) { b.Stages = {"prod", "prod"}; },
       "invalid provisioned stages"},
      {"stage not an identifier", [](Binding& b) { b.Stages = {".prod"}; },
       "invalid provisioned stages"},
      {"branch of 256 bytes", [](Binding& b) { b.Branches = {std::string(256, 'b')}; },
       "invalid provisioned branches"},
      {"branch of 255 bytes", [](Binding& b) { b.Branches = {std::string(255, 'b')}; }, ""},
      {"empty branch", [](Binding& b) { b.Branches = {""}; }, "invalid provisioned branches"},
      {"no branches", [](Binding& b) { b.Branches.clear(); }, "invalid provisioned binding"},
      {"no stages", [](Binding& b) { b.Stages.clear(); }, "invalid provisioned binding"},
      {"server without group", [](Binding& b) { b.Server = "s1"; },
       "invalid provisioned binding"},
      {"project not an identifier", [](Binding& b) { b.Project = "-p"; },
       "invalid provisioned binding"},
      {"target of 129 characters", [](Binding& b) { b.Target = std::string(129, 't'); },
       "invalid provisioned binding"},
      {"group form", [](Binding& b) { b = GroupForm(); }, ""},
      {"group form with stages",
       [](Binding& b) {
         // Replaces the whole binding first, because the record handed in is the project form and
         // its own stages and branches would break the group rules by themselves.
         b = GroupForm();
         b.Stages = {"prod"};
       },
       "invalid provisioned group binding"},
      {"group form with branches",
       [](Binding& b) {
         b = GroupForm();
         b.Branches = {"main"};
       },
       "invalid provisioned group binding"},
      {"group form, project differs",
       [](Binding& b) {
         b = GroupForm();
         b.Project = "other";
       },
       "invalid provisioned group binding"},
      {"group form, target differs",
       [](Binding& b) {
         b = GroupForm();
         b.Target = "other";
       },
       "invalid provisioned group binding"},
      {"group form without server",
       [](Binding& b) {
         b = GroupForm();
         // Target is cleared along with Server so that the two still agree. With only Server
         // cleared, the rule that Target equals Server could cause the refusal and the case would
         // prove nothing about a missing server.
         b.Server = b.Target = "";
       },
       "invalid provisioned group binding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since the change edits it in place and would otherwise carry over
    // into the next case.
    Binding binding = ProjectBinding();
    c.change(binding);
    if (*c.want == '\0') {
      EXPECT_THAT(binding.Validate(), IsOk());
    } else {
      EXPECT_THAT(binding.Validate(), ErrorIs(c.want));
    }
  }
}

// A group binding has no stage list, so the shape of the name decides: "p", twelve lower-case
// characters, a dot and a lower-case name. "p0123456789a.web" has only eleven and is refused. A
// project binding goes by its list alone, compared exactly, so it refuses both "Prod" and a
// well-formed group stage.
TEST(Binding, AllowsStagesAndBranchesByForm) {
  const Binding group = GroupForm();
  const Binding project = ProjectBinding();
  struct Case {
    const Binding* binding;
    std::string stage;
    bool want;
  };
  const Case stages[] = {
      {&group, "p0123456789ab.web", true},   {&group, "web", false},
      {&group, "P0123456789ab.web", false},  {&group, "p0123456789AB.web", false},
      {&group, "p0123456789a.web", false},   {&group, "p0123456789ab.Web", false},
      {&project, "prod", true},              {&project, "p0123456789ab.web", false},
      {&project, "Prod", false},
  };
  for (const Case& c : stages) {
    SCOPED_TRACE(c.stage);
    EXPECT_EQ(c.binding->AllowsStage(c.stage), c.want);
  }
  // With no branch list to consult, length decides here: 1 and 255 bytes pass, 0 and 256 fail. The
  // project binding instead accepts "main", which it lists, and refuses "dev".
  EXPECT_TRUE(group.AllowsBranch("x"));
  EXPECT_TRUE(group.AllowsBranch(std::string(255, 'b')));
  EXPECT_FALSE(group.AllowsBranch(std::string(256, 'b')));
  EXPECT_FALSE(group.AllowsBranch(""));
  EXPECT_TRUE(project.AllowsBranch("main"));
  EXPECT_FALSE(project.AllowsBranch("dev"));
}

TEST(Release, ValidateRefusesEachBrokenRule) {
  struct Case {
    const char* name;
    std::function<void(Release&)> change;
    const char* want;  // "" when valid
  };
  const std::string digest(64, 'c');
  // Letter case is not treated alike across the hex fields: an upper-case bundle passes, while an
  // upper-case commit or image digest is refused. A bundle of the wrong length gives the general
  // snapshot error, and one of the right length with a non-hex letter gives the digest error, so
  // the order of those two checks is visible to callers.
  const Case cases[] = {
      {"valid", [](Release&) {}, ""},
      {"bad id", [](Release& r) { r.ID = "-r"; }, "invalid release snapshot"},
      {"stage not bound", [](Release& r) { r.Stage = "dev"; }, "invalid release snapshot"},
      {"branch not bound", [](Release& r) { r.Branch = "dev"; }, "invalid release snapshot"},
      {"upper-case commit", [](Release& r) { r.Commit = std::string(40, 'A'); },
       "invalid release snapshot"},
      {"bad secret version", [](Release& r) { r.SecretVersion = ""; },
       "invalid release snapshot"},
      {"short bundle", [](Release& r) { r.Bundle = std::string(63, 'b'); },
       "invalid release snapshot"},
      {"bundle with a g", [](Release& r) { r.Bundle = std::string(63, 'b') + "g"; },
       "invalid bundle digest"},
      {"upper-case bundle", [](Release& r) { r.Bundle = std::string(64, 'B'); }, ""},
      {"no runtime image", [](Release& r) { r.Images = {{"tools", Pinned("tools")}}; },
       "invalid release snapshot"},
      {"empty runtime image", [](Release& r) { r.Images["runtime"] = ""; },
       "invalid release snapshot"},
      {"33 images",
       [](Release& r) {
         // The release already has its "runtime" image, so img0 to img31 bring the count to 33,
         // one over the limit.
         for (int i = 0; i < 32; ++i) r.Images["img" + std::to_string(i)] = Pinned("x");
       },
       "invalid release snapshot"},
      {"32 images",
       [](Release& r) {
         // img0 to img30 plus "runtime" make exactly 32, the largest count accepted.
         for (int i = 0; i < 31; ++i) r.Images["img" + std::to_string(i)] = Pinned("x");
       },
       ""},
      {"absent manifest", [](Release& r) { r.Manifest.text = ""; }, "invalid release snapshot"},
      {"broken manifest", [](Release& r) { r.Manifest.text = "{"; },
       "invalid release snapshot"},
      {"image by tag", [](Release& r) { r.Images["runtime"] = "registry.example/runtime:1"; },
       "tool images must be pinned by digest"},
      {"upper-case image digest",
       [](Release& r) { r.Images["runtime"] = "x@sha256:" + std::string(64, 'C'); },
       "tool images must be pinned by digest"},
      {"bad image name", [](Release& r) { r.Images["Tools"] = Pinned("tools"); },
       "invalid image name"},
      {"bad name checked before a later unpinned image",
       [](Release& r) {
         // The two entries break different rules: "Alpha" is pinned but badly named, "zeta" is
         // well named but given by tag. The wanted error is the one for the entry that sorts
         // first.
         r.Images["Alpha"] = Pinned("a");
         r.Images["zeta"] = "zeta:latest";
       },
       "invalid image name"},
      {"job of the stage", [](Release& r) { r.Schedule.Jobs = {EveryJob("backup", "1h")}; }, ""},
      {"job without a stage",
       [](Release& r) { r.Schedule.Jobs = {EveryJob("backup", "1h", "")}; },
       "scheduled job must belong to its release stage"},
      {"job of another stage",
       [](Release& r) { r.Schedule.Jobs = {EveryJob("backup", "1h", "dev")}; },
       "scheduled job must belong to its release stage"},
      {"schedule the scheduler refuses",
       [](Release& r) { r.Schedule.Jobs = {EveryJob("a", "1h"), EveryJob("a", "2h")}; },
       "duplicate job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release release = MakeRelease("r1");
    c.change(release);
    // Copied after the case's change and before Validate, so the comparison below catches edits
    // made by Validate itself, for refused releases as well as accepted ones.
    const Release checked = release;
    if (*c.want == '\0') {
      EXPECT_THAT(release.Validate(ProjectBinding()), IsOk());
    } else {
      EXPECT_THAT(release.Validate(ProjectBinding()), ErrorIs(c.want));
    }
    EXPECT_EQ(release, checked);  // the release's own jobs are not rewritten
  }
}

TEST(Release, FingerprintIgnoresManifestLayoutOnly) {
  Release a = MakeRelease("r1");
  a.Manifest.text = R"({ "a": "<b>", "n": 1.50 })";
  Release b = a;
  // Same content as the text above with other spacing and with the angle brackets written as JSON
  // escapes. The number keeps its spelling 1.50, because number text does count.
  b.Manifest.text = "{\"a\":\"\\u003cb\\u003e\",\n\"n\":1.50}";
  EXPECT_EQ(a.fingerprint(), b.fingerprint());
  EXPECT_EQ(a.fingerprint().size(), 64u);
  Release c = a;
  c.Manifest.text = R"({"a":"<b>","n":1.5})";  // another number text is another snapshot
  EXPECT_NE(a.fingerprint(), c.fingerprint());
  Release d = a;
  d.Images["tools"] = Pinned("tools");
  EXPECT_NE(a.fingerprint(), d.fingerprint());
  Release broken = a;
  broken.Manifest.text = "{";
  // This is the SHA-256 of empty input: a manifest that does not parse leaves nothing to hash, and
  // the call still returns a 64-digit text instead of an error.
  EXPECT_EQ(broken.fingerprint(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Release, RetentionIdentityCountsVersionsNotIds) {
  const Release base = MakeRelease("r1", 7);
  const std::string identity = base.retentionIdentity();
  EXPECT_EQ(identity.size(), 64u);
  struct Case {
    const char* name;
    std::function<void(Release&)> change;
    bool same;  // the same identity as `base`
  };
  // The identity follows the manifest version, commit, secret version, images and schedule. The
  // id, branch, bundle and other manifest members leave it alone. "VERSION":7 counts as the base's
  // version 7, so the member name is matched without regard to letter case.
  const Case cases[] = {
      {"another id", [](Release& r) { r.ID = "r2"; }, true},
      {"another branch and bundle",
       [](Release& r) {
         r.Branch = "other";
         r.Bundle = std::string(64, 'e');
       },
       true},
      {"other manifest members", [](Release& r) { r.Manifest.text = R"({"VERSION":7,"x":1})"; },
       true},
      {"another version", [](Release& r) { r.Manifest.text = R"({"version":8})"; }, false},
      {"another commit", [](Release& r) { r.Commit = std::string(40, 'f'); }, false},
      {"another secret", [](Release& r) { r.SecretVersion = "s2"; }, false},
      {"another image", [](Release& r) { r.Images["runtime"] = Pinned("other"); }, false},
      {"a schedule", [](Release& r) { r.Schedule.Jobs = {EveryJob("backup", "1h")}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release release = base;
    c.change(release);
    // Comparing the equality with the flag lets one assertion serve both kinds of case.
    EXPECT_EQ(release.retentionIdentity() == identity, c.same);
  }
  // Without a positive integer version the identity is the release id.
  for (const char* manifest : {"{}", R"({"version":0})", R"({"version":-3})", R"({"version":1.5})",
                               R"({"version":"7"})", "[1]", "7", "null", "{"}) {
    SCOPED_TRACE(manifest);
    Release release = base;
    // The version has to be a number inside an object: 1.5 is not rounded, the string "7" is not
    // converted and a bare 7 is not taken as the version. Text that does not parse falls back in
    // the same way instead of failing.
    release.Manifest.text = manifest;
    EXPECT_EQ(release.retentionIdentity(), "r1");
  }
}

TEST(Records, JsonWritesEveryTimeAndOmitsOnlyWhatMayBeOmitted) {
  // The four times are left unset and must still appear, as the first instant of year 1. The unset
  // Job, in contrast, leaves no member behind.
  const Operation operation{.ID = "op1", .Release = "r1", .Kind = "deploy", .Status = "queued"};
  const Expected<json::Value> written = OperationJson().TryWrite(operation);
  // ASSERT ends the test here on failure, since the next statement dereferences the result.
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(json::WriteCompact(*written),
            R"({"id":"op1","release":"r1","kind":"deploy","status":"queued",)"
            R"("created_at":"0001-01-01T00:00:00Z","started_at":"0001-01-01T00:00:00Z",)"
            R"("finished_at":"0001-01-01T00:00:00Z","deadline":"0001-01-01T00:00:00Z"})");
  // The lists are left unset and come out as null, neither dropped nor written as [].
  const Expected<json::Value> binding = BindingJson().TryWrite(
      Binding{.Project = "g", .Target = "s", .Group = "g", .Server = "s"});
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(json::WriteCompact(*binding),
            R"({"project":"g","target":"s","stages":null,"branches":null,"group":"g",)"
            R"("server":"s"})");
}

TEST(Records, ReadStateKeepsManifestTextsAndIgnoresUnknownMembers) {
  // Unknown members sit at several depths: "extra" in the binding, "more" in the schedule,
  // "unknown" in the job, "later" beside it and "unknown" at the top. None of them may make the
  // read fail.
  const std::string text =
      R"({"schema":1,"Binding":{"project":"p","target":"t","stages":["prod"],)"
      R"("branches":["main"],"extra":1},"releases":{"r1":{"id":"r1","manifest":)"
      R"({ "u": "\u0041", "n": 1.50 },"images":{"runtime":"x"},"schedule":)"
      R"({"schema":1,"jobs":[],"more":true}}},"operations":[{"id":"op1","release":"r1",)"
      R"("job":{"id":"j","job":{"name":"n","unknown":1},"later":2}}],"unknown":[1]})";
  const Expected<State> state = ReadState(text);
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->Binding, ProjectBinding());
  ASSERT_TRUE(state->Releases.contains("r1"));
  // The manifest is kept byte for byte, with its inner spaces, the unexpanded escape and 1.50.
  // Parsing and rewriting it could turn 1.50 into 1.5, which changes the release's fingerprint.
  EXPECT_EQ(state->Releases.at("r1").Manifest.text, R"({ "u": "\u0041", "n": 1.50 })");
  ASSERT_EQ(state->Operations.size(), 1u);
  ASSERT_TRUE(state->Operations[0].Job.has_value());
  EXPECT_EQ(state->Operations[0].Job->Job.Name, "n");

  // Tolerance ends at unknown names: a known member holding the wrong JSON type fails the whole
  // read.
  EXPECT_THAT(ReadState(R"({"schema":"1"})"),
              ::vorn::testing::ErrorContains("cannot unmarshal string"));
}

TEST(Patterns, MatchWholeTexts) {
  struct Case {
    Pattern pattern;
    std::string text;
    bool want;
  };
  // The length limits are tested on both sides: 128 for identifiers, 32 for service names and 48
  // for volume names. "a\n" guards against an end anchor that also matches before a final newline.
  // Refusing "a/b" and ".a" matters beyond this table, because uploadVersion and safeReleaseLink
  // rely on kIdentifier to keep "releases/<run>" to a single directory level.
  const Case cases[] = {
      {Pattern::kIdentifier, "a", true},
      {Pattern::kIdentifier, "A1_.-", true},
      {Pattern::kIdentifier, std::string(128, 'a'), true},
      {Pattern::kIdentifier, std::string(129, 'a'), false},
      {Pattern::kIdentifier, ".a", false},
      {Pattern::kIdentifier, "a\n", false},
      {Pattern::kIdentifier, "a/b", false},
      {Pattern::kCommit, std::string(40, 'f'), true},
      {Pattern::kCommit, std::string(41, 'f'), false},
      {Pattern::kPinnedImage, "x@sha256:" + std::string(64, 'a'), true},
      {Pattern::kPinnedImage, "@sha256:" + std::string(64, 'a'), false},
      {Pattern::kPinnedImage, "x\n@sha256:" + std::string(64, 'a'), false},
      {Pattern::kTenantStage, "p0123456789ab.web", true},
      {Pattern::kImageName, "runtime", true},
      {Pattern::kImageName, "1runtime", false},
      {Pattern::kContainerDigest, std::string(64, '0'), true},
      {Pattern::kServiceName, std::string(32, 's'), true},
      {Pattern::kServiceName, std::string(33, 's'), false},
      {Pattern::kVolumeName, std::string(48, 'v'), true},
      {Pattern::kVolumeName, std::string(49, 'v'), false},
      {Pattern::kEnvironmentName, "_A1", true},
      {Pattern::kEnvironmentName, "1A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Matches(c.pattern, c.text), c.want);
  }
}

}  // namespace
}  // namespace vorn::orchestrator
