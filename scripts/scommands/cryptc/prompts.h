#pragma once
// The console prompts every password-protected operation shares: an archive password (asked
// twice to confirm it), any other secret without echo, a yes/no question, and the password a
// script, VORN_ENCRYPT_PASSWORD or a private password file supplies instead of a person. The
// prompts talk to the console, never to the standard streams; with VORN_ENCRYPT_PASSWORD set
// no console is opened at all.
//
// Messages ("%s" the variable's name, "%w" the cause kept in the chain):
//   "open terminal for password (or set %s): %w"
//   "open terminal for prompt (or set %s): %w"
//   "open terminal: %w"
//   "passwords do not match"                  ErrPasswordsDoNotMatch()
//   "archive password is empty"               (kInvalidArgument)
//   "archive password file must be private"   (kPermissionDenied)
//   "invalid archive password file"           (kInvalidArgument)
// and the console's, the path resolution's and the disk's unchanged.

#include <functional>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/console/console.h"
#include "platform/crypto/secret_bytes.h"
#include "platform/outside/outside.h"

namespace vorn::cryptc {

/// The variable that carries an archive password, taken byte for byte (no trimming).
inline constexpr std::string_view kPasswordEnv = "VORN_ENCRYPT_PASSWORD";

/// "passwords do not match": the repeated entry differed. Recognise it with Error::Is.
const Error& ErrPasswordsDoNotMatch();

/// A password source: with `confirm`, the password is obtained twice and the reader fails with
/// ErrPasswordsDoNotMatch() when the two differ. The context ends a wait at the console.
using passwordReader = std::function<Expected<crypto::SecretBytes>(const Context&, bool confirm)>;
/// A yes/no question.
using retryPrompter = std::function<Expected<bool>(const Context&, std::string_view question)>;

/// The process environment's VORN_ENCRYPT_PASSWORD (read through `env`) when it is set and
/// not empty; else the console's "Password: " (and, with `confirm`, "Repeat password: ",
/// the two entries compared in constant time). Every entry not returned is wiped.
[[nodiscard]] Expected<crypto::SecretBytes> readPassword(const Context& ctx,
                                                         console::Console& console,
                                                         const outside::Environment& env,
                                                         bool confirm);
/// The same as readPassword.
[[nodiscard]] Expected<crypto::SecretBytes> ReadPassword(const Context& ctx,
                                                         console::Console& console,
                                                         const outside::Environment& env,
                                                         bool confirm);

/// Writes `prompt` as it is and reads one line without echo.
[[nodiscard]] Expected<crypto::SecretBytes> PromptSecret(const Context& ctx,
                                                         console::Console& console,
                                                         std::string_view prompt);

/// Asks "<question> [y/N]: " and reads one line with echo: yes exactly for "y" or "yes"
/// (white space trimmed, case lowered); anything else, the end of the input included, is no.
[[nodiscard]] Expected<bool> confirmRetry(const Context& ctx, console::Console& console,
                                          std::string_view question);
/// The same as confirmRetry.
[[nodiscard]] Expected<bool> ConfirmRetry(const Context& ctx, console::Console& console,
                                          std::string_view question);

/// readPassword and confirmRetry as the collaborators commands receive at registration, over
/// `world`'s console and environment (which must outlive them).
passwordReader NewPasswordReader(const outside::Outside& world);
retryPrompter NewRetryPrompter(const outside::Outside& world);

/// VORN_ENCRYPT_PASSWORD as the running script sees it (terminal::LookupEnv): its bytes when
/// set and not empty, "archive password is empty" when set but empty; else `reader`'s result.
[[nodiscard]] Expected<crypto::SecretBytes> scopedPassword(const Context& ctx, bool confirm,
                                                           const passwordReader& reader);

/// The password file `path` as the password source: "" gives `ctx` unchanged; else the path is
/// resolved inside the working directory, must be a regular file (not followed if a link)
/// granting nothing to group and others and of at most 1 MiB, and is read through the working
/// directory; the context returned sets VORN_ENCRYPT_PASSWORD in its script environment to the
/// content, byte for byte.
[[nodiscard]] Expected<Context> withArchivePasswordFile(const Context& ctx, std::string_view path);

/// The console's two handles for one prompt, closed together by the session's Close.
[[nodiscard]] Expected<std::unique_ptr<console::Session>> openPasswordTerminal(
    console::Console& console);

}  // namespace vorn::cryptc
