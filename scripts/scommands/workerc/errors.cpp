/*
 * Defines the fixed refusals as functions that each hand out a reference to one static Error. Code
 * that tests for a refusal therefore names the function instead of matching its text. Malformed
 * input carries kInvalidArgument; a missing authority, a file that is not private or an identity
 * that does not match carries kPermissionDenied; and a stored record that does not fit the request
 * carries kFailedPrecondition.
 */
#include "scripts/scommands/workerc/errors.h"

#include "platform/base/no_destructor.h"

namespace vorn::workerc {

// Each refusal is one value made on first use, so that Is() recognises it through wrapping.
#define VORN_WORKERC_REFUSAL(name, text, code)                     \
  const Error& name() {                                            \
    static const NoDestructor<Error> error(text, ErrorCode::code); \
    return *error;                                                 \
  }

// Expands to const Error& ErrPairPaths(), whose body holds a static local: the language constructs
// it once, even when threads make the first call together, and NoDestructor keeps it from being
// destroyed at exit, so the returned reference stays valid. The third argument is the bare
// enumerator, since the macro puts ErrorCode:: in front of it. Longer texts below are split into
// adjacent literals, which the language joins, so they still count as one macro argument. A new
// entry also needs its declaration in the header.
VORN_WORKERC_REFUSAL(ErrPairPaths, "absolute config and pairing-file are required",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrConfigPath,
                     "an absolute --config path and no positional arguments are required",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrInvalidGroup, "--group must be the server group ID", kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrInvalidName,
                     "--name must use lowercase letters, digits, - or _, starting with a letter",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrTwoSecrets, "use either --secret or --secret-file, not both",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrRelativeSecretFile, "--secret-file must be an absolute path",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrReconcileArguments,
                     "private config, run, verified outcome and explicit termination "
                     "confirmation are required",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrPrepareArguments, "path and stage are required", kInvalidArgument)

VORN_WORKERC_REFUSAL(ErrPreparationUntrusted, "preparation requires trusted CI", kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrScheduleCrossesStage, "prepared schedule crosses stage boundary",
                     kInvalidArgument)

VORN_WORKERC_REFUSAL(ErrPairingUntrusted, "pairing requires administrator provisioning",
                     kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrJoiningUntrusted, "joining requires administrator provisioning",
                     kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrReconcileUntrusted, "reconciliation requires administrator provisioning",
                     kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrPairingFileNotPrivate, "pairing token file must be private",
                     kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrSecretFileNotPrivate, "secret file must be a private regular file (0600)",
                     kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrPairedIdentityDiffers,
                     "paired identity differs from the administrator binding", kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrPairedWithProject,
                     "this provisioning is paired with a project; use a separate file for a "
                     "server group",
                     kFailedPrecondition)
VORN_WORKERC_REFUSAL(ErrInvalidEnrollmentSecret, "invalid enrollment secret", kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrInvalidPortRanges,
                     "server.port_ranges must list ports or ranges such as 20000-29999",
                     kInvalidArgument)
VORN_WORKERC_REFUSAL(ErrFingerprintDiffers, "server returned a different machine fingerprint",
                     kPermissionDenied)
VORN_WORKERC_REFUSAL(ErrIncompleteJoinedServer, "incomplete joined server provisioning",
                     kFailedPrecondition)

#undef VORN_WORKERC_REFUSAL

}  // namespace vorn::workerc
