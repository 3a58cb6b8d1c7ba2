#pragma once
// The refusals of the pairing, joining, reconcile and prepare commands and of a joined server's
// heartbeat: each is one fixed text with no detail, so that no secret, token or path of a
// private input ever travels in one; callers report it unchanged and recognise it with
// error.Is(Err...()).

#include "platform/base/error.h"

namespace vorn::workerc {

// Reading the command lines (kInvalidArgument).

/// "absolute config and pairing-file are required": a relative path or a positional argument
/// of worker:orchestrator:pair.
const Error& ErrPairPaths();
/// "an absolute --config path and no positional arguments are required".
const Error& ErrConfigPath();
/// "--group must be the server group ID": not a UUID in its canonical lower-case text.
const Error& ErrInvalidGroup();
/// "--name must use lowercase letters, digits, - or _, starting with a letter".
const Error& ErrInvalidName();
/// "use either --secret or --secret-file, not both".
const Error& ErrTwoSecrets();
/// "--secret-file must be an absolute path".
const Error& ErrRelativeSecretFile();
/// "private config, run, verified outcome and explicit termination confirmation are
/// required": every refusal of worker:orchestrator:reconcile's command line.
const Error& ErrReconcileArguments();
/// "path and stage are required": a positional argument, an empty --path or --stage, or a
/// stage holding "/", "\", NUL, CR or LF, given to worker:orchestrator:prepare.
const Error& ErrPrepareArguments();

// Running them.

/// "pairing requires administrator provisioning" (kPermissionDenied): pair in untrusted mode.
const Error& ErrPairingUntrusted();
/// "joining requires administrator provisioning" (kPermissionDenied): join in untrusted mode.
const Error& ErrJoiningUntrusted();
/// "reconciliation requires administrator provisioning" (kPermissionDenied): reconcile in
/// untrusted mode.
const Error& ErrReconcileUntrusted();
/// "preparation requires trusted CI" (kPermissionDenied): prepare in untrusted mode.
const Error& ErrPreparationUntrusted();
/// "prepared schedule crosses stage boundary" (kInvalidArgument): a prepared job declared for
/// another stage.
const Error& ErrScheduleCrossesStage();
/// "pairing token file must be private" (kPermissionDenied): not a regular file, a permission
/// bit for group or others, or more than kMaxSecretFileBytes.
const Error& ErrPairingFileNotPrivate();
/// "secret file must be a private regular file (0600)" (kPermissionDenied): the same rules.
const Error& ErrSecretFileNotPrivate();
/// "paired identity differs from the administrator binding" (kPermissionDenied).
const Error& ErrPairedIdentityDiffers();
/// "this provisioning is paired with a project; use a separate file for a server group"
/// (kFailedPrecondition).
const Error& ErrPairedWithProject();
/// "invalid enrollment secret" (kInvalidArgument): shorter than kMinSecretBytes.
const Error& ErrInvalidEnrollmentSecret();
/// "server.port_ranges must list ports or ranges such as 20000-29999" (kInvalidArgument).
const Error& ErrInvalidPortRanges();
/// "server returned a different machine fingerprint" (kPermissionDenied).
const Error& ErrFingerprintDiffers();
/// "incomplete joined server provisioning" (kFailedPrecondition): a short token, no server id
/// or invalid port ranges for the heartbeat.
const Error& ErrIncompleteJoinedServer();

}  // namespace vorn::workerc
