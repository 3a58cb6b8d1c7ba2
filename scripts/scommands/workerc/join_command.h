#pragma once
// worker:orchestrator:join: joins this machine to a server group with the group's enrollment
// secret. It makes (or keeps) the machine's Ed25519 key, reports the machine's facts, checks
// the fingerprint the control plane computed, and stores the server's identity, token and
// preparation key in the provisioning file.

#include <functional>
#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/crypto/secret_bytes.h"
#include "platform/outside/outside.h"

namespace vorn::workerc {

/// The shortest enrollment secret accepted.
inline constexpr std::size_t kMinSecretBytes = 32;
/// What --secret writes to standard error, as one line.
inline constexpr std::string_view kSecretWarning =
    "warning: --secret is visible in shell history and process lists; rotate the group's "
    "enrollment secret after onboarding";
/// The console prompt of a secret given neither way.
inline constexpr std::string_view kSecretPrompt = "Enrollment secret: ";
/// The line printed after joining while the server waits for approval.
inline constexpr std::string_view kPendingNotice =
    "an owner or operator of the group must approve this server; compare the fingerprint in the "
    "panel";

/// Reads a secret from the console after writing `prompt`, without echo.
using SecretPrompt =
    std::function<Expected<crypto::SecretBytes>(const Context&, std::string_view prompt)>;

struct JoinOptions {
  std::string Config;
  std::string Group;
  std::string Name;
  std::string Secret;
  std::string SecretFile;
};

/// worker:orchestrator:join --config=ABSOLUTE --group=UUID --name=NAME
/// [--secret=SECRET | --secret-file=ABSOLUTE]; without either, the secret is asked for.
class JoinOrchestratorCommand : public terminal::CommandBase<JoinOrchestratorCommand, JoinOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "worker:orchestrator:join",
      .short_desc = "Join this server to a server group with the group's enrollment secret",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<JoinOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies: its disk holds the
  /// files, its HTTP client reaches the control plane, its random source makes a new machine
  /// key, its interfaces and names are the facts, its streams take the output. `prompt` asks
  /// for a secret given neither way.
  JoinOrchestratorCommand(const outside::Outside& world, SecretPrompt prompt)
      : world_(&world), prompt_(std::move(prompt)) {}

  /// Fails with ErrJoiningUntrusted in untrusted mode; then readMachineProvisioning's
  /// refusals; ErrPairedWithProject (a binding with a project and no group); secret's errors;
  /// ErrInvalidEnrollmentSecret (under kMinSecretBytes); ErrInvalidPortRanges (the stored
  /// server's); Join's errors; ErrFingerprintDiffers (the reply's fingerprint is not
  /// machineFingerprint of the public key); the rewrite's error. The machine key is the
  /// stored server's when it joined the same group with a 64-byte key, else a new one. After
  /// the rewrite it prints "joined server group G as NAME (ID)", "state: STATE" and
  /// "fingerprint: F" lines, and kPendingNotice when the state is "pending". A refusal leaves
  /// the provisioning file as it was.
  Status Run(const Context& ctx) override;

  /// The enrollment secret, trimmed of white space: --secret's value (after kSecretWarning on
  /// standard error); else the content of --secret-file, which must be a private regular file
  /// of at most kMaxSecretFileBytes (ErrSecretFileNotPrivate; the disk's errors unchanged);
  /// else the prompt's answer to kSecretPrompt (its error unchanged).
  [[nodiscard]] Expected<crypto::SecretBytes> secret(const Context& ctx) const;

 protected:
  /// In this order: ErrConfigPath (a positional argument or a relative config),
  /// ErrInvalidGroup (not a UUID in its canonical lower-case text), ErrInvalidName (not
  /// ^[a-z][a-z0-9_-]{0,47}$), ErrTwoSecrets, ErrRelativeSecretFile.
  Status Validate() override;

 private:
  const outside::Outside* world_;
  SecretPrompt prompt_;
};

}  // namespace vorn::workerc
