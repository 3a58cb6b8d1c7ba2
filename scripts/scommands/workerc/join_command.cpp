/*
 * Enrols this machine in a server group and rewrites its provisioning file with the result.
 * Validate checks the options alone; Run then reads the stored record, obtains the secret, settles
 * the machine key, asks the control plane to join and compares fingerprints before it changes the
 * record. The file is written once, after those checks, so an earlier refusal comes before any new
 * token or key is stored.
 */
#include "scripts/scommands/workerc/join_command.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <ostream>
#include <utility>
#include <vector>

#include "app/terminal/option_fields.h"
#include "app/terminal/untrusted.h"
#include "app/types/id.h"
#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/scommands/workerc/joined_server.h"
#include "scripts/scommands/workerc/private_file.h"
#include "scripts/scommands/workerc/provisioning.h"
#include "scripts/sservices/orchestrator/control_plane.h"

namespace vorn::workerc {
namespace {

// One lower-case letter and up to 47 more characters, 48 in all: web-1 passes, 1web and Web do
// not.
const RE2& NamePattern() {
  static const NoDestructor<RE2> pattern(R"(^[a-z][a-z0-9_-]{0,47}$)");
  return *pattern;
}

// A UUID exactly as its canonical text writes it.
bool IsGroupId(std::string_view text) {
  const Expected<types::ID> id = types::ID::Parse(text);
  return id && id->String() == text;
}

crypto::SecretBytes Trimmed(std::string_view secret) {
  return crypto::SecretBytes(gosem::TrimSpace(secret));
}

Status Print(std::ostream& out, std::string_view text) {
  out << text;
  // Output may sit in a buffer, so the stream is tested only after the flush, when a failed write
  // shows.
  out.flush();
  if (!out) return Fail("write standard output: stream failed", ErrorCode::kUnavailable);
  return Ok();
}

}  // namespace

terminal::OptionFields<JoinOptions> JoinOrchestratorCommand::DescribeOptions() {
  return terminal::OptionFields<JoinOptions>()
      .Option("Config", &JoinOptions::Config, "config",
              "private orchestrator provisioning file (origin is required)")
      .Option("Group", &JoinOptions::Group, "group", "server group ID")
      .Option("Name", &JoinOptions::Name, "name", "name of this machine in the group")
      .Option("Secret", &JoinOptions::Secret, "secret",
              "enrollment secret (visible in shell history; prefer the prompt or --secret-file)")
      .Secret()
      .Option("SecretFile", &JoinOptions::SecretFile, "secret-file",
              "private file holding the enrollment secret");
}

Status JoinOrchestratorCommand::Validate() {
  const JoinOptions& o = options();
  if (!args().empty() || !gosem::IsAbs(o.Config)) return Fail(ErrConfigPath());
  if (!IsGroupId(o.Group)) return Fail(ErrInvalidGroup());
  if (!RE2::FullMatch(o.Name, NamePattern())) return Fail(ErrInvalidName());
  // Giving neither is allowed: secret() then prompts.
  if (!o.Secret.empty() && !o.SecretFile.empty()) return Fail(ErrTwoSecrets());
  if (!o.SecretFile.empty() && !gosem::IsAbs(o.SecretFile)) return Fail(ErrRelativeSecretFile());
  return Ok();
}

Expected<crypto::SecretBytes> JoinOrchestratorCommand::secret(const Context& ctx) const {
  const JoinOptions& o = options();
  if (!o.Secret.empty()) {
    world_->err << kSecretWarning << '\n';
    world_->err.flush();
    return Trimmed(o.Secret);
  }
  if (!o.SecretFile.empty()) {
    Expected<std::string> content = readPrivateFile(world_->disk, o.SecretFile, kMaxSecretFileBytes,
                                                    Oversize::kRefuse, ErrSecretFileNotPrivate());
    if (!content) return Fail(content.error());
    crypto::SecretBytes secret = Trimmed(*content);
    // Trimmed has already taken what it needs from the buffer, which is overwritten so that the
    // secret does not linger in freed memory.
    crypto::Wipe(std::span<char>(*content));
    return secret;
  }
  VORN_ASSIGN_OR_RETURN(const crypto::SecretBytes answer, prompt_(ctx, kSecretPrompt), "");
  return Trimmed(answer.view());
}

Status JoinOrchestratorCommand::Run(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) return Fail(ErrJoiningUntrusted());
  const JoinOptions& o = options();
  VORN_ASSIGN_OR_RETURN(
      orchestratorProvisioning record,
      readMachineProvisioning(world_->disk, o.Config, OrchestratorProvisioningJson()), "");
  // A record from an earlier join has the group ID in both Project and Group, so joining again
  // passes; only a project without a group is refused.
  if (!record.Binding.Project.empty() && record.Binding.Group.empty()) {
    return Fail(ErrPairedWithProject());
  }
  VORN_ASSIGN_OR_RETURN(const crypto::SecretBytes enrollment, secret(ctx), "");
  // Counted after trimming, so surrounding blanks or a final newline do not help to reach the
  // minimum.
  if (enrollment.size() < kMinSecretBytes) return Fail(ErrInvalidEnrollmentSecret());

  // Joining the same group again keeps the key, and so the fingerprint the group approved.
  std::string machine_key;
  if (record.Server && record.Server->Group == o.Group &&
      record.Server->MachineKey.data.size() == crypto::kEd25519PrivateKeyBytes) {
    machine_key = record.Server->MachineKey.data;
  } else {
    // No stored server, a different group or a stored key of another length leads to a fresh key.
    machine_key = crypto::Ed25519Generate(world_->random).private_key;
  }
  // The private key is the 32-byte seed followed by the 32-byte public key, so cutting off the
  // seed leaves the public half.
  const std::string public_key = machine_key.substr(crypto::kEd25519SeedBytes);
  const std::vector<std::string> port_ranges =
      record.Server ? record.Server->PortRanges : std::vector<std::string>();
  if (!validPortRanges(port_ranges)) return Fail(ErrInvalidPortRanges());

  VORN_ASSIGN_OR_RETURN(
      const orchestrator::JoinResult joined,
      orchestrator::Join(ctx, world_->http, record.Origin, o.Group, enrollment.view(), o.Name,
                         public_key, serverFacts(*world_, port_ranges)),
      "");
  const std::string fingerprint = machineFingerprint(public_key);
  // The expected fingerprint is computed here from the key that was sent, so a reply about another
  // key stops the command before its token is stored.
  if (joined.Fingerprint != fingerprint) return Fail(ErrFingerprintDiffers());

  record.Token = joined.Token;
  record.PreparationKey = joined.PreparationKey;
  record.Server = joinedServer{.Group = o.Group,
                               .ID = joined.ID,
                               .Name = o.Name,
                               .MachineKey = {.data = std::move(machine_key), .nil = false},
                               .PortRanges = port_ranges};
  record.Binding = orchestrator::Binding{
      .Project = o.Group, .Target = joined.ID, .Group = o.Group, .Server = joined.ID};
  // A newly generated key reaches the disk only here, together with the token issued for it.
  VORN_TRY(writeMachineProvisioning(world_->disk, o.Config, OrchestratorProvisioningJson(), record),
           "");

  std::string report =
      fmt::format("joined server group {} as {} ({})\nstate: {}\nfingerprint: {}\n", o.Group,
                  o.Name, joined.ID, joined.State, fingerprint);
  // A pending state still ends in success: the record is already saved, and the notice is only
  // added to the report.
  if (joined.State == "pending") report.append(kPendingNotice).append("\n");
  return Print(world_->out, report);
}

}  // namespace vorn::workerc
