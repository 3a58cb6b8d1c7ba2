/*
 * Prepares or reopens a task's checkout by running git as a child process, then inspects, stages,
 * commits and pushes the task's changes. Local commands go through run and commands that need
 * credentials through authRun; both end in Execute, which returns the captured output together
 * with the run error. checkoutFrom and ResumeSnapshot have to come first, because they fill
 * directoryInfo and config, the state that checkDirectory and authGuard compare with the disk
 * before later commands start. Commit leaves its result local; a separate call to Push sends HEAD
 * to the forge.
 */
#include "scripts/sservices/aiworker/git.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "platform/base/process_env.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/strings.h"
#include "platform/process/exit_status.h"
#include "platform/process/limited_buffer.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

// How long a command's output is waited for once it exited or the context ended.
constexpr std::chrono::seconds kOutputWait{3};

std::string Trimmed(std::string_view text) { return std::string(gosem::TrimSpace(text)); }

// "%w: %s": the exit error and the trimmed output.
Error WithOutput(const Error& cause, std::string_view output) {
  // The cause stays attached, so a caller can still look up its details behind the longer message.
  return Error::WithCause(fmt::format("{}: {}", cause.message(), Trimmed(output)), cause);
}

Error WithPrefixedOutput(std::string_view prefix, const Error& cause, std::string_view output) {
  return Error::WithCause(
      fmt::format("{}: {}: {}", prefix, cause.message(), Trimmed(output)), cause);
}

// Git accepts "-c" options only before the subcommand, so the hardening goes in front: {"status"}
// becomes the eight hardening arguments followed by "status". Further "-c" options in args, as
// Commit passes them, still precede their subcommand.
std::vector<std::string> Hardened(std::vector<std::string> args) {
  std::vector<std::string> line(std::begin(kGitHardening), std::end(kGitHardening));
  line.insert(line.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  return line;
}

// Runs one command; with `stdout_only` standard error is dropped.
CommandResult Execute(const Context& ctx, process::ProcessLauncher& launcher, std::string_view dir,
                      const std::vector<std::string>& env, std::string_view program,
                      std::vector<std::string> args, std::optional<std::string> input,
                      bool stdout_only) {
  process::Command cmd;
  cmd.program = std::string(program);
  cmd.args = std::move(args);
  cmd.env_base = process::EnvBase::kEmpty;
  cmd.env = modulesc::AsEnvVars(env);
  cmd.dir = std::string(dir);
  if (input) cmd.stdin_from = process::StringInput{std::move(*input)};
  cmd.wait_delay = kOutputWait;
  process::LimitedBuffer buffer(kGitOutputLimit);
  cmd.stdout_to = buffer.Sink();
  // Both streams normally share one buffer, so an error text can quote what Git wrote to standard
  // error. The price is that parsed output may hold warnings too.
  cmd.stderr_to = stdout_only ? process::Output(process::Discard{}) : buffer.Sink();
  cmd = killProcess(std::move(cmd));
  const Expected<process::Result> ran = launcher.Run(ctx, cmd);
  // The output is returned even when the run failed, because callers quote it in errors or, like
  // Diff, search it to learn why the command failed.
  CommandResult result{buffer.data(), Ok()};
  if (!ran) result.status = Fail(ran.error());
  return result;
}

// Inode numbers are unique only within one device, so both values have to match.
bool SameFile(const fs::FileInfo& a, const fs::FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

std::string TaskCommitMessage(std::string_view run_id) {
  return fmt::format("{}{}{}", kTaskCommitPrefix, run_id, kTaskCommitSuffix);
}

// One shared object: checkoutFrom wraps it as a cause, so callers can recognise the condition
// whatever text surrounds it.
const Error& errRetainedChanges() {
  static const Error error("checkout has retained changes");
  return error;
}

// Accepts full SHA-1 (40 digits) and SHA-256 (64 digits) ids in either letter case. Abbreviated
// ids, names such as "HEAD" and anything starting with "-" are refused, so an accepted value
// cannot be read by Git as an option.
bool isCommitID(std::string_view id) {
  if (id.size() != 40 && id.size() != 64) return false;
  for (const char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// An unset PATH becomes the entry "PATH=". With home "/w" the Codex directory is "/w/.codex"; with
// an empty home it is the relative ".codex".
std::vector<std::string> cleanEnv(std::string_view home) {
  const std::string h(home);
  return {
      "PATH=" + LookupProcessEnv("PATH").value_or(""),
      "HOME=" + h,
      "CODEX_HOME=" + (h.empty() ? std::string(".codex") : h + "/.codex"),
      "LANG=C.UTF-8",
      "GIT_TERMINAL_PROMPT=0",
      "GIT_CONFIG_GLOBAL=/dev/null",
      "GIT_CONFIG_SYSTEM=/dev/null",
  };
}

CommandResult command(const Context& ctx, process::ProcessLauncher& launcher, std::string_view dir,
                      const std::vector<std::string>& env, std::string_view program,
                      std::vector<std::string> args, std::optional<std::string> input) {
  return Execute(ctx, launcher, dir, env, program, std::move(args), std::move(input), false);
}

// validateCheckout compares this text exactly with the stored origin, so changing its form makes
// existing checkouts count as belonging to another repository.
std::string Git::remoteURL() const { return Origin + "/" + Repository + ".git"; }

// Does not check the directory itself; whoever calls it directly has to call checkDirectory or
// authGuard first.
CommandResult Git::runWith(const Context& ctx, const std::vector<std::string>& environment,
                           std::vector<std::string> args, std::optional<std::string> input) const {
  return command(ctx, *launcher, Dir, environment, "git", Hardened(std::move(args)),
                 std::move(input));
}

CommandResult Git::run(const Context& ctx, std::vector<std::string> args) const {
  if (Status checked = checkDirectory(); !checked) return {"", checked};
  return runWith(ctx, cleanEnv(Home), std::move(args));
}

Expected<std::string> Git::readConfig() const {
  return disk->ReadFileNoLinks(fs::DiskName(Dir + "/.git/config"), 16 << 20);
}

Status Git::authGuard() const {
  VORN_TRY(checkDirectory(), "");
  // An empty snapshot skips the comparison. That lets the first ls-remote and fetch of a new
  // checkout run before checkoutFrom has a configuration to record.
  if (!config.empty()) {
    const Expected<std::string> current = readConfig();
    // The comparison is byte for byte, and a file that can no longer be read counts as changed.
    // Any command that rewrites .git/config after the snapshot therefore blocks later
    // authenticated commands.
    if (!current || *current != config) {
      return Fail("repository Git configuration changed; publication stopped");
    }
  }
  return Ok();
}

CommandResult Git::authRun(const Context& ctx, std::vector<std::string> args) const {
  if (Status guarded = authGuard(); !guarded) return {"", guarded};
  return runWith(ctx, env(), std::move(args));
}

std::vector<std::string> Git::env() const {
  std::vector<std::string> base = cleanEnv(Home);
  const bool https = Origin.starts_with("https://");
  // When auth is set for an https origin it takes precedence, and Token is not consulted.
  if (auth && https) return auth->Env(base, Origin, Home);
  // The token goes only to an https origin; no other scheme carries it.
  if (https && !Token.empty()) {
    // Git reads these variables as configuration for this one process, so the token appears
    // neither in the argument list nor in .git/config. For user "u" and token "t" the header value
    // is "Basic dTp0". The key names Origin, which limits the header to URLs below it.
    base.emplace_back("GIT_CONFIG_COUNT=1");
    base.push_back("GIT_CONFIG_KEY_0=http." + Origin + "/.extraheader");
    base.push_back("GIT_CONFIG_VALUE_0=Authorization: Basic " +
                   crypto::Base64(Username + ":" + Token));
  }
  return base;
}

Expected<std::string> Git::remote(const Context& ctx, std::string_view branch) const {
  // The full ref name is used because ls-remote matches patterns against the end of a ref: plain
  // "main" would also list "refs/heads/x/main".
  const std::string ref = "refs/heads/" + std::string(branch);
  // The directory and configuration checks are reported as themselves.
  VORN_TRY(authGuard(), "");
  CommandResult listed = authRun(ctx, {"ls-remote", "--heads", remoteURL(), ref});
  if (!listed.status) return Fail("cannot read repository branch");
  const std::vector<std::string_view> fields = gosem::Fields(listed.output);
  // Success without output means the branch does not exist. checkoutFrom relies on this being an
  // empty string and not an error when it moves on to the next source.
  if (fields.empty()) return std::string();
  // One matching line splits into exactly two fields, id and ref. A second line, or a warning in
  // the shared buffer, gives a different count and ends in the error below.
  if (fields.size() == 2 && fields[1] == ref && isCommitID(fields[0])) {
    return std::string(fields[0]);
  }
  return Fail("invalid branch response");
}

Expected<std::string> Git::head(const Context& ctx) const {
  const CommandResult current = run(ctx, {"rev-parse", "HEAD"});
  if (!current.status) return Fail(current.status.error());
  return Trimmed(current.output);
}

Expected<std::string> Git::worktreeTree(const Context& ctx) const {
  VORN_TRY(checkDirectory(), "");
  const std::string tmp_root = fs::DiskName(fs::SystemTempDir(LookupProcessEnv("TMPDIR")));
  VORN_ASSIGN_OR_RETURN(const std::string temp, disk->MakeTempDir(tmp_root, "vorn-worktree-"), "");
  // Removes the temporary directory on every return below, failures included; the result of the
  // removal is ignored.
  struct Cleanup {
    fs::FileSystem* disk;
    std::string name;
    ~Cleanup() { (void)disk->RemoveAll(name); }
  } cleanup{disk, temp};
  const std::string index = temp + "/index";
  // Starting from a copy keeps tracked files that match an ignore rule, which "add --all" on an
  // empty index would leave out. If the index cannot be read, Git builds a new one at the private
  // path.
  if (Expected<std::string> copy = disk->ReadFileNoLinks(fs::DiskName(Dir + "/.git/index"),
                                                         std::size_t(1) << 34)) {
    VORN_TRY(disk->WriteFileNoLinks(index, *copy, 0600), "");
  }
  std::vector<std::string> environment = cleanEnv(Home);
  // Disk names carry no leading slash. Git runs inside Dir and would resolve the bare name there,
  // so the slash makes the path absolute.
  environment.push_back("GIT_INDEX_FILE=/" + index);
  CommandResult added = runWith(ctx, environment, {"add", "--all", "--", "."});
  if (!added.status) return Fail(WithOutput(added.status.error(), added.output));
  // Writes a tree object and prints its id without making a commit or moving HEAD. Equal content
  // gives equal ids, so two results can be compared directly. The objects land in the checkout's
  // own object store; only the index is private.
  CommandResult tree = runWith(ctx, environment, {"write-tree"});
  if (!tree.status) return Fail(WithOutput(tree.status.error(), tree.output));
  return Trimmed(tree.output);
}

// Replaces an earlier pin, so from here on the directory found now is the one checkDirectory
// accepts.
Status Git::pinDirectory() {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, disk->Lstat(fs::DiskName(Dir)), "");
  if (info.type != fs::FileType::kDirectory) return Fail("unsafe repository directory");
  directoryInfo = info;
  return Ok();
}

Status Git::checkDirectory() const {
  if (!directoryInfo) return Ok();
  const Expected<fs::FileInfo> info = disk->Lstat(fs::DiskName(Dir));
  // The path is examined anew on each call. A directory deleted and recreated under the same name
  // normally has another inode and is refused, as is a missing path or a link.
  if (!info || info->type != fs::FileType::kDirectory || !SameFile(*info, *directoryInfo)) {
    return Fail("repository checkout path changed; operation stopped");
  }
  return Ok();
}

Expected<std::string> Git::Checkout(const Context& ctx, std::string_view branch,
                                    std::string_view source, std::string_view published) {
  const std::vector<std::string> sources = {std::string(source)};
  return checkoutFrom(ctx, branch, sources, published, "");
}

Expected<std::string> Git::CheckoutFrom(const Context& ctx, std::string_view branch,
                                        std::span<const std::string> sources,
                                        std::string_view published) {
  return checkoutFrom(ctx, branch, sources, published, "");
}

Expected<std::string> Git::CheckoutCheckpoint(const Context& ctx, std::string_view branch,
                                              std::string_view checkpoint) {
  // The checkpoint is passed both as published and as the target. The reset route in checkoutFrom
  // then asks the same ancestor question as the fast-forward, so local commits outside the
  // checkpoint lead to the retained-changes error.
  if (!isCommitID(checkpoint)) return Fail("invalid handoff checkpoint");
  return checkoutFrom(ctx, branch, {}, checkpoint, checkpoint);
}

Expected<std::string> Git::checkoutFrom(const Context& ctx, std::string_view branch,
                                        std::span<const std::string> sources,
                                        std::string_view published, std::string_view checkpoint) {
  // The directory must exist before it can be pinned, and it must be pinned before the first Git
  // command so that the checks in run and authRun cover the whole checkout.
  VORN_TRY(disk->MakeDirs(fs::DiskName(Dir), 0700), "");
  VORN_TRY(pinDirectory(), "");
  std::string target(checkpoint);
  std::string fetch_name = checkpoint.empty() ? std::string(branch) : std::string(checkpoint);
  if (target.empty()) {
    VORN_ASSIGN_OR_RETURN(target, remote(ctx, branch), "");
  }
  // Sources matter only when the branch is not on the forge. With sources {"", "dev", "main"} the
  // empty name is skipped, and if "dev" exists its head becomes the target and "main" is not
  // asked. A failed lookup ends the checkout instead of trying the next source.
  if (target.empty()) {
    for (const std::string& source : sources) {
      if (source.empty()) continue;
      VORN_ASSIGN_OR_RETURN(std::string head, remote(ctx, source), "");
      if (!head.empty()) {
        target = std::move(head);
        // The fetch below has to name the branch that supplied the target, or the FETCH_HEAD
        // comparison would fail.
        fetch_name = source;
        break;
      }
    }
    if (target.empty()) return Fail("target branch does not exist");
  }
  const std::string git_dir = fs::DiskName(Dir + "/.git");
  const Expected<fs::FileInfo> existing = disk->Lstat(git_dir);
  // Only "not found" may lead to init; after any other error a repository might still be there.
  if (!existing && !existing.error().HasCode(ErrorCode::kNotFound)) return Fail(existing.error());
  if (!existing) {
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries,
                          disk->ReadDir(fs::DiskName(Dir)), "");
    if (!entries.empty()) return Fail("checkout directory is not an empty repository");
    VORN_TRY(run(ctx, {"init", "--quiet"}).status, "");
    VORN_TRY(run(ctx, {"remote", "add", "origin", remoteURL()}).status, "");
  } else {
    VORN_TRY(validateCheckout(ctx, branch), "");
    // Any output, untracked files included, stops here. The hard reset further down would
    // otherwise discard uncommitted edits.
    const CommandResult status = run(ctx, {"status", "--porcelain"});
    if (!status.status || !gosem::TrimSpace(status.output).empty()) {
      return Fail(Error::WithCause(
          fmt::format("{}; inspect {} before retrying", errRetainedChanges().message(), Dir),
          errRetainedChanges()));
    }
    VORN_ASSIGN_OR_RETURN(const std::string current, head(ctx), "");
    // Already at the target, so nothing is fetched or moved, but the snapshot is still needed for
    // later authenticated commands.
    if (current == target) {
      VORN_ASSIGN_OR_RETURN(config, readConfig(), "");
      return target;
    }
  }
  // Only a checkpoint may skip the fetch, because its id fixes the content. The "^{commit}" suffix
  // makes the test fail for an object that is not a commit.
  const bool local = !checkpoint.empty() &&
                     run(ctx, {"cat-file", "-e", target + "^{commit}"}).status.has_value();
  if (!local) {
    const std::string refspec =
        checkpoint.empty() ? "refs/heads/" + fetch_name : std::string(checkpoint);
    if (!authRun(ctx, {"fetch", "--no-tags", "origin", refspec}).status) {
      if (!checkpoint.empty()) {
        return Fail(fmt::format(
            "required handoff checkpoint {} is unavailable; continuation stopped", checkpoint));
      }
      return Fail("cannot fetch repository");
    }
    const CommandResult fetched = run(ctx, {"rev-parse", "FETCH_HEAD"});
    VORN_TRY(fetched.status, "");
    // The branch can move between ls-remote and fetch. If ls-remote reported A and a push then
    // made it B, FETCH_HEAD is B and the checkout stops before the local branch is touched.
    if (Trimmed(fetched.output) != target) {
      return Fail("branch changed during checkout; plan again");
    }
  }
  const std::string local_ref = "refs/heads/" + std::string(branch);
  if (!run(ctx, {"rev-parse", "--verify", local_ref}).status) {
    VORN_TRY(run(ctx, {"checkout", "--quiet", "-b", std::string(branch), target}).status, "");
  } else if (run(ctx, {"merge-base", "--is-ancestor", "HEAD", target}).status) {
    // HEAD is an ancestor of the target here, so moving forward drops no commit.
    if (!run(ctx, {"merge", "--ff-only", target}).status) {
      return Fail("local branch diverged; retained checkout requires inspection");
    }
  } else if (publishedHead(ctx, published)) {
    // HEAD is not part of the target but is contained in published, so its commits are already
    // recorded there. This is the case when the forge branch was rewritten, for instance squashed
    // from C2 to S while HEAD and published are both C2.
    VORN_TRY(run(ctx, {"reset", "--quiet", "--hard", target}).status, "");
  } else {
    return Fail(Error::WithCause(
        fmt::format("{}: unpublished or diverged commits retained; inspect checkout before "
                    "retrying",
                    errRetainedChanges().message()),
        errRetainedChanges()));
  }
  // Taken last, since init and "remote add" write .git/config; an earlier snapshot would make
  // authGuard refuse the next push.
  VORN_ASSIGN_OR_RETURN(config, readConfig(), "");
  return target;
}

bool Git::publishedHead(const Context& ctx, std::string_view published) const {
  if (published.empty()) return false;
  // A commit counts as its own ancestor, so HEAD equal to published is true. Any failure of the
  // command also gives false, which steers checkoutFrom to the refusal and away from the hard
  // reset.
  return run(ctx, {"merge-base", "--is-ancestor", "HEAD", std::string(published)})
      .status.has_value();
}

Status Git::validateCheckout(const Context& ctx, std::string_view branch) const {
  const Expected<fs::FileInfo> info = disk->Lstat(fs::DiskName(Dir + "/.git"));
  // A .git that is a link or a file pointing to a repository elsewhere is refused.
  if (!info || info->type != fs::FileType::kDirectory) return Fail("unsafe Git directory");
  const CommandResult url = run(ctx, {"remote", "get-url", "origin"});
  if (!url.status || Trimmed(url.output) != remoteURL()) {
    return Fail("existing checkout belongs to another repository");
  }
  // symbolic-ref fails on a detached HEAD, so that state is reported as another branch too.
  const CommandResult current = run(ctx, {"symbolic-ref", "--short", "HEAD"});
  if (!current.status || Trimmed(current.output) != branch) {
    return Fail("existing checkout belongs to another branch");
  }
  return Ok();
}

Expected<std::string> Git::ResumeSnapshot(const Context& ctx, std::string_view branch,
                                          std::string_view expected) {
  // The pin and the snapshot are stored before HEAD is compared, so they stay set even when this
  // call fails.
  VORN_TRY(pinDirectory(), "");
  VORN_TRY(validateCheckout(ctx, branch), "");
  VORN_ASSIGN_OR_RETURN(config, readConfig(), "");
  const Expected<std::string> current = head(ctx);
  if (!current || *current != expected) {
    return Fail("retained local HEAD changed; resume stopped");
  }
  return std::string(expected);
}

Expected<bool> Git::ContainsCommit(const Context& ctx, std::string_view commit,
                                   std::span<const std::string> branches) const {
  if (!isCommitID(commit)) return Fail("invalid dependency commit");
  const std::string object = std::string(commit) + "^{commit}";
  // Looks in the local object store first; a commit found there costs no network access.
  bool present = run(ctx, {"cat-file", "-e", object}).status.has_value();
  for (const std::string& name : branches) {
    if (present) break;
    if (name.empty()) continue;
    // A branch that cannot be fetched is skipped, since a later one may still bring the commit.
    if (!authRun(ctx, {"fetch", "--no-tags", "origin", "refs/heads/" + name}).status) continue;
    present = run(ctx, {"cat-file", "-e", object}).status.has_value();
  }
  // A commit that none of the branches supplied is reported as not contained, not as an error.
  if (!present) return false;
  const CommandResult ancestor =
      run(ctx, {"merge-base", "--is-ancestor", std::string(commit), "HEAD"});
  if (ancestor.status) return true;
  const auto* exit = ancestor.status.error().As<process::ExitStatus>();
  // Exit code 1 is Git's plain "not an ancestor". Other codes, such as 128, a signal or an ended
  // context mean the question was not answered, so they are returned as errors and not as false.
  if (exit != nullptr && exit->code == 1 && exit->signal == 0 && !ctx.Err()) return false;
  return Fail(ancestor.status.error());
}

Expected<std::string> Git::taskStatus(const Context& ctx) const {
  const CommandResult outside = run(
      ctx, {"status", "--porcelain", "--untracked-files=all", "--", ".", ":(exclude).vorn"});
  VORN_TRY(outside.status, "");
  const CommandResult state = run(ctx, {"status", "--porcelain", "--untracked-files=no", "--",
                                        ".vorn", ":(exclude).vorn/attachments"});
  if (!state.status) return Fail(state.status.error());
  return outside.output + state.output;
}

Status Git::stageTaskChanges(const Context& ctx) const {
  const CommandResult tracked = run(ctx, {"add", "--update"});
  if (!tracked.status) {
    return Fail(WithPrefixedOutput("stage tracked task changes", tracked.status.error(),
                                   tracked.output));
  }
  // Has to follow "add --update", which stages tracked attachments as well. A reset with a path
  // changes only the index; the files on disk keep their content.
  const CommandResult unstaged = run(ctx, {"reset", "--quiet", "HEAD", "--", ".vorn/attachments"});
  if (!unstaged.status) {
    return Fail(WithPrefixedOutput("unstage task attachments", unstaged.status.error(),
                                   unstaged.output));
  }
  return addNewTaskFiles(ctx, false);
}

Status Git::addNewTaskFiles(const Context& ctx, bool intent_to_add) const {
  // With "-z" names come unquoted and each ends in NUL, so spaces and line breaks in them survive
  // the trip to "git add".
  const CommandResult listed = run(ctx, {"ls-files", "--others", "--exclude-standard", "-z",
                                         "--", ".", ":(exclude).vorn"});
  if (!listed.status) {
    return Fail(WithPrefixedOutput("list new task files", listed.status.error(), listed.output));
  }
  if (listed.output.empty()) return Ok();
  // A cut list could end inside a name and stage a different path. A list of exactly the limit
  // cannot be told from a cut one, so it is refused as well; a complete list such as "a", NUL,
  // "b", NUL ends in NUL.
  if (listed.output.size() >= kGitOutputLimit || listed.output.back() != '\0') {
    return Fail("new task file list exceeds the worker's output limit");
  }
  VORN_TRY(checkDirectory(), "");
  // "--literal-pathspecs" is an option of git itself and must precede "add". It keeps a file named
  // "*" from matching others, and standard input avoids the length limit on arguments.
  std::vector<std::string> args = {"--literal-pathspecs", "add", "--pathspec-from-file=-",
                                   "--pathspec-file-nul"};
  if (intent_to_add) args.emplace_back("--intent-to-add");
  const CommandResult added = runWith(ctx, cleanEnv(Home), std::move(args), listed.output);
  if (!added.status) {
    return Fail(WithPrefixedOutput("stage new task files", added.status.error(), added.output));
  }
  return Ok();
}

Expected<std::string> Git::Diff(const Context& ctx) const {
  const CommandResult check = run(ctx, {"diff", "--check"});
  // "diff --check" also fails for whitespace errors, so the failure alone is not enough; the text
  // decides, and other failures are passed over here.
  if (!check.status && check.output.find("conflict marker") != std::string::npos) {
    return Fail(fmt::format("unresolved conflict markers in {}", Dir));
  }
  // Plain "git diff" ignores untracked files. Intent-to-add entries make new files appear in full,
  // and they remain in the index after this call.
  VORN_TRY(addNewTaskFiles(ctx, true), "");
  // Execute is called directly below, so the check that run would make has to happen here.
  VORN_TRY(checkDirectory(), "");
  // Standard output alone: a warning on standard error is no change of the repository.
  CommandResult diff = Execute(ctx, *launcher, Dir, cleanEnv(Home), "git",
                               Hardened({"diff", "--no-ext-diff", "--no-textconv", "HEAD"}),
                               std::nullopt, true);
  // Without "--exit-code" Git returns 0 even when there are differences, so a failure here is a
  // real one.
  if (!diff.status) return Fail(diff.status.error());
  return std::move(diff.output);
}

Expected<std::string> Git::Commit(const Context& ctx, std::string_view run_id) const {
  VORN_TRY(stageTaskChanges(ctx), "");
  const std::string message = TaskCommitMessage(run_id);
  // With a record location set, the staged index is committed through the publication record, so
  // HEAD moves only after the record exists.
  if (recovery) return commitRecordedIndex(ctx, message, false);
  // The identity is passed explicitly because cleanEnv hides the global and system configuration.
  // "--allow-empty" yields a commit even when the task changed nothing.
  const CommandResult committed =
      run(ctx, {"-c", std::string(kUserNameOption) + AuthorName, "-c",
                std::string(kUserEmailOption) + AuthorEmail, "-c", std::string(kNoSigningOption),
                "commit", "--quiet", "--allow-empty", "-m", message});
  if (!committed.status) return Fail("commit failed");
  return head(ctx);
}

Status Git::Push(const Context& ctx, std::string_view branch) const {
  // The refspec has no leading "+", so the forge refuses an update that is not a fast-forward. A
  // failed directory or configuration check gives the same message as a rejected push.
  if (!authRun(ctx, {"push", remoteURL(), "HEAD:refs/heads/" + std::string(branch)}).status) {
    return Fail("push rejected; branch was not overwritten");
  }
  return Ok();
}

}  // namespace vorn::aiworker
