/*
 * Checks how release versions are uploaded, activated and rolled back, first with the two path
 * checks alone, then on a real disk, and last with failures injected into a fake file system. An
 * upload fills releases/<run> below the version root, a validation record planted in the run's
 * actions/ directory permits activation, and activation points the symbolic link "current" at that
 * release. Rollback points the link back at the target stored in the run's original-version file.
 * The tests therefore follow the order upload, validate, activate, rollback, and leave out or
 * spoil one stage to see it refused. State passes between the calls through the files of the run
 * directory and the link itself, so the assertions read both.
 */
#include "scripts/sservices/orchestrator/release_versions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/confined/errors.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::orchestrator {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
using ::vorn::testing::WriteFile;
namespace stdfs = std::filesystem;

// A settled record of the profile's validation action, as the action engine stores it.
constexpr std::string_view kValidationRecord =
    R"({"fingerprint":"00","kind":"run","action":"validate","status":"succeeded",)"
    R"("result":{"success":true}})";

// A path passes when it is already in its shortest form: "a/./b", "a//b" and "a/" would each
// shrink and are refused. A lone ".." passes this check, while ".." next to another element does
// not; BareParentPassesTheCheckButNotTheConfinedRoot shows what stops the lone form later.
TEST(SafeVersionPath, Cases) {
  struct Case {
    std::string path;
    bool want;
  };
  // The NUL case needs the explicit length 3. Built from the bare literal, the string would end at
  // the NUL and become "a", which is a valid path.
  const std::vector<Case> cases = {
      {"a", true},         {"a/b", true},      {".", true},        {"..", true},
      {"a.b/c-d_e", true}, {"..a", true},      {"", false},        {"/a", false},
      {"a/./b", false},    {"./a", false},     {"a/", false},      {"a//b", false},
      {"a/../b", false},   {"../a", false},    {"a/..", false},    {"a\\b", false},
      {std::string("a\0b", 3), false},         {"a\rb", false},    {"a\nb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(safeVersionPath(c.path), c.want);
  }
}

// A link is accepted as "releases/" plus one name of 1 to 128 characters that does not start with
// a dot. The 128 and 129 cases sit on either side of that limit, and SwitchRefusals meets the same
// limit through a run id of 129 characters.
TEST(SafeReleaseLink, Cases) {
  struct Case {
    std::string target;
    bool want;
  };
  const std::vector<Case> cases = {
      {"releases/op1", true},
      {"releases/a.b_c-d", true},
      {"releases/" + std::string(128, 'a'), true},
      {"releases/" + std::string(129, 'a'), false},
      {"", false},
      {"releases/", false},
      {"releases/../x", false},
      {"releases/.x", false},
      {"releases/a/b", false},
      {"/releases/op1", false},
      {"/abs/target", false},
      {"op1", false},
      {"releases/op1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(safeReleaseLink(c.target), c.want);
  }
}

// Versions and runs on the real disk, below a fresh temporary directory.
class ReleaseVersionsTest : public ::testing::Test {
 protected:
  // The umask is fixed first because the mode assertions depend on it: 022 leaves 0755 and 0644 as
  // they are, whereas a stricter umask in the calling shell would change the modes found. The
  // version root is deliberately not created here, since UploadUnprovisionedOrBadRun asserts that
  // a refused upload has not created it either.
  void SetUp() override {
    old_umask_ = ::umask(022);
    // Opened at "/" so that the absolute roots in policy_, which lie in the temporary directory,
    // can be reached through it.
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
    policy_.VersionRoot = tmp_.path() + "/versions";
    policy_.ExecutionRoot = tmp_.path() + "/exec";
    policy_.ActivationValidation = "validate";
    MakeRun("op1");
    MakeRun("op2");
  }
  // The umask belongs to the whole process, so it would leak into later tests. GoogleTest calls
  // TearDown even when an assertion in SetUp fails, and by then old_umask_ is already set.
  void TearDown() override { ::umask(old_umask_); }

  // With nothing given, returns the root itself without a trailing slash.
  std::string Versions(std::string_view rest = "") const {
    return rest.empty() ? policy_.VersionRoot : policy_.VersionRoot + "/" + std::string(rest);
  }
  std::string RunPath(std::string_view run, std::string_view rest) const {
    return policy_.ExecutionRoot + "/" + std::string(run) + "/" + std::string(rest);
  }
  void MakeRun(std::string_view run) {
    stdfs::create_directories(policy_.ExecutionRoot + "/" + std::string(run));
  }
  // The file name carries no meaning beyond its .json ending; the action and status inside the
  // record decide whether the run counts as validated. MakeRun does not create actions/, so a run
  // without this call has no such directory.
  void Validate(std::string_view run) {
    WriteFile(RunPath(run, "actions/v1.json"), kValidationRecord);
  }
  Status Upload(std::string_view run, std::string_view to,
                const std::vector<UploadMember>& files) {
    return uploadVersion(*disk_, policy_, run, to, files);
  }
  // The id ends up in the name of the temporary link: "a1" gives ".current-a1", the name the
  // injected failure test looks for.
  Status Activate(std::string_view run, std::string_view id = "a1") {
    return switchVersion(*disk_, policy_, run, id, VersionSwitch::kActivate);
  }
  Status Rollback(std::string_view run, std::string_view id = "r1") {
    return switchVersion(*disk_, policy_, run, id, VersionSwitch::kRollback);
  }
  std::string Current() const {
    std::error_code ec;
    const stdfs::path target = stdfs::read_symlink(Versions("current"), ec);
    return ec ? std::string("<none>") : target.string();
  }
  // The new link is made under a ".current-" name and then renamed over "current". A name with
  // that prefix left behind means a switch did not tidy up after itself.
  void ExpectNoTemporaryLinks() const {
    EXPECT_EQ(NamesWithPrefix(Versions(), ".current-"), std::vector<std::string>{});
  }

  // Declared first and so destroyed last: disk_ is closed before the directory it works in is
  // removed.
  ScopedTempDir tmp_;
  mode_t old_umask_ = 0;
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  dockerfilter::InfrastructurePolicy policy_;
};

TEST_F(ReleaseVersionsTest, UploadWritesTheVersionWithItsModes) {
  ASSERT_THAT(Upload("op1", "site", {{"index.html", "<p>"}, {"css/a.css", "a{}"}}), IsOk());
  EXPECT_EQ(ReadFile(Versions("releases/op1/site/index.html")), "<p>");
  EXPECT_EQ(ReadFile(Versions("releases/op1/site/css/a.css")), "a{}");
  // The directory of the run is private, while what is uploaded below it gets ordinary readable
  // modes.
  EXPECT_EQ(FileMode(Versions("releases/op1")), 0700u);
  EXPECT_EQ(FileMode(Versions("releases/op1/site")), 0755u);
  EXPECT_EQ(FileMode(Versions("releases/op1/site/css")), 0755u);
  EXPECT_EQ(FileMode(Versions("releases/op1/site/index.html")), 0644u);

  // "." writes at the top of the version; a later request adds to the same version.
  ASSERT_THAT(Upload("op1", ".", {{"top.txt", "t"}}), IsOk());
  EXPECT_EQ(ReadFile(Versions("releases/op1/top.txt")), "t");
}

// Two messages tell the causes apart: a bad member path is an "invalid upload member", whereas a
// bad destination or an empty file list spoils the request as a whole and is an "invalid version
// upload".
TEST_F(ReleaseVersionsTest, UploadRefusals) {
  struct Case {
    std::string name;
    std::string to;
    std::vector<UploadMember> files;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a/./b", ".", {{"a/./b", "x"}}, "invalid upload member"},
      {"./a", ".", {{"./a", "x"}}, "invalid upload member"},
      {"a/", ".", {{"a/", "x"}}, "invalid upload member"},
      {"/a", ".", {{"/a", "x"}}, "invalid upload member"},
      {"a//b", ".", {{"a//b", "x"}}, "invalid upload member"},
      {"a/../b", ".", {{"a/../b", "x"}}, "invalid upload member"},
      {"../a", ".", {{"../a", "x"}}, "invalid upload member"},
      {"empty path", ".", {{"", "x"}}, "invalid upload member"},
      {"backslash", ".", {{"a\\b", "x"}}, "invalid upload member"},
      {"no files", ".", {}, "invalid version upload"},
      {"empty to", "", {{"a", "x"}}, "invalid version upload"},
      {"absolute to", "/etc", {{"a", "x"}}, "invalid version upload"},
      {"to with a trailing slash", "a/", {{"a", "x"}}, "invalid version upload"},
      {"to climbing out", "../x", {{"a", "x"}}, "invalid version upload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Upload("op1", c.to, c.files), ErrorIs(c.want));
  }
  EXPECT_FALSE(stdfs::exists(Versions("releases/op1/x")));
}

// The lexical check lets a lone ".." through, so the refusal has to come from the confined file
// system, which reports a path outside its root. The error is matched by identity instead of by
// text. In the second case "escape" would land beside op1 in releases/, which is why that place is
// inspected.
TEST_F(ReleaseVersionsTest, BareParentPassesTheCheckButNotTheConfinedRoot) {
  struct Case {
    std::string name;
    std::string to;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"path ..", ".", ".."},
      {"to ..", "..", "escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status got = Upload("op1", c.to, {{c.path, "x"}});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(confined::ErrPathOutside())) << got.error().message();
  }
  EXPECT_FALSE(stdfs::exists(Versions("releases/escape")));
}

// An empty VersionRoot means versions are not provisioned. The run id becomes a directory name
// below releases/, so ".." is refused as well, and in neither case is the version root created.
TEST_F(ReleaseVersionsTest, UploadUnprovisionedOrBadRun) {
  dockerfilter::InfrastructurePolicy no_versions = policy_;
  no_versions.VersionRoot.clear();
  const std::vector<UploadMember> files = {{"a", "x"}};
  EXPECT_THAT(uploadVersion(*disk_, no_versions, "op1", ".", files),
              ErrorIs("invalid version upload"));
  EXPECT_THAT(Upload("..", ".", files), ErrorIs("invalid version upload"));
  EXPECT_FALSE(stdfs::exists(Versions()));
}

TEST_F(ReleaseVersionsTest, UploadLimitCountsThePerRequestTotal) {
  // Two halves reach the limit exactly, which is still allowed. This needs an even limit: with an
  // odd one the halves would fall one byte short, and the extra byte further down would still fit.
  const std::string half(kMaxVersionUploadBytes / 2, 'h');
  ASSERT_THAT(Upload("op1", ".", {{"a", half}, {"b", half}}), IsOk());
  EXPECT_EQ(stdfs::file_size(Versions("releases/op1/b")), kMaxVersionUploadBytes / 2);

  // One byte more: the members before the limit are written, the one over it is not.
  const std::string one = "1";
  EXPECT_THAT(Upload("op2", ".", {{"a", half}, {"b", half}, {"c", one}}),
              ErrorIs("version upload exceeds limit"));
  EXPECT_TRUE(stdfs::exists(Versions("releases/op2/b")));
  EXPECT_FALSE(stdfs::exists(Versions("releases/op2/c")));

  // A new request counts from zero.
  EXPECT_THAT(Upload("op2", ".", {{"c", one}}), IsOk());
}

// Files are created, never overwritten. Members are written in the order given, so "b" is on disk
// before "a" fails, and it stays there because a failed upload is not rolled back.
TEST_F(ReleaseVersionsTest, UploadOfAnExistingFileFails) {
  ASSERT_THAT(Upload("op1", ".", {{"a", "first"}}), IsOk());
  EXPECT_THAT(Upload("op1", ".", {{"b", "b"}, {"a", "second"}}), HasError(ErrorCode::kAlreadyExists));
  EXPECT_EQ(ReadFile(Versions("releases/op1/a")), "first");
  EXPECT_EQ(ReadFile(Versions("releases/op1/b")), "b");
}

// Once activated, a version may be what "current" serves, so even a new file name is refused.
TEST_F(ReleaseVersionsTest, UploadAfterActivationIsRefused) {
  ASSERT_THAT(Upload("op1", ".", {{"a", "x"}}), IsOk());
  Validate("op1");
  ASSERT_THAT(Activate("op1"), IsOk());
  EXPECT_THAT(Upload("op1", ".", {{"b", "x"}}), ErrorIs("active version is immutable"));
  EXPECT_FALSE(stdfs::exists(Versions("releases/op1/b")));
}

TEST_F(ReleaseVersionsTest, ActivateThenRollbackAcrossRuns) {
  ASSERT_THAT(Upload("op1", ".", {{"a.txt", "1"}, {"d/b.txt", "2"}}), IsOk());
  Validate("op1");
  ASSERT_THAT(Activate("op1"), IsOk());
  EXPECT_EQ(Current(), "releases/op1");
  // "activated" holds the target "current" had just before this activation, and original-version
  // the one before the run's first activation. Both are empty here because no link existed yet; an
  // empty original-version later makes the rollback of op1 fail.
  EXPECT_EQ(ReadFile(RunPath("op1", "activated")), "");
  EXPECT_EQ(ReadFile(RunPath("op1", "original-version")), "");
  EXPECT_EQ(FileMode(RunPath("op1", "activated")), 0600u);
  EXPECT_EQ(FileMode(RunPath("op1", "original-version")), 0600u);
  ExpectNoTemporaryLinks();

  ASSERT_THAT(Upload("op2", ".", {{"a.txt", "new"}}), IsOk());
  Validate("op2");
  ASSERT_THAT(Activate("op2"), IsOk());
  EXPECT_EQ(Current(), "releases/op2");
  EXPECT_EQ(ReadFile(Versions("current/a.txt")), "new");
  // The target comes from op2's own original-version, "releases/op1", so a rollback needs no
  // knowledge of other runs.
  ASSERT_THAT(Rollback("op2"), IsOk());
  EXPECT_EQ(Current(), "releases/op1");
  EXPECT_EQ(ReadFile(Versions("current/a.txt")), "1");
  ExpectNoTemporaryLinks();

  // The first run found no version before it: nothing to roll back to.
  EXPECT_THAT(Rollback("op1"), ErrorIs("no retained rollback version"));
  EXPECT_EQ(Current(), "releases/op1");
}

// The first activation of op2 stores "releases/op1" in both files. At the second, "current" is
// already "releases/op2", so "activated" changes to that while original-version is kept. If
// original-version were rewritten too, the rollback would lead from op2 to op2.
TEST_F(ReleaseVersionsTest, ActivatingTwiceKeepsTheFirstPreviousTarget) {
  ASSERT_THAT(Upload("op1", ".", {{"a", "1"}}), IsOk());
  Validate("op1");
  ASSERT_THAT(Activate("op1"), IsOk());
  ASSERT_THAT(Upload("op2", ".", {{"a", "2"}}), IsOk());
  Validate("op2");
  ASSERT_THAT(Activate("op2", "a1"), IsOk());
  ASSERT_THAT(Activate("op2", "a2"), IsOk());
  EXPECT_EQ(Current(), "releases/op2");
  EXPECT_EQ(ReadFile(RunPath("op2", "original-version")), "releases/op1");
  EXPECT_EQ(ReadFile(RunPath("op2", "activated")), "releases/op2");
  ASSERT_THAT(Rollback("op2"), IsOk());
  EXPECT_EQ(Current(), "releases/op1");
}

TEST_F(ReleaseVersionsTest, ActivationNeedsASucceededValidation) {
  ASSERT_THAT(Upload("op1", ".", {{"a", "1"}}), IsOk());
  struct Case {
    std::string name;
    std::string validation;                            // the profile's ActivationValidation
    // Pairs of file name and text.
    std::vector<std::pair<std::string, std::string>> records;  // entries of actions/
    bool want_validated;
  };
  const std::string failed =
      R"({"fingerprint":"00","kind":"run","action":"validate","status":"failed","result":{}})";
  const std::string unknown =
      R"({"fingerprint":"00","kind":"run","action":"validate","status":"unknown","result":{}})";
  // Succeeded, but for an action other than the one the profile names.
  const std::string other =
      R"({"fingerprint":"00","kind":"run","action":"lint","status":"succeeded","result":{}})";
  const std::vector<Case> cases = {
      {"no actions directory", "validate", {}, false},
      {"validation failed", "validate", {{"v.json", failed}}, false},
      {"validation unknown", "validate", {{"v.json", unknown}}, false},
      {"another action succeeded", "validate", {{"v.json", other}}, false},
      {"a record not ending in .json is ignored", "validate",
       {{"v.txt", std::string(kValidationRecord)}}, false},
      {"empty ActivationValidation fails every activation", "",
       {{"v.json", std::string(kValidationRecord)}}, false},
      {"an undecodable record is skipped", "validate",
       {{"a.json", "{not json"}, {"b.json", std::string(kValidationRecord)}}, true},
      {"succeeded among others", "validate",
       {{"a.json", failed}, {"b.json", std::string(kValidationRecord)}, {"c.json", other}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the records and the "activated" marker of the case before, so that the outcome
    // depends on this case's records alone. The uploaded release lies under the version root and
    // survives.
    stdfs::remove_all(RunPath("op1", ""));
    MakeRun("op1");
    for (const auto& [name, text] : c.records) WriteFile(RunPath("op1", "actions/" + name), text);
    policy_.ActivationValidation = c.validation;
    const Status got = Activate("op1");
    if (c.want_validated) {
      EXPECT_THAT(got, IsOk());
      EXPECT_EQ(Current(), "releases/op1");
      stdfs::remove(Versions("current"));
    } else {
      EXPECT_THAT(got, ErrorIs("successful profile validation is required before activation"));
      EXPECT_EQ(Current(), "<none>");
      // Validation is checked before anything is written to the run. A refused activation
      // therefore leaves no marker, and the version can still be added to.
      EXPECT_FALSE(stdfs::exists(RunPath("op1", "activated")));
    }
  }
}

// The existing target would become the rollback target, so it must have the form of a release
// link. It is checked before the run's files are written: neither "current" nor "activated"
// changes.
TEST_F(ReleaseVersionsTest, InvalidPreviousVersionLeavesCurrent) {
  ASSERT_THAT(Upload("op1", ".", {{"a", "1"}}), IsOk());
  Validate("op1");
  for (const std::string target : {"/abs/releases/x", "releases/../x", "other/op0"}) {
    SCOPED_TRACE(target);
    // Removes the link itself, not its target. In the first round there is none, and remove then
    // just returns false.
    stdfs::remove(Versions("current"));
    stdfs::create_symlink(target, Versions("current"));
    EXPECT_THAT(Activate("op1"), ErrorIs("invalid previous version"));
    EXPECT_EQ(Current(), target);
    EXPECT_FALSE(stdfs::exists(RunPath("op1", "activated")));
    ExpectNoTemporaryLinks();
  }
}

// Here the refusal comes later than in the tests above: the previous target is already stored in
// both files when the missing release directory is noticed. "current" still keeps op1.
TEST_F(ReleaseVersionsTest, ActivationOfARunThatUploadedNothing) {
  ASSERT_THAT(Upload("op1", ".", {{"a", "1"}}), IsOk());
  Validate("op1");
  ASSERT_THAT(Activate("op1"), IsOk());
  Validate("op2");
  EXPECT_THAT(Activate("op2"), ErrorIs("release is unavailable"));
  EXPECT_EQ(Current(), "releases/op1");
  EXPECT_EQ(ReadFile(RunPath("op2", "activated")), "releases/op1");
  EXPECT_EQ(ReadFile(RunPath("op2", "original-version")), "releases/op1");
  ExpectNoTemporaryLinks();
  // The failed activation made the run's version immutable.
  EXPECT_THAT(Upload("op2", ".", {{"a", "1"}}), ErrorIs("active version is immutable"));
}

// A proper name under releases/ is not enough. The entry has to be a directory there, and a link
// leading elsewhere or nowhere does not count as one.
TEST_F(ReleaseVersionsTest, ReleaseMustBeADirectoryInsideTheVersionRoot) {
  stdfs::create_directories(Versions("releases"));
  stdfs::create_directories(tmp_.path() + "/elsewhere");
  struct Case {
    std::string name;
    // Run inside the loop, after the entry of the case before has been removed, because all three
    // cases use the same name.
    std::function<void()> make;  // what releases/op1 is
  };
  const std::vector<Case> cases = {
      {"a regular file", [&] { WriteFile(Versions("releases/op1"), "x"); }},
      {"a link out of the root",
       [&] { stdfs::create_symlink(tmp_.path() + "/elsewhere", Versions("releases/op1")); }},
      {"a dangling link", [&] { stdfs::create_symlink("missing", Versions("releases/op1")); }},
  };
  Validate("op1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(Versions("releases/op1"));
    c.make();
    EXPECT_THAT(Activate("op1"), ErrorIs("release is unavailable"));
    EXPECT_EQ(Current(), "<none>");
    ExpectNoTemporaryLinks();
  }
}

TEST_F(ReleaseVersionsTest, SwitchRefusals) {
  dockerfilter::InfrastructurePolicy no_versions = policy_;
  no_versions.VersionRoot.clear();
  EXPECT_THAT(switchVersion(*disk_, no_versions, "op1", "a1", VersionSwitch::kActivate),
              ErrorIs("version operations are not provisioned"));
  EXPECT_THAT(switchVersion(*disk_, no_versions, "op1", "r1", VersionSwitch::kRollback),
              ErrorIs("version operations are not provisioned"));
  // A rollback before any activation of the run: original-version is missing.
  EXPECT_THAT(Rollback("op1"), HasError(ErrorCode::kNotFound));
  // A run id that makes no release link.
  const std::string bad_run(129, 'r');
  MakeRun(bad_run);
  Validate(bad_run);
  EXPECT_THAT(Activate(bad_run), ErrorIs("invalid release link"));
  // original-version holding something other than a release link.
  WriteFile(RunPath("op2", "original-version"), "releases/../op1");
  EXPECT_THAT(Rollback("op2"), ErrorIs("no retained rollback version"));
}

// Failures injected into the file system on the way: "current" stays as it was and no
// temporary link is left.
TEST(ReleaseVersionsFailures, SwitchThatFailsLeavesCurrent) {
  struct Case {
    std::string name;
    fs::FakeFileSystem::Operation at;
    // Which call of the operation fails, counted from one. For kRename the loop passes n + 1, so 1
    // here makes the second rename fail.
    int n;
  };
  const std::vector<Case> cases = {
      {"the temporary link cannot be made", fs::FakeFileSystem::Operation::kSymlink, 1},
      {"the rename fails", fs::FakeFileSystem::Operation::kRename, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new disk for each case: the records written and the failure set by one case must not reach
    // the next.
    fs::FakeFileSystem disk("/");
    disk.AddDir("srv/versions/releases/op1", 0700);
    disk.AddDir("srv/versions/releases/op2", 0700);
    disk.AddSymlink("srv/versions/current", "releases/op1");
    disk.AddDir("srv/exec/op2", 0700);
    disk.AddFile("srv/exec/op2/actions/v.json", kValidationRecord, 0600);
    dockerfilter::InfrastructurePolicy policy;
    policy.VersionRoot = "/srv/versions";
    policy.ExecutionRoot = "/srv/exec";
    policy.ActivationValidation = "validate";
    // The rename of the private write of "activated" comes first.
    disk.FailAt(c.at, c.at == fs::FakeFileSystem::Operation::kRename ? c.n + 1 : c.n,
                Error("injected failure", ErrorCode::kInternal));
    EXPECT_THAT(switchVersion(disk, policy, "op2", "a1", VersionSwitch::kActivate),
                ErrorIs("injected failure"));
    EXPECT_THAT(disk.ReadLink("srv/versions/current"), ::vorn::testing::HasValue("releases/op1"));
    // Lstat looks at the name itself, so a leftover link would be found even if its target did not
    // exist.
    EXPECT_THAT(disk.Lstat("srv/versions/.current-a1"), HasError(ErrorCode::kNotFound));
  }
}

// The second sync fails and its error reaches the caller. What was written for "a" before that
// stays in place, the same lack of rollback as in the limit test.
TEST(ReleaseVersionsFailures, UploadWriteFailureIsReturned) {
  fs::FakeFileSystem disk("/");
  disk.AddDir("srv/exec/op1", 0700);
  dockerfilter::InfrastructurePolicy policy;
  policy.VersionRoot = "/srv/versions";
  policy.ExecutionRoot = "/srv/exec";
  disk.FailAt(fs::FakeFileSystem::Operation::kSync, 2, Error("injected failure", ErrorCode::kInternal));
  const std::vector<UploadMember> files = {{"a", "1"}, {"b", "2"}};
  EXPECT_THAT(uploadVersion(disk, policy, "op1", ".", files), ErrorIs("injected failure"));
  EXPECT_EQ(disk.contents("srv/versions/releases/op1/a"), "1");
}

}  // namespace
}  // namespace vorn::orchestrator
