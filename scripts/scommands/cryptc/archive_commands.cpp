/*
 * Implements packing files into an encrypted archive and extracting them again. Both commands
 * follow the same order: Validate checks the options alone, Run confines the paths to the working
 * directory, then obtains the password, and only then starts the archive work. The password
 * context made from --password-file serves the password lookup and the retry prompt, while the
 * archive work gets the original context with cancellation removed.
 */
#include "scripts/scommands/cryptc/archive_commands.h"

#include <utility>

#include "app/filecrypto/archive.h"
#include "app/filecrypto/stream.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/crypto/secret_bytes.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::cryptc {

terminal::OptionFields<EncryptOptions> EncryptCommand::DescribeOptions() {
  return terminal::OptionFields<EncryptOptions>()
      .Option("Root", &EncryptOptions::Root, "root", "project-relative archive base directory")
      .Option("PasswordFile", &EncryptOptions::PasswordFile, "password-file",
              "private project-relative password file")
      .Option("Files", &EncryptOptions::Files, "files",
              "comma-separated files or directories to encrypt")
      .Option("Exclude", &EncryptOptions::Exclude, "exclude",
              "repeatable glob matched against each path and file name",
              terminal::ListMode::kRepeatable)
      .Option("Out", &EncryptOptions::Out, "out", "destination encrypted archive");
}

EncryptCommand::EncryptCommand(const outside::Outside& world, passwordReader password,
                               retryPrompter confirm_retry)
    : world_(&world), password_(std::move(password)), confirm_retry_(std::move(confirm_retry)) {}

Status EncryptCommand::Validate() {
  const EncryptOptions& o = options();
  if (o.Files.empty() || o.Out.empty()) return FailInvalid("encrypt requires --files and --out");
  for (const std::string& glob : o.Exclude) {
    // Matching against an empty name is only a probe for a malformed pattern; whether it matches
    // does not matter.
    if (Expected<bool> tried = gosem::Match(glob, ""); !tried) {
      return Fail(Error::Wrap("--exclude " + gosem::Quote(glob), tried.error()));
    }
  }
  return Ok();
}

Status EncryptCommand::Run(const Context& ctx) {
  const EncryptOptions& o = options();
  // An explicit empty --root= is treated like the default ".".
  const std::string root_given = o.Root.empty() ? "." : o.Root;
  VORN_ASSIGN_OR_RETURN(const std::string root, terminal::ResolvePath(ctx, root_given), "");
  // The output and the inputs are checked as written, relative to the working directory, and
  // again as they are used, below the root: a link under the root must not reach out.
  std::vector<std::string> checked{o.Out};
  // Entries are trimmed for the check, so "a, b" checks "a" and "b".
  for (const std::string& entry : o.Files) checked.emplace_back(gosem::TrimSpace(entry));
  for (const std::string& path : checked) VORN_TRY(terminal::ResolvePath(ctx, path), "");
  for (const std::string& path : checked) {
    // Only relative paths are checked again below the root: with root "src", "a.txt" is checked as
    // "a.txt" and as "src/a.txt". Joining "/x" would turn it into "src/x", a different path.
    if (path.empty() || path.starts_with('/')) continue;
    VORN_TRY(terminal::ResolvePath(ctx, gosem::Join({root_given, path})), "");
  }
  VORN_ASSIGN_OR_RETURN(const Context with_file, withArchivePasswordFile(ctx, o.PasswordFile), "");
  crypto::SecretBytes password;
  for (;;) {
    Expected<crypto::SecretBytes> got = scopedPassword(with_file, /*confirm=*/true, password_);
    if (got) {
      password = std::move(*got);
      break;
    }
    // Only a mismatch between the two typed passwords leads to another round; any other failure
    // ends the command at once.
    if (!got.error().Is(ErrPasswordsDoNotMatch())) return Fail(std::move(got).error());
    VORN_ASSIGN_OR_RETURN(const bool again,
                          confirm_retry_(with_file, "Passwords do not match. Try again?"), "");
    if (!again) return Fail(ErrPasswordsDoNotMatch());
  }
  // Cancellation is removed only here, so an interrupt still reaches the password prompts through
  // their own context.
  Status done = filecrypto::EncryptInContext(ctx.WithoutCancel(), *world_, root, o.Files, o.Out,
                                             o.Exclude, password.view());
  // Clears the secret on success and on failure alike, before the result is returned.
  password.Clear();
  return done;
}

terminal::OptionFields<DecryptOptions> DecryptCommand::DescribeOptions() {
  return terminal::OptionFields<DecryptOptions>()
      .Option("To", &DecryptOptions::To, "to", "project-relative extraction directory")
      .Option("PasswordFile", &DecryptOptions::PasswordFile, "password-file",
              "private project-relative password file")
      .Option("From", &DecryptOptions::From, "from", "encrypted archive to decrypt")
      .Option("Force", &DecryptOptions::Force, "force", "overwrite existing extracted files");
}

DecryptCommand::DecryptCommand(const outside::Outside& world, passwordReader password,
                               retryPrompter confirm_retry)
    : world_(&world), password_(std::move(password)), confirm_retry_(std::move(confirm_retry)) {}

Status DecryptCommand::Validate() {
  if (options().From.empty()) return FailInvalid("decrypt requires --from");
  return Ok();
}

Status DecryptCommand::Run(const Context& ctx) {
  const DecryptOptions& o = options();
  VORN_ASSIGN_OR_RETURN(const std::string archive, terminal::ResolvePath(ctx, o.From), "");
  const std::string to = o.To.empty() ? "." : o.To;
  VORN_ASSIGN_OR_RETURN(const std::string destination, terminal::ResolvePath(ctx, to), "");
  VORN_ASSIGN_OR_RETURN(const std::string working, terminal::ResolvePath(ctx, "."), "");
  const Expected<std::string> rel = gosem::Rel(working, destination);
  // With working directory "/p", "/p/out" gives "out" and passes, while "/q" gives "../q" and is
  // refused. Testing for "../" with its slash still admits a directory whose name merely begins
  // with two dots, such as "..old".
  if (!rel || *rel == ".." || rel->starts_with("../")) {
    return Fail("archive destination must remain inside the project",
                ErrorCode::kPermissionDenied);
  }
  VORN_ASSIGN_OR_RETURN(const terminal::WorkingDir dir, terminal::OpenWorkingDir(ctx, to), "");
  // The directory is made before the password is asked for, so it remains even if the password is
  // wrong or the user gives up.
  VORN_TRY(dir.dir->MakeDirs(dir.rel, 0700), "");
  VORN_ASSIGN_OR_RETURN(const Context with_file, withArchivePasswordFile(ctx, o.PasswordFile), "");
  for (;;) {
    // Asked once, without confirmation, because a mistyped password shows up when decryption
    // fails.
    VORN_ASSIGN_OR_RETURN(crypto::SecretBytes password,
                          scopedPassword(with_file, /*confirm=*/false, password_), "");
    Status done = filecrypto::DecryptContext(ctx.WithoutCancel(), *world_, archive, destination,
                                             password.view(), o.Force);
    // Cleared before the retry prompt, so no password is held while waiting for the answer; each
    // round obtains a new one.
    password.Clear();
    // Retrying makes sense only for a password typed at the console. A value found under
    // kPasswordEnv would be the same in every round, so its failure is returned at once.
    if (done || !done.error().Is(filecrypto::ErrWrongPassword()) ||
        terminal::LookupEnv(with_file, kPasswordEnv).has_value()) {
      return done;
    }
    VORN_ASSIGN_OR_RETURN(
        const bool again,
        confirm_retry_(with_file, "Wrong password (or damaged file). Try again?"), "");
    // Declining returns the wrong-password error of the last attempt.
    if (!again) return done;
  }
}

}  // namespace vorn::cryptc
