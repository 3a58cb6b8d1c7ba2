/*
 * Builds the fixed errors that orchestrator code hands out when it refuses something, plus one
 * error made afresh for each failed journal write. Each macro use defines an accessor that holds
 * its own function-local static Error and returns a const reference to it, so repeated calls yield
 * the same object without building the text again. The language guarantees that such a static is
 * initialised once even if several threads make the first call together, and no setup call has to
 * come before it. Many refusals share an error code, so the code alone cannot tell them apart;
 * callers compare against the accessor's value instead. PersistenceFault works differently,
 * because its text depends on the failure passed in, and so it returns a new Error by value.
 */
#include "scripts/sservices/orchestrator/errors.h"

#include "platform/base/no_destructor.h"

namespace vorn::orchestrator {

// Each refusal is one value made on first use, so that Is() recognises it through wrapping.
#define VORN_ORCHESTRATOR_REFUSAL(name, text, code)                    \
  const Error& name() {                                                \
    static const NoDestructor<Error> error(text, ErrorCode::code);     \
    return *error;                                                     \
  }

// The three arguments become the function's name, the fixed text and the code. This use defines
// ErrInvalidGroupBinding(), whose static is built from "invalid provisioned group binding" and
// ErrorCode::kInvalidArgument. The code is written bare because the macro puts ErrorCode:: in
// front of it, and no semicolon follows because the expansion ends with the function's closing
// brace. A new refusal needs a line here and a matching declaration in the header: with only the
// declaration, a caller compiles but fails to link. The header also quotes text and code, so a
// change to either belongs in both places.
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidGroupBinding, "invalid provisioned group binding",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidBinding, "invalid provisioned binding", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidStages, "invalid provisioned stages", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidBranches, "invalid provisioned branches", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidRelease, "invalid release snapshot", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidBundleDigest, "invalid bundle digest", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidImageName, "invalid image name", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrUnpinnedImage, "tool images must be pinned by digest",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrJobOutsideStage, "scheduled job must belong to its release stage",
                          kInvalidArgument)

VORN_ORCHESTRATOR_REFUSAL(ErrJournalNotDirectory, "journal must be a directory, not a symlink",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrJournalNotPrivate, "journal directory must be private (0700)",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrNoProcessLocks, "orchestrator requires Unix process locks",
                          kUnimplemented)
VORN_ORCHESTRATOR_REFUSAL(ErrJournalLocked, "journal is locked by another process", kUnavailable)
VORN_ORCHESTRATOR_REFUSAL(ErrJournalBinding, "journal belongs to another binding",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrJournalClosed, "journal closed", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidJournalState, "invalid journal state", kDataLoss)

VORN_ORCHESTRATOR_REFUSAL(ErrInvalidOperation, "invalid operation", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidManualScript, "invalid manual script", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrUnexpectedManualScript, "unexpected manual script",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrReleaseReused, "release ID reused with different snapshot",
                          kAlreadyExists)
VORN_ORCHESTRATOR_REFUSAL(ErrOperationReused, "operation ID reused", kAlreadyExists)
VORN_ORCHESTRATOR_REFUSAL(ErrUnknownOutcome, "unknown operation requires reconciliation",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrUnknownOperation, "unknown operation", kNotFound)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidContainerStart, "invalid container start",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidOutcome, "invalid outcome", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrAlreadyFinished, "operation already finished", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrTerminationUnconfirmed, "confirmed container termination required",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrFinishBeforeStart, "finish precedes start", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrContainerChanged, "reconciled container identity changed",
                          kFailedPrecondition)

VORN_ORCHESTRATOR_REFUSAL(ErrScheduleNotActive, "schedule requires the active gateway release",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrJobNotApproved, "job does not match the approved schedule",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidRunID, "invalid scheduled execution ID", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidScheduledOperationID, "invalid gateway operation ID",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrScheduledOperationReused, "scheduled operation ID reused",
                          kAlreadyExists)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidAcknowledgement, "invalid event acknowledgement",
                          kInvalidArgument)

VORN_ORCHESTRATOR_REFUSAL(ErrAssetDirectory, "retention requires a private asset directory",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidAssetIdentity, "invalid retained asset identity",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrUnexpectedSnapshotFile, "snapshot retention found an unexpected file",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrNonregularAsset, "asset retention found a nonregular file",
                          kFailedPrecondition)

VORN_ORCHESTRATOR_REFUSAL(ErrInvalidSignature, "invalid preparation signature", kPermissionDenied)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidPreparedOperation, "invalid prepared operation",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrTrailingPreparedData, "trailing prepared operation data",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidPreparedScript, "invalid prepared script", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrUnexpectedPreparedScript, "unexpected prepared script",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrPreparedBindingMismatch, "prepared operation binding mismatch",
                          kPermissionDenied)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidHttpsProvisioning, "invalid HTTPS machine provisioning",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrControlPlaneUnavailable, "orchestrator HTTPS unavailable",
                          kUnavailable)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidExecutionKey, "invalid execution key response",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidPairingResponse, "invalid pairing response", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrIncompletePairingResponse, "incomplete pairing response",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidJoinResponse, "invalid join response", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrIncompleteJoinResponse, "incomplete join response", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidHeartbeatResponse, "invalid heartbeat response",
                          kInvalidArgument)


VORN_ORCHESTRATOR_REFUSAL(ErrSnapshotSourceNotRegular, "snapshot sources must be regular files",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrSnapshotTooLarge, "snapshot exceeds size limit", kResourceExhausted)
VORN_ORCHESTRATOR_REFUSAL(ErrSnapshotMetadataMissing, "snapshot is missing prepared metadata",
                          kInvalidArgument)

VORN_ORCHESTRATOR_REFUSAL(ErrInvalidSnapshotDigest, "invalid snapshot digest", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrSnapshotStoreNotPrivate, "snapshot store must be private",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrSnapshotDestination, "snapshot destination is not a directory",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidSnapshotArchive, "invalid snapshot archive", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrDamagedSnapshotArchive, "damaged snapshot archive", kDataLoss)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidSnapshotMember, "invalid snapshot member", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrExpandedSnapshotTooLarge, "expanded snapshot exceeds size limit",
                          kResourceExhausted)
VORN_ORCHESTRATOR_REFUSAL(ErrIncompleteSnapshot, "incomplete prepared snapshot", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrDamagedSnapshotChecksum, "damaged snapshot checksum", kDataLoss)

VORN_ORCHESTRATOR_REFUSAL(errNotStarted, "execution was not started", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrIncompleteProvisioning, "incomplete orchestrator provisioning",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrIncompleteRuntime, "incomplete runtime", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrExecutionContainerMismatch, "gateway execution container mismatch",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrStartOutcomeUnknown,
                          "gateway start outcome unknown; reconciliation required", kUnavailable)
VORN_ORCHESTRATOR_REFUSAL(ErrUnseenAcknowledgement, "control plane acknowledged unseen events",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrReconciliationContainerMismatch,
                          "gateway reconciliation container mismatch", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrBundleCacheRequired, "private bundle cache required",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrBundleCacheNotPrivate, "bundle cache must be a private directory",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidCachedBundle, "invalid cached bundle", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrBundleIntegrity, "bundle integrity check failed", kDataLoss)
VORN_ORCHESTRATOR_REFUSAL(ErrPackageMetadata, "package metadata does not match signed release",
                          kDataLoss)
VORN_ORCHESTRATOR_REFUSAL(ErrKeyDirectoryNotPrivate, "execution key directory must be private",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrNoKeyTransport, "execution key transport is unavailable",
                          kUnavailable)
VORN_ORCHESTRATOR_REFUSAL(ErrKeyNotPrivate, "execution key is not private", kFailedPrecondition)

VORN_ORCHESTRATOR_REFUSAL(ErrInvalidDomainManifest, "invalid signed domain manifest",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidRetainedDomain, "invalid retained domain", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrDuplicateCertificateDomain, "duplicate certificate domain",
                          kInvalidArgument)

VORN_ORCHESTRATOR_REFUSAL(ErrInvalidVersionUpload, "invalid version upload", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrVersionImmutable, "active version is immutable",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidUploadMember, "invalid upload member", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrVersionUploadTooLarge, "version upload exceeds limit",
                          kResourceExhausted)
VORN_ORCHESTRATOR_REFUSAL(ErrVersionsNotProvisioned, "version operations are not provisioned",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrActivationNotValidated,
                          "successful profile validation is required before activation",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidPreviousVersion, "invalid previous version",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrNoRollbackVersion, "no retained rollback version",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidReleaseLink, "invalid release link", kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrReleaseUnavailable, "release is unavailable", kFailedPrecondition)

VORN_ORCHESTRATOR_REFUSAL(ErrInvalidImmutableSnapshotMember, "invalid immutable snapshot member",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidActiveVersion, "invalid active project version",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvalidRetainedStageManifest, "invalid retained stage manifest",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrExecutionKeyUnavailable, "execution key unavailable",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrInvocationPathDiffers,
                          "release invocation path differs from deployment script",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrRecipeNotActive, "recipe execution is not active",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrRecipeActionNeedsReconciliation,
                          "recipe action requires reconciliation", kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrPreviousRecipeActionUnknown, "previous recipe action outcome unknown",
                          kFailedPrecondition)
VORN_ORCHESTRATOR_REFUSAL(ErrUnsupportedRecipeOperation, "unsupported recipe operation",
                          kInvalidArgument)
VORN_ORCHESTRATOR_REFUSAL(ErrCorruptChildRecord, "corrupt child execution record", kDataLoss)

#undef VORN_ORCHESTRATOR_REFUSAL

Error PersistenceFault(const Error& cause) {
  // The cause is used twice: its message is appended to the text, so that someone who reads only
  // the top-level message still sees what went wrong, and the error itself is passed on as the
  // cause, so that the chain can still be searched for it. For example, a cause whose message is
  // "disk full" gives "journal persistence failed; restart and reconcile: disk full". No ErrorCode
  // is chosen here, unlike in the fixed refusals. The result must not be cached in a static as
  // those are, since it would then keep reporting the first failure's text and cause for every
  // later one.
  return Error::WithCause("journal persistence failed; restart and reconcile: " + cause.message(),
                          cause);
}

}  // namespace vorn::orchestrator
