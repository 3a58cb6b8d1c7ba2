#pragma once
// The refusals of the orchestrator's records, journal, private files and snapshot archives:
// each is one fixed text with no detail, so callers report it unchanged and recognise it with
// error.Is(Err...()). The persistence fault is the one error made per failure: it carries the
// write's failure as its cause.

#include "platform/base/error.h"

namespace vorn::orchestrator {

// Bindings and releases (kInvalidArgument).

/// "invalid provisioned group binding".
const Error& ErrInvalidGroupBinding();
/// "invalid provisioned binding".
const Error& ErrInvalidBinding();
/// "invalid provisioned stages".
const Error& ErrInvalidStages();
/// "invalid provisioned branches".
const Error& ErrInvalidBranches();
/// "invalid release snapshot".
const Error& ErrInvalidRelease();
/// "invalid bundle digest".
const Error& ErrInvalidBundleDigest();
/// "invalid image name".
const Error& ErrInvalidImageName();
/// "tool images must be pinned by digest".
const Error& ErrUnpinnedImage();
/// "scheduled job must belong to its release stage".
const Error& ErrJobOutsideStage();

// The journal store.

/// "journal must be a directory, not a symlink" (kFailedPrecondition).
const Error& ErrJournalNotDirectory();
/// "journal directory must be private (0700)" (kFailedPrecondition).
const Error& ErrJournalNotPrivate();
/// "orchestrator requires Unix process locks" (kUnimplemented): only where the system has
/// no such locks.
const Error& ErrNoProcessLocks();
/// "journal is locked by another process" (kUnavailable).
const Error& ErrJournalLocked();
/// "journal belongs to another binding" (kFailedPrecondition): the stored binding differs
/// from the one the journal is opened with.
const Error& ErrJournalBinding();
/// "journal closed" (kFailedPrecondition).
const Error& ErrJournalClosed();
/// "invalid journal state" (kDataLoss): a stored state that breaks the journal's invariants;
/// the refusal names the broken rule after it ("invalid journal state: ...").
const Error& ErrInvalidJournalState();

// Operation transitions.

/// "invalid operation" (kInvalidArgument): the id or kind given to Enqueue.
const Error& ErrInvalidOperation();
/// "invalid manual script" (kInvalidArgument).
const Error& ErrInvalidManualScript();
/// "unexpected manual script" (kInvalidArgument).
const Error& ErrUnexpectedManualScript();
/// "release ID reused with different snapshot" (kAlreadyExists).
const Error& ErrReleaseReused();
/// "operation ID reused" (kAlreadyExists).
const Error& ErrOperationReused();
/// "unknown operation requires reconciliation" (kFailedPrecondition).
const Error& ErrUnknownOutcome();
/// "unknown operation" (kNotFound).
const Error& ErrUnknownOperation();
/// "invalid container start" (kFailedPrecondition).
const Error& ErrInvalidContainerStart();
/// "invalid outcome" (kInvalidArgument).
const Error& ErrInvalidOutcome();
/// "operation already finished" (kFailedPrecondition).
const Error& ErrAlreadyFinished();
/// "confirmed container termination required" (kFailedPrecondition).
const Error& ErrTerminationUnconfirmed();
/// "finish precedes start" (kInvalidArgument).
const Error& ErrFinishBeforeStart();
/// "reconciled container identity changed" (kFailedPrecondition).
const Error& ErrContainerChanged();

// Schedules and acknowledgement.

/// "schedule requires the active gateway release" (kFailedPrecondition).
const Error& ErrScheduleNotActive();
/// "job does not match the approved schedule" (kFailedPrecondition).
const Error& ErrJobNotApproved();
/// "invalid scheduled execution ID" (kInvalidArgument).
const Error& ErrInvalidRunID();
/// "invalid gateway operation ID" (kInvalidArgument).
const Error& ErrInvalidScheduledOperationID();
/// "scheduled operation ID reused" (kAlreadyExists).
const Error& ErrScheduledOperationReused();
/// "invalid event acknowledgement" (kInvalidArgument).
const Error& ErrInvalidAcknowledgement();

// Private files.

/// "retention requires a private asset directory" (kFailedPrecondition).
const Error& ErrAssetDirectory();
/// "invalid retained asset identity" (kInvalidArgument).
const Error& ErrInvalidAssetIdentity();
/// "snapshot retention found an unexpected file" (kFailedPrecondition).
const Error& ErrUnexpectedSnapshotFile();
/// "asset retention found a nonregular file" (kFailedPrecondition).
const Error& ErrNonregularAsset();

// Signed operations and the control plane.

/// "invalid preparation signature" (kPermissionDenied): a key of another length than 32
/// bytes, a payload over 2 MiB or a signature that does not hold.
const Error& ErrInvalidSignature();
/// "invalid prepared operation" (kInvalidArgument).
const Error& ErrInvalidPreparedOperation();
/// "trailing prepared operation data" (kInvalidArgument).
const Error& ErrTrailingPreparedData();
/// "invalid prepared script" (kInvalidArgument).
const Error& ErrInvalidPreparedScript();
/// "unexpected prepared script" (kInvalidArgument).
const Error& ErrUnexpectedPreparedScript();
/// "prepared operation binding mismatch" (kPermissionDenied).
const Error& ErrPreparedBindingMismatch();
/// "invalid HTTPS machine provisioning" (kFailedPrecondition): an unusable origin or token.
const Error& ErrInvalidHttpsProvisioning();
/// "orchestrator HTTPS unavailable" (kUnavailable): no exchange took place.
const Error& ErrControlPlaneUnavailable();
/// "invalid execution key response" (kInvalidArgument).
const Error& ErrInvalidExecutionKey();
/// "invalid pairing response" (kInvalidArgument).
const Error& ErrInvalidPairingResponse();
/// "incomplete pairing response" (kInvalidArgument).
const Error& ErrIncompletePairingResponse();
/// "invalid join response" (kInvalidArgument).
const Error& ErrInvalidJoinResponse();
/// "incomplete join response" (kInvalidArgument).
const Error& ErrIncompleteJoinResponse();
/// "invalid heartbeat response" (kInvalidArgument).
const Error& ErrInvalidHeartbeatResponse();

// Snapshot archives: packing.

/// "snapshot sources must be regular files" (kInvalidArgument).
const Error& ErrSnapshotSourceNotRegular();
/// "snapshot exceeds size limit" (kResourceExhausted).
const Error& ErrSnapshotTooLarge();
/// "snapshot is missing prepared metadata" (kInvalidArgument).
const Error& ErrSnapshotMetadataMissing();

// Snapshot archives: unpacking.

/// "invalid snapshot digest" (kInvalidArgument).
const Error& ErrInvalidSnapshotDigest();
/// "snapshot store must be private" (kFailedPrecondition).
const Error& ErrSnapshotStoreNotPrivate();
/// "snapshot destination is not a directory" (kFailedPrecondition).
const Error& ErrSnapshotDestination();
/// "invalid snapshot archive" (kInvalidArgument): no gzip stream.
const Error& ErrInvalidSnapshotArchive();
/// "damaged snapshot archive" (kDataLoss): the tar inside is broken or cut short.
const Error& ErrDamagedSnapshotArchive();
/// "invalid snapshot member" (kInvalidArgument).
const Error& ErrInvalidSnapshotMember();
/// "expanded snapshot exceeds size limit" (kResourceExhausted).
const Error& ErrExpandedSnapshotTooLarge();
/// "incomplete prepared snapshot" (kInvalidArgument).
const Error& ErrIncompleteSnapshot();
/// "damaged snapshot checksum" (kDataLoss): the gzip stream after the end of the tar.
const Error& ErrDamagedSnapshotChecksum();

// The runtime loop.

/// "execution was not started" (kFailedPrecondition): wrapped by every start failure that
/// proves no container was created; found with Is() through any wrapping.
const Error& errNotStarted();
/// "incomplete orchestrator provisioning" (kFailedPrecondition).
const Error& ErrIncompleteProvisioning();
/// "incomplete runtime" (kFailedPrecondition).
const Error& ErrIncompleteRuntime();
/// "gateway execution container mismatch" (kFailedPrecondition).
const Error& ErrExecutionContainerMismatch();
/// "gateway start outcome unknown; reconciliation required" (kUnavailable).
const Error& ErrStartOutcomeUnknown();
/// "control plane acknowledged unseen events" (kFailedPrecondition).
const Error& ErrUnseenAcknowledgement();
/// "gateway reconciliation container mismatch" (kFailedPrecondition).
const Error& ErrReconciliationContainerMismatch();
/// "private bundle cache required" (kFailedPrecondition).
const Error& ErrBundleCacheRequired();
/// "bundle cache must be a private directory" (kFailedPrecondition).
const Error& ErrBundleCacheNotPrivate();
/// "invalid cached bundle" (kFailedPrecondition).
const Error& ErrInvalidCachedBundle();
/// "bundle integrity check failed" (kDataLoss).
const Error& ErrBundleIntegrity();
/// "package metadata does not match signed release" (kDataLoss).
const Error& ErrPackageMetadata();
/// "execution key directory must be private" (kFailedPrecondition).
const Error& ErrKeyDirectoryNotPrivate();
/// "execution key transport is unavailable" (kUnavailable).
const Error& ErrNoKeyTransport();
/// "execution key is not private" (kFailedPrecondition).
const Error& ErrKeyNotPrivate();

// Certificate domains of a release (kInvalidArgument).

/// "invalid signed domain manifest": the manifest does not decode.
const Error& ErrInvalidDomainManifest();
/// "invalid retained domain": an empty domain, or one holding "/", a backslash or NUL.
const Error& ErrInvalidRetainedDomain();
/// "duplicate certificate domain".
const Error& ErrDuplicateCertificateDomain();

// Release versions.

/// "invalid version upload" (kInvalidArgument).
const Error& ErrInvalidVersionUpload();
/// "active version is immutable" (kFailedPrecondition).
const Error& ErrVersionImmutable();
/// "invalid upload member" (kInvalidArgument).
const Error& ErrInvalidUploadMember();
/// "version upload exceeds limit" (kResourceExhausted).
const Error& ErrVersionUploadTooLarge();
/// "version operations are not provisioned" (kFailedPrecondition).
const Error& ErrVersionsNotProvisioned();
/// "successful profile validation is required before activation" (kFailedPrecondition).
const Error& ErrActivationNotValidated();
/// "invalid previous version" (kFailedPrecondition): "current" names no release.
const Error& ErrInvalidPreviousVersion();
/// "no retained rollback version" (kFailedPrecondition).
const Error& ErrNoRollbackVersion();
/// "invalid release link" (kInvalidArgument).
const Error& ErrInvalidReleaseLink();
/// "release is unavailable" (kFailedPrecondition).
const Error& ErrReleaseUnavailable();

// Recipe executions and their actions.

/// "invalid immutable snapshot member" (kInvalidArgument): a snapshot entry that is neither a
/// directory nor a regular file.
const Error& ErrInvalidImmutableSnapshotMember();
/// "invalid active project version" (kFailedPrecondition): "current" names no release.
const Error& ErrInvalidActiveVersion();
/// "invalid retained stage manifest" (kInvalidArgument).
const Error& ErrInvalidRetainedStageManifest();
/// "execution key unavailable" (kFailedPrecondition).
const Error& ErrExecutionKeyUnavailable();
/// "release invocation path differs from deployment script" (kInvalidArgument).
const Error& ErrInvocationPathDiffers();
/// "recipe execution is not active" (kFailedPrecondition).
const Error& ErrRecipeNotActive();
/// "recipe action requires reconciliation" (kFailedPrecondition).
const Error& ErrRecipeActionNeedsReconciliation();
/// "previous recipe action outcome unknown" (kFailedPrecondition).
const Error& ErrPreviousRecipeActionUnknown();
/// "unsupported recipe operation" (kInvalidArgument).
const Error& ErrUnsupportedRecipeOperation();
/// "corrupt child execution record" (kDataLoss).
const Error& ErrCorruptChildRecord();

/// "journal persistence failed; restart and reconcile: <cause>", the cause kept in the chain
/// (its code is the cause's).
Error PersistenceFault(const Error& cause);

}  // namespace vorn::orchestrator
