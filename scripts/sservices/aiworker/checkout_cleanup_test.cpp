/*
 * These tests check when a published checkout may be retired and when it must be refused and left
 * alone. Most of them follow one path: an execution is built and published, its receipt is taken
 * with Completed, one thing is changed, and removeCheckout is called. A Snapshot taken after the
 * change is then compared with the checkout, or with its copy in the trash, so both a refusal and
 * a move have to preserve the content. The last tests call the helpers directly: the working tree
 * check, the link check and the mapping from alias to path.
 */
#include "scripts/sservices/aiworker/checkout_cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/types/id.h"
#include "scripts/sservices/aiworker/checkout_cleanup_fixture_test.h"
#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

namespace sfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;

// Makes `levels` directories nested one in another below `dir`.
void MakeNested(const std::string& dir, int levels) {
  std::string path = dir;
  // Empty directories are enough here: Git does not list them, so the untracked file check stays
  // quiet and only the depth of the tree can matter. With zero levels `dir` itself is created.
  for (int i = 0; i < levels; ++i) path += "/d";
  sfs::create_directories(path);
}

// Lists the entry names in sorted order, because directory_iterator gives no order of its own. A
// missing directory reads as empty, so a trash directory that was never created passes the IsEmpty
// checks too.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (!sfs::exists(dir)) return names;
  for (const auto& entry : sfs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using CheckoutRetirementTest = CleanupTest;

// Every check of the retirement: a checkout that fails one stays byte for byte as it was.
class CheckoutGuardTest : public CheckoutRetirementTest,
                          public ::testing::WithParamInterface<std::size_t> {};
// The suite is instantiated outside the test body, where the case table does not exist yet, so the
// count is kept here by hand. A new case needs this number raised; the ASSERT_EQ after the table
// fails every instance until both agree.
constexpr std::size_t kGuardCases = 29;

// One test per guard, so that the real-Git cases run side by side.
TEST_P(CheckoutGuardTest, KeepsTheCheckoutIntact) {
  struct Case {
    // Reaches the output through SCOPED_TRACE only, since the parameter of the test is a bare
    // index.
    std::string name;
    // Changes the published checkout at `dir` (after its receipt was written) and the receipt.
    std::function<void(const std::string& dir, checkoutReceipt& receipt)> arrange;
    std::string error;
    // The lock has to live until removeCheckout has returned, longer than a call of `arrange`
    // lasts, so it is asked for by a flag.
    bool hold_lock = false;
  };
  // Returns what the command printed, which lets a case pass a new commit id on to the next
  // command.
  auto git = [this](const std::string& dir, const std::string& args) {
    return Sh("git -C " + dir + " " + args);
  };
  const std::vector<Case> cases = {
      {"a held lock", [](const std::string&, checkoutReceipt&) {},
       "checkout is active", true},
      {"a pending publication record",
       [this](const std::string&, checkoutReceipt& r) {
         // The record's file name is built from the receipt's branch and the alias "project", so
         // it has to match the checkout under test. Its content is just an empty object.
         WriteAll(StateDir() + "/.publication/" + commitRecordName(r.Branch, "project"), "{}");
       },
       "publication acknowledgement pending"},
      {"a changed Git configuration",
       [&](const std::string& dir, checkoutReceipt&) {
         // The receipt was written before this runs, so its stored configuration no longer matches
         // the one on disk.
         git(dir, "config core.hooksPath hooks");
       },
       "repository .: Git configuration changed"},
      {"an empty configuration snapshot",
       [](const std::string&, checkoutReceipt& r) {
         // Here the receipt changes and the repository does not. An empty snapshot has to count as
         // a mismatch, not as nothing to compare.
         r.Repositories[0].Config = json::Bytes{};
       },
       "repository .: Git configuration changed"},
      {"a moved HEAD",
       [this](const std::string& dir, checkoutReceipt&) {
         // The new commit moves HEAD past the one stored in the receipt.
         Commit(dir, "later.txt", "later\n");
       },
       "repository .: HEAD changed"},
      {"an unfinished merge",
       [](const std::string& dir, checkoutReceipt& r) {
         // Git marks a merge in progress by this file. It names the current head, so HEAD, index
         // and files all stay as published and the marker alone gives the state away.
         WriteAll(dir + "/.git/MERGE_HEAD", r.Repositories[0].Head + "\n");
       },
       "repository .: unfinished Git operation"},
      {"an unfinished rebase",
       [](const std::string& dir, checkoutReceipt&) {
         // The directory stays empty: its presence is what marks the rebase.
         sfs::create_directories(dir + "/.git/rebase-merge");
       },
       "repository .: unfinished Git operation"},
      {"a changed tracked file",
       [](const std::string& dir, checkoutReceipt&) {
         WriteAll(dir + "/README", "changed\n");
       },
       "repository .: uncommitted or untracked files"},
      {"a deleted tracked file",
       [](const std::string& dir, checkoutReceipt&) {
         sfs::remove(dir + "/README");
       },
       "repository .: uncommitted or untracked files"},
      {"an untracked file no rule ignores",
       [](const std::string& dir, checkoutReceipt&) {
         WriteAll(dir + "/notes.txt", "mine\n");
       },
       "repository .: uncommitted or untracked files"},
      {"a stash",
       [&](const std::string& dir, checkoutReceipt&) {
         WriteAll(dir + "/README", "stashed\n");
         // Stashing puts README back to its committed text, so the tree looks unchanged and the
         // work survives only in the stash.
         git(dir, "stash --quiet");
       },
       "repository .: unpublished stash"},
      {"an unpushed local branch",
       [&](const std::string& dir, checkoutReceipt&) {
         // commit-tree writes a commit with HEAD's own tree without moving HEAD or touching a
         // file. The branch made next is then the only sign of an unpublished commit.
         const std::string commit = git(dir, "commit-tree HEAD^{tree} -p HEAD -m side");
         git(dir, "branch side " + commit);
       },
       "repository .: unpublished local commits, branches or stash"},
      {"an unpushed tag",
       [&](const std::string& dir, checkoutReceipt&) {
         // The same kind of commit as for the side branch, but reachable from a tag only, so
         // looking at branches alone would miss it.
         const std::string commit = git(dir, "commit-tree HEAD^{tree} -p HEAD -m tagged");
         git(dir, "tag local " + commit);
       },
       "repository .: unpublished local commits, branches or stash"},
      {"a branch gone from the forge without a base",
       [&, this](const std::string&, checkoutReceipt& r) {
         // Deleting the ref in the bare repository plays the forge dropping the task branch. With
         // an empty Base there is nothing left to compare the commits with.
         Sh("git -C " + bare_ + " update-ref -d refs/heads/" + r.Branch);
         r.Repositories[0].Base = "";
       },
       "repository .: remote branch is missing"},
      {"a branch gone from the forge with a missing base",
       [&, this](const std::string&, checkoutReceipt& r) {
         Sh("git -C " + bare_ + " update-ref -d refs/heads/" + r.Branch);
         // A base is named but does not exist on the forge, which is reported differently from
         // having no base at all.
         r.Repositories[0].Base = "gone";
       },
       "repository .: remote base unavailable"},
      {"a branch gone whose commits the base lacks",
       [&, this](const std::string&, checkoutReceipt& r) {
         // The base stays valid here but was never moved to the task's commits. The counterpart in
         // the next test moves main to the head first and is retired.
         Sh("git -C " + bare_ + " update-ref -d refs/heads/" + r.Branch);
       },
       "repository .: unpublished local commits, branches or stash"},
      {"a forge the checkout cannot read",
       [&](const std::string&, checkoutReceipt& r) {
         // Failing to read the remote must end in a refusal and must not pass for a branch that is
         // merely gone.
         r.Repositories[0].Repository = "owner/other";
       },
       "repository .: cannot read repository branch"},
      {"a nested clone",
       [this](const std::string& dir, checkoutReceipt&) {
         // The clone lies outside the cache directories. The same clone below .cache, .tmp or
         // node_modules is accepted in the next test.
         Sh("git init --quiet " + dir + "/vendor/lib");
       },
       "unknown nested repository"},
      {"a linked work tree's .git file",
       [](const std::string& dir, checkoutReceipt&) {
         // A linked work tree has a .git file holding a pointer where a clone has a directory, so
         // a search for .git directories alone would pass it by.
         WriteAll(dir + "/linked/.git", "gitdir: /elsewhere\n");
       },
       "unknown nested repository"},
      {"retained module sources",
       [](const std::string& dir, checkoutReceipt&) {
         sfs::create_directories(dir + "/.vorn/retained-modules");
       },
       "retained module sources"},
      {"a tree deeper than the walk goes",
       [](const std::string& dir, checkoutReceipt&) {
         // One level past the limit: 257 directories against the 256 named in the error. The next
         // test retires a tree of exactly the limit.
         MakeNested(dir, kMaxCheckoutWalkDepth + 1);
       },
       "checkout tree deeper than 256 levels"},
      {"a missing .git",
       [](const std::string& dir, checkoutReceipt&) {
         // Nothing is lost by the rename, yet without a .git the directory no longer counts as the
         // checkout and has to stay where it is.
         sfs::rename(dir + "/.git", dir + "/git");
       },
       "checkout is missing; sources left untouched"},
      {"a .git that is a link",
       [](const std::string& dir, checkoutReceipt&) {
         sfs::rename(dir + "/.git", dir + "/git");
         // The link leads to the real repository, so Git commands would still work through it. The
         // refusal therefore rests on .git being a link.
         sfs::create_directory_symlink(dir + "/git", dir + "/.git");
       },
       "repository .: unsafe Git directory"},
      {"a repository path that climbs out",
       [](const std::string&, checkoutReceipt& r) {
         r.Repositories[0].Path = "../elsewhere";
       },
       "unsafe repository path"},
      {"a repository path not in clean form",
       [](const std::string&, checkoutReceipt& r) {
         // "./" names the same place as the accepted ".", but only the clean spelling may pass.
         r.Repositories[0].Path = "./";
       },
       "unsafe repository path"},
      {"no project repository",
       [](const std::string&, checkoutReceipt& r) { r.Repositories.clear(); },
       "missing project repository"},
      {"a lock key that is no UUID",
       [](const std::string&, checkoutReceipt& r) { r.LockKey = "../x"; },
       "invalid checkout lock"},
      {"a branch with a backslash",
       [](const std::string&, checkoutReceipt& r) { r.Branch += "\\x"; },
       "invalid checkout identity"},
      {"a branch of \"..\"",
       [](const std::string&, checkoutReceipt& r) { r.Branch = ".."; },
       "invalid checkout identity"},
  };
  ASSERT_EQ(cases.size(), kGuardCases);
  const Case& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  // Task numbers run from 1, so index 0 becomes task 1 and index 28 becomes task 29.
  std::unique_ptr<execution> run = Exec(TaskRun(Task(static_cast<int>(GetParam()) + 1)));
  Publish(*run);
  checkoutReceipt receipt = Completed(*run);
  // Many `arrange` functions use Repositories[0], so the list is checked before they run.
  ASSERT_EQ(receipt.Repositories.size(), 1u);
  c.arrange(run->dir, receipt);
  // Taken after `arrange`, so that the comparison below shows only what removeCheckout itself did.
  const std::string before = Snapshot(run->dir);
  std::unique_ptr<fs::FileLock> lock;
  // Uses the receipt as `arrange` left it, and keeps the lock until the test ends.
  if (c.hold_lock) lock = Hold(receipt.LockKey);
  EXPECT_THAT(run->removeCheckout(ctx_, false, receipt), ErrorIs(c.error));
  // An error alone is not enough: the content must be unchanged and nothing may have reached the
  // trash.
  EXPECT_EQ(Snapshot(run->dir), before);
  EXPECT_THAT(Names(Trash()), IsEmpty());
}

// The end of Range is excluded, so the indexes are 0 to 28.
INSTANTIATE_TEST_SUITE_P(EveryGuard, CheckoutGuardTest,
                         ::testing::Range<std::size_t>(0, kGuardCases));

// What a published checkout may hold and still be retired.
TEST_F(CheckoutRetirementTest, PublishedCheckoutsMoveIntoTheTrash) {
  struct Case {
    std::string name;
    std::function<void(const std::string& dir, checkoutReceipt& receipt)> arrange;
  };
  const std::vector<Case> cases = {
      {"a clean published checkout", [](const std::string&, checkoutReceipt&) {}},
      {"an ignored build output",
       [](const std::string& dir, checkoutReceipt&) {
         // An untracked file like notes.txt in the guard table, except that an ignore rule covers
         // it, so it does not block the retirement.
         WriteAll(dir + "/build/out.bin", "generated\n");
       }},
      {"clones inside generated caches",
       [this](const std::string& dir, checkoutReceipt&) {
         // Each cache gets both a nested clone and a retained-modules directory, two things that
         // are refused elsewhere in the tree.
         for (const char* cache : {".cache", ".tmp", "node_modules"}) {
           Sh(std::string("git init --quiet ") + dir + "/" + cache + "/dep");
           WriteAll(dir + "/" + cache + "/retained-modules/x", "x");
         }
       }},
      {"a tree as deep as the walk goes",
       [](const std::string& dir, checkoutReceipt&) {
         MakeNested(dir, kMaxCheckoutWalkDepth);
       }},
      {"a deleted task branch whose head the service acknowledged",
       [this](const std::string&, checkoutReceipt& r) {
         Sh("git -C " + bare_ + " update-ref -d refs/heads/" + r.Branch);
         // With the published head equal to the local head, the commits count as published
         // although neither the task branch nor the base on the forge holds them.
         r.Repositories[0].PublishedHead = r.Repositories[0].Head;
       }},
      {"a deleted task branch merged into the base",
       [this](const std::string&, checkoutReceipt& r) {
         // Moving main to the receipt's head makes the base contain all the task's commits, so the
         // branch is no longer needed to prove them published.
         Sh("git -C " + bare_ + " update-ref refs/heads/main " + r.Repositories[0].Head);
         Sh("git -C " + bare_ + " update-ref -d refs/heads/" + r.Branch);
       }},
  };
  // Runs on across the cases so that each one has its own task; the check after the loop uses the
  // next number.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is shared by all cases, so it is cleared to make the message checked below come from
    // this one.
    log_.str("");
    std::unique_ptr<execution> run = Exec(TaskRun(Task(++n)));
    Publish(*run);
    checkoutReceipt receipt = Completed(*run);
    c.arrange(run->dir, receipt);
    const std::string before = Snapshot(run->dir);
    ASSERT_THAT(run->removeCheckout(ctx_, false, receipt), IsOk());
    EXPECT_FALSE(sfs::exists(run->dir));
    const std::vector<std::string> trashed = Names(Trash());
    ASSERT_EQ(trashed.size(), 1u);
    // The entry is named by a fresh ID and not by the branch.
    EXPECT_TRUE(types::ID::Parse(trashed[0]).has_value()) << trashed[0];
    EXPECT_EQ(Snapshot(Trash() + "/" + trashed[0]), before);
    EXPECT_THAT(log_.str(), HasSubstr("Retired published checkout " + receipt.Branch +
                                      ", including its generated caches\n"));
    // No temporary reference is left in the retired repository.
    EXPECT_EQ(Sh("git -C " + Trash() + "/" + trashed[0] + " for-each-ref refs/vorn-cleanup"), "");
    // Emptying the trash is checked here and is also needed by the next round, which expects
    // exactly one entry.
    worker_.cleanupCheckoutTrash(ctx_);
    EXPECT_THAT(Names(Trash()), IsEmpty());
  }
  // A checkout that is gone already counts as retired.
  std::unique_ptr<execution> run = Exec(TaskRun(Task(++n)));
  Publish(*run);
  const checkoutReceipt receipt = Completed(*run);
  sfs::remove_all(run->dir);
  EXPECT_THAT(run->removeCheckout(ctx_, false, receipt), IsOk());
}

TEST_F(CheckoutRetirementTest, ALinkOnTheWayToTheCheckoutIsRefused) {
  std::unique_ptr<execution> run = Exec(TaskRun(Task(1)));
  Publish(*run);
  const checkoutReceipt receipt = Completed(*run);
  // The repository directory becomes a link to a copy of itself.
  const std::string repository_dir = sfs::path(run->dir).parent_path().string();
  // Every file stays reachable under its old path through the link, so only a check of the parent
  // directories can notice the change.
  sfs::rename(repository_dir, tmp_.path() + "/moved");
  sfs::create_directory_symlink(tmp_.path() + "/moved", repository_dir);
  EXPECT_THAT(run->removeCheckout(ctx_, false, receipt), ErrorIs("unsafe checkout directory"));
  EXPECT_TRUE(sfs::exists(tmp_.path() + "/moved/" + sfs::path(run->dir).filename().string() +
                          "/.git"));
  // The checkout itself a link.
  sfs::remove(repository_dir);
  // The parent is a real directory again and just the last part of the path is a link. sfs::remove
  // took away the earlier link, not the copy it pointed to.
  sfs::create_directories(repository_dir);
  sfs::create_directory_symlink(tmp_.path() + "/moved/" + sfs::path(run->dir).filename().string(),
                                run->dir);
  EXPECT_THAT(run->removeCheckout(ctx_, false, receipt), ErrorIs("unsafe checkout directory"));
  EXPECT_TRUE(sfs::is_symlink(run->dir));
}

TEST_F(CheckoutRetirementTest, CleanCheckoutTreeLeavesTheIndexAndObjectsAlone) {
  std::unique_ptr<execution> run = Exec(TaskRun(Task(1)));
  Git git = Publish(*run);
  const std::string head = Sh("git -C " + git.Dir + " rev-parse HEAD");
  // One untracked file makes the check fail. Comparing .git before and after shows that the check
  // stored neither a refreshed index nor new objects there.
  WriteAll(git.Dir + "/new.txt", "new\n");
  const std::string before = Snapshot(git.Dir + "/.git");
  EXPECT_THAT(cleanCheckoutTree(ctx_, git, head), ErrorIs("uncommitted or untracked files"));
  EXPECT_EQ(Snapshot(git.Dir + "/.git"), before);
  sfs::remove(git.Dir + "/new.txt");
  EXPECT_THAT(cleanCheckoutTree(ctx_, git, head), IsOk());
  // A check that cannot be carried out has its own error, apart from the one for a dirty tree.
  EXPECT_THAT(cleanCheckoutTree(ctx_, git, "0000000000000000000000000000000000000000"),
              ErrorIs("cannot verify working files"));
}

TEST_F(CheckoutRetirementTest, PlainDirectoryPathRefusesLinksUpToTheRoot) {
  const std::string root = tmp_.path() + "/root";
  sfs::create_directories(root + "/a/b");
  sfs::create_directories(tmp_.path() + "/elsewhere/c");
  sfs::create_directory_symlink(tmp_.path() + "/elsewhere", root + "/a/link");
  EXPECT_THAT(plainDirectoryPath(*disk_, root, root + "/a/b"), IsOk());
  EXPECT_THAT(plainDirectoryPath(*disk_, root, root), IsOk());
  // The error names the link itself and not the longer path asked for, which shows where the walk
  // stopped. A link as the last part is refused in the same way.
  EXPECT_THAT(plainDirectoryPath(*disk_, root, root + "/a/link/c"),
              ErrorIs(root + "/a/link is not a plain directory"));
  EXPECT_THAT(plainDirectoryPath(*disk_, root, root + "/a/link"),
              ErrorIs(root + "/a/link is not a plain directory"));
  // An existing plain directory is still refused when it does not lie below the root.
  EXPECT_THAT(plainDirectoryPath(*disk_, root, tmp_.path() + "/elsewhere"),
              ErrorIs(tmp_.path() + "/elsewhere is not below " + root));
}

TEST(RepositoryPath, TheProjectOrOneDirectoryBelowTheModules) {
  // An alias becomes a single directory name below .vorn/modules, so separators, dots and an
  // embedded NUL give no path. The NUL case passes its length of 3, because a plain literal would
  // end after "a".
  const struct {
    std::string alias;
    std::optional<std::string> want;
  } cases[] = {
      {"project", "."},
      {"site", ".vorn/modules/site"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"a.b", std::nullopt},
      {"a/b", std::nullopt},
      {"a\\b", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    EXPECT_EQ(repositoryPath(c.alias), c.want);
  }
}

}  // namespace
}  // namespace vorn::aiworker
