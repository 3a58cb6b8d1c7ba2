/*
 * Checks the Git wrapper at two levels. The GitRunner tests use a fake launcher to compare exact
 * arguments, environments and standard input, while the GitTest cases run real Git against the
 * fixture's HTTP server. Those cases follow a checkout through its life: pinning the directory and
 * configuration, checking out or resuming, staging, diffing, committing and pushing. Many build a
 * second Git object over the same directory to see what a fresh process would accept or refuse.
 * Hooks on the launcher and server count commands or change the forge in the middle of an
 * operation.
 */
#include "scripts/sservices/aiworker/git.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "platform/process/testing/fake_process_launcher.h"
#include "scripts/scommon/gitauth/auth.h"
#include "scripts/sservices/aiworker/git_fixture_test.h"
#include "scripts/sservices/aiworker/testing/git_http_server.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// The runner with a fake launcher: the exact command lines and environments.
TEST(GitRunner, ArgumentsAndEnvironments) {
  process::FakeProcessLauncher fake;
  // Answers each command with a default response, so the test needs neither a repository nor a
  // network.
  fake.set_handler([](const process::Command&) { return process::FakeResponse{}; });
  Git git;
  git.launcher = &fake;
  git.Dir = "/w";
  git.Home = "/h";
  git.Origin = "https://forge.example";
  git.Repository = "o/r";
  git.Username = "user";
  git.Token = "tok";
  // The expected PATH comes from this process's own environment, so the comparison holds on any
  // machine; an unset PATH is expected as "PATH=".
  const std::string path = "PATH=" + LookupProcessEnv("PATH").value_or("");
  const std::vector<std::string> clean = {path,
                                          "HOME=/h",
                                          "CODEX_HOME=/h/.codex",
                                          "LANG=C.UTF-8",
                                          "GIT_TERMINAL_PROMPT=0",
                                          "GIT_CONFIG_GLOBAL=/dev/null",
                                          "GIT_CONFIG_SYSTEM=/dev/null"};
  // Vectors compare element by element, so the order of the variables is part of the check.
  EXPECT_EQ(cleanEnv("/h"), clean);

  ASSERT_THAT(git.run(Context::Background(), {"status"}).status, IsOk());
  // The four calls become commands[0] to commands[3]: a plain run, a token without Auth, Auth on
  // https, and Auth on http.
  ASSERT_THAT(git.authRun(Context::Background(), {"fetch"}).status, IsOk());
  git.auth = *gitauth::Auth::New("https://forge.example", "user", "tok");
  ASSERT_THAT(git.authRun(Context::Background(), {"push"}).status, IsOk());
  // Auth stays set while the origin changes, which shows that authRun looks at the origin on each
  // call.
  git.Origin = "http://forge.example";
  ASSERT_THAT(git.authRun(Context::Background(), {"pull"}).status, IsOk());

  const auto commands = fake.commands();
  ASSERT_EQ(commands.size(), 4u);
  const std::vector<std::string> hardening(std::begin(kGitHardening), std::end(kGitHardening));
  auto env_of = [](const process::Command& c) {
    std::vector<std::string> out;
    for (const auto& v : c.env) out.push_back(v.name + "=" + v.value.value_or(""));
    return out;
  };
  for (const auto& c : commands) {
    EXPECT_EQ(c.program, "git");
    EXPECT_EQ(c.dir, "/w");
    EXPECT_EQ(c.env_base, process::EnvBase::kEmpty);
    EXPECT_EQ(c.grace_period, std::chrono::steady_clock::duration::zero());
    EXPECT_EQ(c.wait_delay, std::chrono::steady_clock::duration(std::chrono::seconds(3)));
    // Assumes that kGitHardening has exactly eight elements and leads the argument list; a change
    // to its length must be made here too.
    EXPECT_EQ(std::vector<std::string>(c.args.begin(), c.args.begin() + 8), hardening);
  }
  EXPECT_EQ(commands[0].args.back(), "status");
  EXPECT_EQ(env_of(commands[0]), clean);
  // A token without Auth: the header for the https origin only.
  std::vector<std::string> with_header = clean;
  // Git reads extra settings from numbered KEY and VALUE variables, up to the given count. This
  // keeps the header out of both the arguments and the configuration file.
  with_header.push_back("GIT_CONFIG_COUNT=1");
  with_header.push_back("GIT_CONFIG_KEY_0=http.https://forge.example/.extraheader");
  with_header.push_back("GIT_CONFIG_VALUE_0=Authorization: Basic dXNlcjp0b2s=");
  EXPECT_EQ(env_of(commands[1]), with_header);
  // With Auth: its environment for the origin.
  const auto auth = *gitauth::Auth::New("https://forge.example", "user", "tok");
  EXPECT_EQ(env_of(commands[2]), auth.Env(clean, "https://forge.example", "/h"));
  // Neither Auth nor header for a plain http origin.
  EXPECT_EQ(env_of(commands[3]), clean);
  for (const auto& c : commands) {
    // Command arguments can show up in process listings, so the token may travel in the
    // environment only.
    for (const auto& a : c.args) EXPECT_THAT(a, Not(HasSubstr("tok")));
  }
}

// The staging command of new files: literal pathspecs from a NUL list on standard input.
TEST(GitRunner, NewFilesGoThroughStandardInput) {
  process::FakeProcessLauncher fake;
  fake.set_handler([](const process::Command& c) {
    process::FakeResponse r;
    if (std::find(c.args.begin(), c.args.end(), "ls-files") != c.args.end()) {
      // The explicit length keeps the embedded NULs; building the string from the literal alone
      // would stop after "-x".
      r.stdout_data = std::string("-x\0a*b\0", 8);
    }
    return r;
  });
  Git git;
  git.launcher = &fake;
  git.Dir = "/w";
  git.Home = "/h";
  // Each call lists the files and then adds them, so indexes 0 and 1 belong to the plain add, and
  // 2 and 3 to the one with intent.
  for (const bool intent : {false, true}) {
    ASSERT_THAT(git.addNewTaskFiles(Context::Background(), intent), IsOk());
  }
  const auto commands = fake.commands();
  ASSERT_EQ(commands.size(), 4u);
  std::vector<std::string> listing(std::begin(kGitHardening), std::end(kGitHardening));
  for (const char* a : {"ls-files", "--others", "--exclude-standard", "-z", "--", ".",
                        ":(exclude).vorn"}) {
    listing.emplace_back(a);
  }
  EXPECT_EQ(commands[0].args, listing);
  // Literal pathspecs make a file named "a*b" match only itself. The listing cannot use that
  // option, because its exclusion of .vorn is pathspec magic.
  std::vector<std::string> add(std::begin(kGitHardening), std::end(kGitHardening));
  for (const char* a : {"--literal-pathspecs", "add", "--pathspec-from-file=-",
                        "--pathspec-file-nul"}) {
    add.emplace_back(a);
  }
  EXPECT_EQ(commands[1].args, add);
  add.emplace_back("--intent-to-add");
  EXPECT_EQ(commands[3].args, add);
  const auto* input = std::get_if<process::StringInput>(&commands[1].stdin_from);
  // get_if gives null when the command took its input in another form, so this must hold before
  // the data is read.
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->data, std::string("-x\0a*b\0", 8));
  // A list that does not end in NUL was cut: nothing is staged.
  fake.set_handler([](const process::Command&) {
    return process::FakeResponse{.stdout_data = std::string("a\0b", 3)};
  });
  EXPECT_THAT(git.addNewTaskFiles(Context::Background(), false),
              ErrorIs("new task file list exceeds the worker's output limit"));
  // Four commands came before, so a total of five means that the listing ran and no add followed
  // it.
  EXPECT_EQ(fake.commands().size(), 5u);
}

TEST_F(GitTest, ConfigSnapshotGuardsAuthenticatedCommands) {
  const std::string config = NewGit().Dir + "/.git/config";
  for (const std::string_view change : {"one byte", "line endings"}) {
    SCOPED_TRACE(change);
    // The second round needs a fresh checkout, because the first left a changed configuration
    // behind.
    std::filesystem::remove_all(NewGit().Dir);
    Git git = CheckedOut();
    ASSERT_FALSE(git.config.empty());
    std::string text = ReadAll(config);
    if (change == "one byte") {
      // Replacing the last byte keeps the length the same, so a comparison of sizes alone would
      // miss it.
      text.back() = ' ';
    } else {
      std::string crlf;
      for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      // Git reads the same settings from CRLF lines, so a refusal here shows that bytes are
      // compared and not parsed values.
      text = crlf;
    }
    WriteAll(config, text);
    int started = 0;
    launcher_.before = [&](const process::Command&) { ++started; };
    EXPECT_THAT(git.authRun(ctx_, {"ls-remote", git.remoteURL()}).status,
                ErrorIs("repository Git configuration changed; publication stopped"));
    // Push reports its own rejection message, where authRun and remote report the changed
    // configuration.
    EXPECT_THAT(git.Push(ctx_, "main"), ErrorIs("push rejected; branch was not overwritten"));
    EXPECT_THAT(git.remote(ctx_, "main"),
                ErrorIs("repository Git configuration changed; publication stopped"));
    // The refusals must come before any process starts. This is checked ahead of the plain run
    // below, which does start one.
    EXPECT_EQ(started, 0);
    // A command without authentication still works with the changed configuration.
    EXPECT_THAT(git.run(ctx_, {"status"}).status, IsOk());
    // The hook refers to `started`, which ends with this round of the loop, so it must be cleared
    // here.
    launcher_.before = nullptr;
  }
}

TEST_F(GitTest, ReplacedDirectoryFailsEveryCommand) {
  for (const std::string_view how : {"link to a copy", "another directory"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove_all(NewGit().Dir);
    // Clears the first round's directory, since a rename onto a directory that is not empty fails.
    std::filesystem::remove_all(tmp_.path() + "/moved");
    Git git = CheckedOut();
    // The original directory lives on under another name, and what takes its place has the same
    // content. Only the identity of the directory can tell them apart.
    std::filesystem::rename(git.Dir, tmp_.path() + "/moved");
    if (how == "link to a copy") {
      std::filesystem::copy(tmp_.path() + "/moved", tmp_.path() + "/copy",
                            std::filesystem::copy_options::recursive);
      std::filesystem::create_directory_symlink(tmp_.path() + "/copy", git.Dir);
    } else {
      std::filesystem::copy(tmp_.path() + "/moved", git.Dir,
                            std::filesystem::copy_options::recursive);
    }
    const std::string changed = "repository checkout path changed; operation stopped";
    EXPECT_THAT(git.run(ctx_, {"status"}).status, ErrorIs(changed));
    EXPECT_THAT(git.authRun(ctx_, {"status"}).status, ErrorIs(changed));
    EXPECT_THAT(git.worktreeTree(ctx_), ErrorIs(changed));
    EXPECT_THAT(git.remote(ctx_, "main"), ErrorIs(changed));
    // On a symbolic link this removes the link alone, so the copy behind it needs its own removal.
    // In the second round there is no copy, and removing a missing path does nothing.
    std::filesystem::remove_all(git.Dir);
    std::filesystem::remove_all(tmp_.path() + "/copy");
  }
  Git link = NewGit("link");
  // The link leads to a real directory, yet pinning refuses it even with no earlier state to
  // compare against.
  std::filesystem::create_directory_symlink(tmp_.path(), link.Dir);
  EXPECT_THAT(link.pinDirectory(), ErrorIs("unsafe repository directory"));
}

TEST_F(GitTest, RemoteHeads) {
  Git git = CheckedOut();
  EXPECT_EQ(git.remote(ctx_, "main").value_or("?"), ForgeHead("main"));
  // A missing branch is an empty string and not an error. The "?" fallback keeps the two apart,
  // since a failed call would yield "?" and not match.
  EXPECT_EQ(git.remote(ctx_, "missing").value_or("?"), "");
  // The copy keeps the pinned directory and configuration, so only the repository name, which the
  // server does not serve, can cause the failure.
  Git broken = git;
  broken.Repository = "owner/absent";
  EXPECT_THAT(broken.remote(ctx_, "main"), ErrorIs("cannot read repository branch"));

  // Answers that are not one line of an id and the branch, from a stand-in for git.
  process::FakeProcessLauncher fake;
  Git faked;
  faked.launcher = &fake;
  const std::string id(40, 'a');
  for (const std::string& answer :
       {id + "\trefs/heads/main\n" + id + "\trefs/heads/main\n",
        std::string("-x") + std::string(38, 'a') + "\trefs/heads/main\n",
        id + "\trefs/heads/other\n", std::string(39, 'a') + "\trefs/heads/main\n"}) {
    // The second answer has the right length, 2 + 38 = 40, and fails on its first characters; the
    // last has the right form but is one digit short.
    fake.AddResponse({.stdout_data = answer});
    EXPECT_THAT(faked.remote(ctx_, "main"), ErrorIs("invalid branch response")) << answer;
  }
  // Ids of 64 digits, the length of SHA-256, are accepted as well, and upper case comes back
  // unchanged.
  fake.AddResponse({.stdout_data = std::string(64, 'B') + "\trefs/heads/main\n"});
  EXPECT_EQ(faked.remote(ctx_, "main").value_or("?"), std::string(64, 'B'));
}

TEST_F(GitTest, OutputIsCappedWithoutFailing) {
  const std::string script = tmp_.path() + "/big.sh";
  WriteAll(script,
           "yes a | tr -d '\\n' | head -c 150000; yes b | tr -d '\\n' | head -c 150000 >&2\n");
  const CommandResult r =
      command(ctx_, launcher_, tmp_.path(), cleanEnv(tmp_.path()), "sh", {script});
  EXPECT_THAT(r.status, IsOk());
  // The script writes 150,000 bytes to standard output and then as many to standard error. Both
  // share one limit of 200,000, so all of the first and 50,000 of the second remain.
  ASSERT_EQ(r.output.size(), kGitOutputLimit);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing strings of this size.
  EXPECT_TRUE(r.output.substr(0, 150000) == std::string(150000, 'a'));
  EXPECT_TRUE(r.output.substr(150000) == std::string(50000, 'b'));
}

TEST_F(GitTest, CancellationEndsTheProcessTree) {
  // A grandchild holds the output open; the whole group goes when the context ends.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  const CommandResult r = command(ctx, launcher_, tmp_.path(), cleanEnv(tmp_.path()), "sh",
                                  {"-c", "echo started; sleep 60 & sleep 60"});
  // Both sleeps inherit the output pipe. If only the shell were ended, reading to the end of the
  // output would take about 60 seconds, far over this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r.status.has_value());
  // Output written before the cancellation is returned together with the error.
  EXPECT_EQ(r.output, "started\n");
}

TEST_F(GitTest, WorktreeTreeLeavesTheIndexAlone) {
  Git git = CheckedOut();
  WriteAll(git.Dir + "/new.txt", "new\n");
  const std::string index = git.Dir + "/.git/index";
  const std::string before = ReadAll(index);
  const auto tree = git.worktreeTree(ctx_);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  // A tree id has the same form as a commit id, so the same check fits both.
  EXPECT_TRUE(isCommitID(*tree));
  EXPECT_EQ(ReadAll(index), before);
  // Without an index the same tree comes out.
  std::filesystem::remove(index);
  // A tree id is a hash of the content, so equal ids mean equal trees. The result therefore does
  // not depend on what the index held.
  EXPECT_EQ(git.worktreeTree(ctx_).value_or("?"), *tree);
  EXPECT_FALSE(std::filesystem::exists(index));
}

// Counts the fetches the checkout's Git commands make.
class FetchCounter {
 public:
  explicit FetchCounter(HookLauncher& launcher) : launcher_(launcher) {
    // The hook holds a pointer to this counter and replaces any earlier hook. The destructor must
    // clear it before the counter goes away.
    launcher_.before = [this](const process::Command& c) {
      // Matches a whole argument, so an ls-remote is not counted.
      if (std::find(c.args.begin(), c.args.end(), "fetch") != c.args.end()) ++fetches;
    };
  }
  ~FetchCounter() { launcher_.before = nullptr; }
  int fetches = 0;

 private:
  HookLauncher& launcher_;
};

TEST_F(GitTest, CheckoutOfANewDirectoryAndTheSameHeadAgain) {
  Git git = NewGit();
  const auto head = git.Checkout(ctx_, "main", "", "");
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(*head, ForgeHead("main"));
  EXPECT_THAT(git.Origin, ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_FALSE(server_->requests().empty());
  EXPECT_EQ(Sh("git -C " + git.Dir + " symbolic-ref --short HEAD"), "main");
  EXPECT_EQ(git.config, ReadAll(git.Dir + "/.git/config"));
  // The mask leaves out the file type. What remains must be exactly 0700, with no access for group
  // or others.
  EXPECT_EQ(std::filesystem::status(git.Dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // This object starts with no state over a checkout already at the forge head, so it has nothing
  // to fetch. It must still record the configuration and the directory, as later commands are
  // checked against them.
  Git again = NewGit();
  FetchCounter counter(launcher_);
  EXPECT_EQ(again.Checkout(ctx_, "main", "", "").value_or("?"), *head);
  EXPECT_EQ(counter.fetches, 0);
  EXPECT_EQ(again.config, git.config);
  EXPECT_TRUE(again.directoryInfo.has_value());
}

TEST_F(GitTest, CheckoutRefusals) {
  // A missing branch and no source.
  EXPECT_THAT(NewGit().Checkout(ctx_, "nothing", "absent", ""),
              ErrorIs("target branch does not exist"));
  // Files but no repository.
  Git stray = NewGit("stray");
  WriteAll(stray.Dir + "/file", "x");
  EXPECT_THAT(stray.Checkout(ctx_, "main", "", ""),
              ErrorIs("checkout directory is not an empty repository"));
  // A malformed checkpoint.
  for (const std::string& bad : {std::string("abc"), std::string(40, 'g'), std::string(41, 'a')}) {
    // The three ids fail in different ways: too short, 40 characters that are not all hexadecimal,
    // and one character too long.
    EXPECT_THAT(NewGit().CheckoutCheckpoint(ctx_, "main", bad),
                ErrorIs("invalid handoff checkpoint"));
  }

  // Uses the directory of the refused attempts above, so those must leave nothing behind that
  // blocks a normal checkout.
  Git git = CheckedOut();
  // One untracked file: refused, naming the checkout, and left in place.
  WriteAll(git.Dir + "/untracked", "u");
  // With the forge one commit ahead, the checkout would have to move, and the untracked file
  // stands in its way.
  Advance("main", "later");
  Git retained = NewGit();
  const auto refused = retained.Checkout(ctx_, "main", "", "");
  EXPECT_THAT(refused, ErrorIs("checkout has retained changes; inspect " + git.Dir +
                               " before retrying"));
  ASSERT_FALSE(refused.has_value());
  // The error also matches by identity, so callers need not compare the text, which contains a
  // path.
  EXPECT_TRUE(refused.error().Is(errRetainedChanges()));
  EXPECT_EQ(ReadAll(git.Dir + "/untracked"), "u");
  // Each cause is undone before the next is set up, so a refusal below can only come from its own
  // cause.
  std::filesystem::remove(git.Dir + "/untracked");

  // Another repository, another branch, a .git file.
  Sh("git -C " + git.Dir + " remote set-url origin " + forge_ + "/other/name.git");
  EXPECT_THAT(NewGit().Checkout(ctx_, "main", "", ""),
              ErrorIs("existing checkout belongs to another repository"));
  Sh("git -C " + git.Dir + " remote set-url origin " + git.remoteURL());
  Sh("git -C " + git.Dir + " checkout --quiet -b side");
  EXPECT_THAT(NewGit().Checkout(ctx_, "main", "", ""),
              ErrorIs("existing checkout belongs to another branch"));
  Git linked = NewGit("linked");
  // Git itself would follow such a file to the valid repository it names, outside this directory;
  // the checkout refuses it.
  WriteAll(linked.Dir + "/.git", "gitdir: " + git.Dir + "/.git\n");
  EXPECT_THAT(linked.Checkout(ctx_, "main", "", ""), ErrorIs("unsafe Git directory"));
}

TEST_F(GitTest, CheckoutOfLocalCommits) {
  Git git = CheckedOut();
  const std::string forge_head = ForgeHead("main");
  const std::string local = Commit(git.Dir, "local.txt", "mine\n");
  // Unpublished (no published commit, or one that does not hold them): refused, untouched.
  for (const std::string& published : {std::string(), forge_head}) {
    Git retained = NewGit();
    // The forge head is the parent of the local commit, so naming it as published does not cover
    // the local work.
    const auto refused = retained.Checkout(ctx_, "main", "", published);
    EXPECT_THAT(refused, ErrorIs("checkout has retained changes: unpublished or diverged commits "
                                 "retained; inspect checkout before retrying"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().Is(errRetainedChanges()));
    EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD"), local);
  }
  // Published: reset to the forge head.
  Git published = NewGit();
  // Here the published commit is the local HEAD itself, so nothing unpublished is lost although
  // the branch moves back by one commit.
  EXPECT_EQ(published.Checkout(ctx_, "main", "", local).value_or("?"), forge_head);
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD"), forge_head);
  // Behind the forge: fast-forwarded.
  const std::string later = Advance("main", "later");
  Git behind = NewGit();
  // The previous step left HEAD at the old forge head, an ancestor of the new one, so no published
  // commit is needed to move forward.
  EXPECT_EQ(behind.Checkout(ctx_, "main", "", "").value_or("?"), later);
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD"), later);
}

TEST_F(GitTest, CheckoutFromTheSecondSourceBranch) {
  const std::string dev = Advance("dev", "dev.txt");
  Git git = NewGit();
  const std::vector<std::string> sources = {"", "absent", "dev", "main"};
  // The target does not exist on the forge. The empty and absent sources are passed over, and
  // "dev" wins over the "main" that follows it.
  EXPECT_EQ(git.CheckoutFrom(ctx_, "vorn/task", sources, "").value_or("?"), dev);
  // The local branch takes the name of the target, not that of the source it starts from.
  EXPECT_EQ(Sh("git -C " + git.Dir + " symbolic-ref --short HEAD"), "vorn/task");
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD"), dev);
}

TEST_F(GitTest, CheckoutOfCheckpoints) {
  Git git = CheckedOut();
  const std::string dev = Advance("dev", "dev.txt");
  // Brings the commit's objects into the checkout while HEAD stays on main. It runs before the
  // counter exists and outside the hook.
  Sh("git -C " + git.Dir + " fetch --quiet origin dev");
  {
    Git local = NewGit();
    // The inner block limits the count to a checkpoint already held locally, which must need no
    // fetch.
    FetchCounter counter(launcher_);
    EXPECT_EQ(local.CheckoutCheckpoint(ctx_, "main", dev).value_or("?"), dev);
    EXPECT_EQ(counter.fetches, 0);
  }
  // A well-formed id that no repository here holds, so it passes the format check and fails on
  // availability.
  const std::string missing(40, 'e');
  EXPECT_THAT(NewGit().CheckoutCheckpoint(ctx_, "main", missing),
              ErrorIs("required handoff checkpoint " + missing +
                      " is unavailable; continuation stopped"));
}

TEST_F(GitTest, CheckoutRefusesABranchMovedBeforeTheFetch) {
  // The branch moves on the forge when the fetch opens its exchange, after ls-remote's.
  int listings = 0;
  server_->before = [&](const net::testing::FakeRequest& request) {
    // A Git exchange over HTTP opens with a request for /info/refs. The first belongs to ls-remote
    // and the second to the fetch, so the branch moves between the two.
    if (request.target.find("/info/refs") != std::string::npos && ++listings == 2) {
      // Advance works on the bare repository by path, so it does not call back into the server
      // that is running this hook.
      Advance("main", "racing.txt");
    }
  };
  const std::string before = ForgeHead("main");
  EXPECT_THAT(NewGit().Checkout(ctx_, "main", "", ""),
              ErrorIs("branch changed during checkout; plan again"));
  server_->before = nullptr;
  // Exactly two exchanges also show that the checkout stops at the mismatch and does not try
  // again.
  EXPECT_EQ(listings, 2);
  EXPECT_NE(ForgeHead("main"), before);
}

TEST_F(GitTest, ResumeSnapshot) {
  Git git = CheckedOut();
  const std::string head = ForgeHead("main");
  Git resumed = NewGit();
  FetchCounter counter(launcher_);
  EXPECT_EQ(resumed.ResumeSnapshot(ctx_, "main", head).value_or("?"), head);
  EXPECT_EQ(resumed.config, git.config);
  // Moves the checkout's HEAD past the expected commit, while the forge stays where it was.
  Commit(git.Dir, "more.txt", "more\n");
  EXPECT_THAT(NewGit().ResumeSnapshot(ctx_, "main", head),
              ErrorIs("retained local HEAD changed; resume stopped"));
  // The counter spans both calls, so neither the resume nor the refusal may fetch.
  EXPECT_EQ(counter.fetches, 0);
}

TEST_F(GitTest, ContainsCommit) {
  Git git = CheckedOut();
  const std::string base = ForgeHead("main");
  const std::string dev = Advance("dev", "dev.txt");
  // A malformed id is an error, and not the answer "false".
  EXPECT_THAT(git.ContainsCommit(ctx_, "xyz", {}), ErrorIs("invalid dependency commit"));
  // The fallback is the opposite of the expected answer, here and below, so a failed call cannot
  // pass as the right result. HEAD itself counts as contained.
  EXPECT_EQ(git.ContainsCommit(ctx_, base, {}).value_or(false), true);
  // Not local, and no branch given that holds it.
  EXPECT_EQ(git.ContainsCommit(ctx_, dev, {}).value_or(true), false);
  // Fetched from its branch (after one that fails), but on another branch than HEAD.
  const std::vector<std::string> branches = {"", "absent", "dev"};
  EXPECT_EQ(git.ContainsCommit(ctx_, dev, branches).value_or(true), false);
  // The answer above stays false, but the object is now local, which proves that the fetch from
  // "dev" took place.
  EXPECT_EQ(Sh("git -C " + git.Dir + " cat-file -t " + dev), "commit");
}

TEST_F(GitTest, StagingKeepsToTheTask) {
  // Tracked files under .vorn, attachments included, on the forge.
  WriteAll(seed_ + "/.vorn/state.json", "{}\n");
  WriteAll(seed_ + "/.vorn/attachments/old.txt", "old\n");
  // This commit also takes in the two .vorn files written above, which makes them tracked.
  Commit(seed_, "tracked.txt", "t\n");
  Sh("git -C " + seed_ + " push --quiet " + bare_ + " main");
  Git git = CheckedOut();

  // The four .vorn cases differ: a tracked file that changes is kept, a new one is left out, and
  // attachments are left out whether changed or already staged.
  WriteAll(git.Dir + "/.vorn/state.json", "{\"changed\":true}\n");
  WriteAll(git.Dir + "/.vorn/new.json", "{}\n");
  WriteAll(git.Dir + "/.vorn/attachments/old.txt", "changed\n");
  WriteAll(git.Dir + "/.vorn/attachments/staged.txt", "s\n");
  Sh("git -C " + git.Dir + " add -f .vorn/attachments/staged.txt");
  WriteAll(git.Dir + "/tracked.txt", "t2\n");
  // Names that look like an option, a glob or two lines, and one in a new directory, each of which
  // must be staged as a plain path.
  for (const char* name : {"-x", "a*b", "a\nb", "sub/new.txt"}) {
    WriteAll(git.Dir + "/" + name, "n\n");
  }

  const auto status = git.taskStatus(ctx_);
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_THAT(*status, HasSubstr(".vorn/state.json"));
  EXPECT_THAT(*status, HasSubstr("tracked.txt"));
  EXPECT_THAT(*status, HasSubstr("sub/new.txt"));
  EXPECT_THAT(*status, Not(HasSubstr(".vorn/new.json")));
  EXPECT_THAT(*status, Not(HasSubstr("attachments")));

  const auto diff = git.Diff(ctx_);
  ASSERT_TRUE(diff.has_value()) << diff.error().message();
  EXPECT_THAT(*diff, HasSubstr("new file mode"));
  // New files appear in full as additions: "-0,0 +1" means no old lines and one new line.
  EXPECT_THAT(*diff, HasSubstr("+++ b/sub/new.txt\n@@ -0,0 +1 @@\n+n\n"));
  EXPECT_THAT(*diff, HasSubstr("+{\"changed\":true}"));
  EXPECT_THAT(*diff, Not(HasSubstr(".vorn/new.json")));

  const auto commit = git.Commit(ctx_, "run-7");
  ASSERT_TRUE(commit.has_value()) << commit.error().message();
  EXPECT_EQ(Sh("git -C " + git.Dir + " log -1 --format=%s%n%an%n%ae%n%cn"),
            "Complete board task (run-7)\nVorn Worker\nworker@example.test\nVorn Worker");
  // Turning NULs into bars keeps the name with a newline in one piece. Git sorts by byte, so
  // "a\nb" comes before "a*b"; neither new.json nor staged.txt may appear.
  EXPECT_EQ(Sh("git -C " + git.Dir + " ls-tree -r -z --name-only HEAD | tr '\\0' '|'"),
            "-x|.vorn/attachments/old.txt|.vorn/state.json|README|a\nb|a*b|sub/new.txt|"
            "tracked.txt|");
  // The working copy says "changed", but the commit must keep the attachment as it was on the
  // forge.
  EXPECT_EQ(Sh("git -C " + git.Dir + " show HEAD:.vorn/attachments/old.txt"), "old");
  EXPECT_EQ(Sh("git -C " + git.Dir + " show HEAD:.vorn/state.json"), "{\"changed\":true}");

  // Nothing changed: a commit all the same.
  const auto empty = git.Commit(ctx_, "run-8");
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(*empty, *commit);
  // The second commit has the first as its parent, so each run leaves a commit of its own, even an
  // empty one.
  EXPECT_EQ(Sh("git -C " + git.Dir + " rev-parse HEAD~1"), *commit);
}

TEST_F(GitTest, DiffChecksConflictMarkersOnly) {
  WriteAll(seed_ + "/.gitattributes", "*.txt text\n");
  // Commits .gitattributes as well. Its text rule makes Git store LF, so a CRLF copy of the file
  // counts as unchanged.
  Commit(seed_, "crlf.txt", "a\n");
  Sh("git -C " + seed_ + " push --quiet " + bare_ + " main");
  Git git = CheckedOut();
  // Git warns on standard error about the line endings; the diff itself is empty.
  WriteAll(git.Dir + "/crlf.txt", "a\r\n");
  EXPECT_EQ(git.Diff(ctx_).value_or("?"), "");
  WriteAll(git.Dir + "/README", "hello   \n");
  // Trailing spaces are an ordinary change and must come back in the diff, while conflict markers
  // turn the result into an error.
  const auto spaces = git.Diff(ctx_);
  ASSERT_TRUE(spaces.has_value()) << spaces.error().message();
  EXPECT_THAT(*spaces, HasSubstr("+hello   "));
  WriteAll(git.Dir + "/README", "<<<<<<< HEAD\nhello\n=======\nbye\n>>>>>>> other\n");
  EXPECT_THAT(git.Diff(ctx_), ErrorIs("unresolved conflict markers in " + git.Dir));
}

TEST_F(GitTest, NewFileListCutByTheOutputLimitIsNotStaged) {
  Git git = CheckedOut();
  // Names of 198 bytes: 1,100 of them make a list over the limit.
  for (int i = 0; i < 1100; ++i) {
    // A name is 190 letters and seven digits, 198 bytes with its NUL, and 1,100 of them make
    // 217,800. The limit of 200,000 falls 20 bytes into the 1,011th name, so the cut list does not
    // end in NUL.
    WriteAll(git.Dir + "/" + std::string(190, 'n') + std::to_string(1000000 + i), "");
  }
  EXPECT_THAT(git.addNewTaskFiles(ctx_, false),
              ErrorIs("new task file list exceeds the worker's output limit"));
  // Not even the names that arrived whole may be staged, since a partial set would look like a
  // complete one.
  EXPECT_EQ(Sh("git -C " + git.Dir + " diff --cached --name-only | wc -l"), "0");
}

TEST_F(GitTest, PushWithoutForce) {
  Git git = CheckedOut();
  // Nothing was changed, so this is an empty commit on top of the forge's main.
  const auto mine = git.Commit(ctx_, "run-1");
  ASSERT_TRUE(mine.has_value());
  ASSERT_THAT(git.Push(ctx_, "vorn/task"), IsOk());
  EXPECT_EQ(ForgeHead("vorn/task"), *mine);
  // Puts another commit on the same parent, so the local one is no longer a fast-forward of main
  // and a push without force must fail.
  const std::string moved = Advance("main", "elsewhere.txt");
  EXPECT_THAT(git.Push(ctx_, "main"), ErrorIs("push rejected; branch was not overwritten"));
  // The forge must still hold the other commit, which the error text alone would not prove.
  EXPECT_EQ(ForgeHead("main"), moved);
}

}  // namespace
}  // namespace vorn::aiworker
