/*
 * Gets a password from the running script's environment, the process environment or a person at
 * the console, and asks yes/no questions there. Each console function opens a session of its own
 * and, once it is open, returns through Closing, so the session is closed after failures as well.
 * scopedPassword stands in front of a passwordReader and calls it only when the script gives no
 * value. withArchivePasswordFile feeds scopedPassword by returning a context whose script
 * environment carries the file's content.
 */
#include "scripts/scommands/cryptc/prompts.h"

#include <map>
#include <span>
#include <string>
#include <utility>

#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strings.h"

namespace vorn::cryptc {
namespace {

// The largest password file, and the largest password it may hold.
constexpr std::size_t kMaxPasswordFileBytes = 1'048'576;

// Both entries are compared in full whatever they hold: equal lengths are compared byte
// pair by byte pair before the result is looked at.
bool SameEntry(const crypto::SecretBytes& a, const crypto::SecretBytes& b) {
  // The spans borrow the storage of the two secrets, so comparing them makes no further copy.
  const auto bytes = [](const crypto::SecretBytes& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.view().data()),
                                          s.size());
  };
  return crypto::EqualConstantTime(bytes(a), bytes(b));
}

// The prompt, the line read without echo, then the line break the Enter key did not echo.
Expected<crypto::SecretBytes> ReadSecret(const Context& ctx, console::Session& session,
                                         std::string_view prompt) {
  Expected<crypto::SecretBytes> secret = session.ReadSecretLine(ctx, prompt);
  // A failed read returns before the line break is written, so the output then ends right after
  // the prompt.
  if (!secret) return secret;
  VORN_TRY(session.Write("\n"), "");
  return secret;
}

// The session's result after closing it: the first failure of the two wins.
template <class T>
Expected<T> Closing(console::Session& session, Expected<T> result) {
  // Close comes before the result is looked at, so a failed operation gives up the session too. A
  // failed close turns a good result into an error: a password that was read correctly is then not
  // returned.
  Status closed = session.Close();
  if (!result) return result;
  if (!closed) return Fail(std::move(closed).error());
  return result;
}

std::string OpenFailure(std::string_view what) {
  return std::string("open terminal for ") + std::string(what) + " (or set " +
         std::string(kPasswordEnv) + ")";
}

}  // namespace

const Error& ErrPasswordsDoNotMatch() {
  // Built on first use and shared by all callers, which gives Error::Is one fixed value to compare
  // with.
  static const NoDestructor<Error> error("passwords do not match", ErrorCode::kInvalidArgument);
  return *error;
}

Expected<std::unique_ptr<console::Session>> openPasswordTerminal(console::Console& console) {
  return console.Open();
}

Expected<crypto::SecretBytes> readPassword(const Context& ctx, console::Console& console,
                                           const outside::Environment& env, bool confirm) {
  // An empty value counts as unset and leads to the console, unlike in scopedPassword, where it is
  // an error. confirm plays no part when the variable supplies the password.
  if (std::optional<std::string> value = env.Lookup(kPasswordEnv); value && !value->empty()) {
    crypto::SecretBytes password(*value);
    // The looked-up string is a second copy of the password, so it is overwritten once SecretBytes
    // holds the bytes.
    crypto::Wipe(std::span<char>(value->data(), value->size()));
    return password;
  }
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<console::Session> session, openPasswordTerminal(console),
                        OpenFailure("password"));
  Expected<crypto::SecretBytes> first = ReadSecret(ctx, *session, "Password: ");
  // A failed first read ends here too, so "Repeat password: " appears only after a first entry
  // that was read.
  if (!first || !confirm) return Closing(*session, std::move(first));
  // A failed second read drops the first entry, which wipes itself as it goes.
  Expected<crypto::SecretBytes> second = ReadSecret(ctx, *session, "Repeat password: ");
  if (!second) return Closing(*session, std::move(second));
  if (!SameEntry(*first, *second)) {
    return Closing<crypto::SecretBytes>(*session, Fail(ErrPasswordsDoNotMatch()));
  }
  return Closing(*session, std::move(first));
}

Expected<crypto::SecretBytes> ReadPassword(const Context& ctx, console::Console& console,
                                           const outside::Environment& env, bool confirm) {
  return readPassword(ctx, console, env, confirm);
}

Expected<crypto::SecretBytes> PromptSecret(const Context& ctx, console::Console& console,
                                           std::string_view prompt) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<console::Session> session, console.Open(),
                        "open terminal");
  // The argument is evaluated before Closing starts, so the read is over when the session closes.
  return Closing(*session, ReadSecret(ctx, *session, prompt));
}

Expected<bool> confirmRetry(const Context& ctx, console::Console& console,
                            std::string_view question) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<console::Session> session, console.Open(),
                        OpenFailure("prompt"));
  // If the question cannot be written, no answer is awaited, as nobody would have seen what was
  // asked.
  if (Status asked = session->Write(std::string(question) + " [y/N]: "); !asked) {
    return Closing<bool>(*session, Fail(std::move(asked).error()));
  }
  Expected<std::string> line = session->ReadLine(ctx);
  if (!line) return Closing<bool>(*session, Fail(std::move(line).error()));
  // " YES " becomes "yes" and counts. The whole answer is compared, so "ye" and "yesterday" mean
  // no.
  const std::string answer = gosem::ToLowerString(gosem::TrimSpace(*line));
  return Closing<bool>(*session, answer == "y" || answer == "yes");
}

Expected<bool> ConfirmRetry(const Context& ctx, console::Console& console,
                            std::string_view question) {
  return confirmRetry(ctx, console, question);
}

passwordReader NewPasswordReader(const outside::Outside& world) {
  // Holds references to the console and the environment, so the variable is looked up at each
  // reading and not when the reader is made.
  return [&console = world.console, &env = world.env](const Context& ctx, bool confirm) {
    return readPassword(ctx, console, env, confirm);
  };
}

retryPrompter NewRetryPrompter(const outside::Outside& world) {
  return [&console = world.console](const Context& ctx, std::string_view question) {
    return confirmRetry(ctx, console, question);
  };
}

Expected<crypto::SecretBytes> scopedPassword(const Context& ctx, bool confirm,
                                             const passwordReader& reader) {
  if (std::optional<std::string> value = terminal::LookupEnv(ctx, kPasswordEnv)) {
    // A script that sets the variable to nothing gets this error instead of a console prompt.
    if (value->empty()) return FailInvalid("archive password is empty");
    crypto::SecretBytes password(*value);
    crypto::Wipe(std::span<char>(value->data(), value->size()));
    return password;
  }
  return reader(ctx, confirm);
}

Expected<Context> withArchivePasswordFile(const Context& ctx, std::string_view path) {
  if (path.empty()) return ctx;
  VORN_ASSIGN_OR_RETURN(std::string resolved, terminal::ResolvePath(ctx, path), "");
  VORN_ASSIGN_OR_RETURN(fs::FileSystem * disk, terminal::FileSystemOf(ctx), "");
  // ResolvePath has run by now, so for a link given by name it is the file behind it that is
  // judged here.
  VORN_ASSIGN_OR_RETURN(fs::FileInfo info, fs::LstatAt(*disk, resolved), "");
  // The mask 0077 covers the rights of group and others: 0640 leaves 0040 and is refused, 0600
  // leaves 0. A size of exactly 1,048,576 bytes passes, one byte more does not.
  if (info.type != fs::FileType::kRegular || (info.permissions & 0077) != 0 ||
      info.size_bytes > static_cast<std::int64_t>(kMaxPasswordFileBytes)) {
    return Fail("archive password file must be private", ErrorCode::kPermissionDenied);
  }
  // The limit is given again because the file can grow between the check and the read; that case
  // gets the same message as an empty file.
  Expected<std::string> content = terminal::ReadFileWithin(ctx, path, kMaxPasswordFileBytes);
  if (!content) {
    if (content.error().code() == ErrorCode::kResourceExhausted) {
      return FailInvalid("invalid archive password file");
    }
    return Fail(std::move(content).error());
  }
  if (content->empty()) return FailInvalid("invalid archive password file");
  std::map<std::string, std::string> variables;
  variables.emplace(std::string(kPasswordEnv), *content);
  crypto::Wipe(std::span<char>(content->data(), content->size()));
  return terminal::WithScriptEnvironment(ctx, variables);
}

}  // namespace vorn::cryptc
