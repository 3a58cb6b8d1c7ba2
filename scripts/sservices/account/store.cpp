/*
 * Keeps one login on disk as two files in an owner-only directory, the state and the secrets, and
 * gives helpers for hashing, random tokens and device keys. Writers pass through secureDir and
 * then openDir, and their bytes reach the disk through privateWrite; read and clear open the
 * directory without creating it. The state's Storage value ties the two files together, since read
 * follows it to find the secrets. None of the operations takes the lock itself, so the caller must
 * hold the result of lock around them. The system* functions are this platform's side of the
 * protected store: writing and reading fail, deleting works.
 */
#include "scripts/sservices/account/store.h"

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/confined/errors.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"

namespace vorn::account {

namespace {

constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kSecretsFile = "secrets.json";
constexpr std::string_view kProtectedFile = "credentials.dpapi";
constexpr std::string_view kLockFile = "lock";
constexpr auto kLockRetry = std::chrono::milliseconds(100);

// This platform has no per-user protected store, so logins keep their secrets in
// secrets.json (0600 in a 0700 directory).
Status systemWrite(fs::FileSystem&, std::string_view) {
  return Fail("no protected credential store on this platform", ErrorCode::kUnimplemented);
}

Expected<std::string> systemRead(const fs::FileSystem&) {
  return Fail("no protected credential store on this platform", ErrorCode::kUnimplemented);
}

// A protected copy left by another platform's program is removed all the same.
Status systemDelete(fs::FileSystem& dir) {
  Status removed = dir.Remove(kProtectedFile);
  if (!removed && removed.error().code() != ErrorCode::kNotFound) return removed;
  return Ok();
}

Status RemoveIfPresent(fs::FileSystem& dir, std::string_view name) {
  Status removed = dir.Remove(name);
  if (!removed && removed.error().code() != ErrorCode::kNotFound) return removed;
  return Ok();
}

}  // namespace

const json::Record<State>& StateJson() {
  // Built once, on first use; the initialisation of a function-local static is thread-safe. The
  // order of the calls is the order of the keys in state.json, so moving one changes the bytes
  // written.
  static const json::Record<State> table =
      json::Fields<State>("account.State")
          .Text("account_id", &State::AccountID)
          .Text("device_id", &State::DeviceID)
          .Text("mode", &State::Mode)
          .Int("session_expires_at", &State::SessionExpiresAt)
          .Int("last_seen", &State::LastSeen)
          .Text("storage", &State::Storage);
  return table;
}

const json::Record<secrets>& SecretsJson() {
  static const json::Record<secrets> table = json::Fields<secrets>("account.secrets")
                                                 .Text("private_key", &secrets::PrivateKey)
                                                 .Text("session_token", &secrets::SessionToken);
  return table;
}

std::string hash(std::string_view text) {
  const crypto::Sha256Digest digest = crypto::Sha256(text);
  // 32 digest bytes are 256 bits, which at 6 bits a character take 43 characters. The URL form has
  // no '/', so the result can serve as a directory name.
  return crypto::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
      crypto::Base64Form::kRawUrl);
}

std::string randomToken(crypto::RandomSource& random) {
  std::string bytes(32, '\0');
  random.Fill(std::span(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
  return crypto::Base64Encode(bytes, crypto::Base64Form::kRawUrl);
}

Expected<std::string> parseKey(std::string_view private_key) {
  Expected<std::string> seed = crypto::Base64Decode(private_key, crypto::Base64Form::kRawUrl);
  // The length is judged after decoding, so text that decodes cleanly to 31 or 33 bytes is refused
  // with the same message as text that does not decode.
  if (!seed || seed->size() != crypto::kEd25519SeedBytes) return Fail("invalid device key");
  Expected<crypto::Ed25519KeyPair> pair = crypto::Ed25519FromSeed(*seed);
  // Wiped before the pair is checked, so the decoded seed is cleared whether or not the expansion
  // worked.
  crypto::Wipe(std::span(seed->data(), seed->size()));
  if (!pair) return Fail("invalid device key");
  return pair->private_key;
}

Status secureDir(fs::FileSystem& disk, std::string_view dir) {
  const std::string name = fs::DiskName(dir);
  VORN_TRY(disk.MakeDirs(name, 0700), "");
  // Lstat describes the name itself, so a link to a perfectly good directory is seen as a link and
  // refused before its permissions are touched.
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, disk.Lstat(name), "");
  if (info.type != fs::FileType::kDirectory) {
    return Fail("credential directory must not be a symlink", ErrorCode::kFailedPrecondition);
  }
  // A directory that already existed may have wider permissions than 0700. With 0755, 0755 & 077
  // is 055, so it is changed to 0755 & ~077 = 0700; the owner's bits stay as they were.
  if ((info.permissions & 077) != 0) VORN_TRY(disk.Chmod(name, info.permissions & ~mode_t{077}), "");
  return Ok();
}

Expected<std::string> readPrivate(const fs::FileSystem& dir, std::string_view name) {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, dir.Lstat(name), "");
  // The limit is inclusive: 65536 bytes pass and 65537 are refused, here without the file being
  // read.
  if (info.type != fs::FileType::kRegular ||
      info.size_bytes > static_cast<std::int64_t>(kMaxCredentialFileBytes)) {
    return Fail("invalid credential file", ErrorCode::kFailedPrecondition);
  }
  // Judged again on the file as opened: a link or another kind of file put in its place since
  // the inspection is refused as well.
  Expected<std::string> data = dir.ReadFileNoLinks(name, kMaxCredentialFileBytes);
  if (!data) {
    // Errors that mean the wrong kind of file or too many bytes get the same message as the check
    // above. The rest keep their code, so a caller can still tell a missing file (kNotFound) from
    // a bad one.
    const Error& error = data.error();
    if (confined::ErrnoOf(error) == ELOOP || error.code() == ErrorCode::kResourceExhausted ||
        error.code() == ErrorCode::kFailedPrecondition || confined::ErrnoOf(error) == EISDIR) {
      return Fail("invalid credential file", ErrorCode::kFailedPrecondition);
    }
    return data;
  }
  return data;
}

Status privateWrite(fs::FileSystem& dir, std::string_view name, std::string_view bytes) {
  return dir.WriteFile(name, bytes, 0600,
                       fs::WriteOptions{.temp_prefix = ".credentials-", .sync = true});
}

Store::Store(fs::FileSystem& disk, clock::Clock& clock, std::string dir)
    : Dir(std::move(dir)), disk_(&disk), clock_(&clock) {}

// Opened afresh by each operation. A missing directory is an error here, which clear turns into
// success and read passes on.
Expected<std::unique_ptr<fs::FileSystem>> Store::openDir() const {
  return fs::OpenDirAt(*disk_, Dir);
}

Expected<std::unique_ptr<fs::FileLock>> Store::lock(const Context& ctx) const {
  VORN_TRY(secureDir(*disk_, Dir), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, openDir(), "");
  Expected<fs::FileInfo> info = dir->Lstat(kLockFile);
  // A lock file that does not exist yet is fine, because the attempt below creates it with mode
  // 0600. Any other failure to inspect it ends the call.
  if (info && info->type != fs::FileType::kRegular) {
    return Fail("invalid credential lock file", ErrorCode::kFailedPrecondition);
  }
  if (!info && info.error().code() != ErrorCode::kNotFound) return Fail(info.error());
  for (;;) {
    // Three outcomes: an error, a null pointer while another holder has the lock, or the lock
    // itself. Only the null case goes round again.
    Expected<std::unique_ptr<fs::FileLock>> held = dir->TryLockFileNoLinks(kLockFile, 0600);
    if (!held) {
      const Error& error = held.error();
      if (confined::ErrnoOf(error) == ELOOP || confined::ErrnoOf(error) == EISDIR ||
          error.code() == ErrorCode::kFailedPrecondition) {
        return Fail("invalid credential lock file", ErrorCode::kFailedPrecondition);
      }
      return held;
    }
    if (*held != nullptr) return held;
    // The context is looked at only in this wait, so a free lock is taken even if ctx has already
    // ended. With 450 ms to go and a busy lock, attempts come at about 0, 100, 200, 300 and 400
    // ms.
    VORN_TRY(clock_->SleepFor(ctx, kLockRetry), "");
  }
}

Expected<Login> Store::read() const {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, openDir(), "");
  // The state comes first because its Storage says where the secrets are. Without state.json there
  // is no login, even if secrets.json exists.
  VORN_ASSIGN_OR_RETURN(const std::string state_text, readPrivate(*dir, kStateFile), "");
  Login login;
  VORN_ASSIGN_OR_RETURN(login.state, StateJson().ReadText(state_text), "");
  std::string secrets_text;
  if (login.state.Storage == "system") {
    VORN_ASSIGN_OR_RETURN(secrets_text, systemRead(*dir), "");
  } else if (login.state.Storage == "file") {
    VORN_ASSIGN_OR_RETURN(secrets_text, readPrivate(*dir, kSecretsFile), "");
  } else {
    return Fail("invalid credential store", ErrorCode::kFailedPrecondition);
  }
  Expected<secrets> stored = SecretsJson().ReadText(secrets_text);
  // The raw JSON holds both secrets, so it is cleared before the parse result is examined and a
  // failed parse clears it too.
  crypto::Wipe(std::span(secrets_text.data(), secrets_text.size()));
  if (!stored) return Fail(stored.error());
  login.private_key = std::move(stored->PrivateKey);
  login.session_token = std::move(stored->SessionToken);
  return login;
}

Status Store::save(State& state, std::string_view private_key,
                   std::string_view session_token) const {
  VORN_TRY(secureDir(*disk_, Dir), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, openDir(), "");
  std::string encoded = json::WriteCompact(SecretsJson().Write(
      secrets{.PrivateKey = std::string(private_key), .SessionToken = std::string(session_token)}));
  Status written = Ok();
  // "file" skips the protected store. "" tries it and settles for "file" when it fails. "system"
  // must succeed there: a failure is returned with nothing written, so secrets never move to a
  // plain file unasked.
  if (state.Storage != "file") {
    Status stored = systemWrite(*dir, encoded);
    if (stored) {
      state.Storage = "system";
      IgnoreError(dir->Remove(kSecretsFile), "a stale file copy goes if it can");
    } else if (state.Storage == "system") {
      written = Fail(Error::WithCause("system credential store unavailable: " +
                                          stored.error().message(),
                                      stored.error()));
    } else {
      state.Storage = "file";
    }
  }
  if (written && state.Storage == "file") written = privateWrite(*dir, kSecretsFile, encoded);
  crypto::Wipe(std::span(encoded.data(), encoded.size()));
  if (!written) return written;
  // The state goes last, so a first save that stops early leaves no state.json pointing at secrets
  // that were never written.
  return saveState(state);
}

// Writes Storage as given, so it must already be "system" or "file"; read rejects a state with any
// other value.
Status Store::saveState(const State& state) const {
  VORN_TRY(secureDir(*disk_, Dir), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, openDir(), "");
  return privateWrite(*dir, kStateFile, json::WriteCompact(StateJson().Write(state)));
}

Status Store::clear(std::string_view storage) const {
  Expected<std::unique_ptr<fs::FileSystem>> opened = openDir();
  if (!opened) {
    // No store directory: nothing is stored.
    if (opened.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(opened.error());
  }
  fs::FileSystem* dir = opened->get();
  std::vector<Error> errors;
  if (storage != "file") {
    Status deleted = systemDelete(*dir);
    // A failed delete of the protected copy counts only when the login was kept there; for other
    // values it is a best effort.
    if (!deleted && storage == "system") errors.push_back(deleted.error());
  }
  // Both names are tried even if the first fails. With state.json gone, read finds no login
  // although secrets.json may remain.
  for (const std::string_view name : {kStateFile, kSecretsFile}) {
    Status removed = RemoveIfPresent(*dir, name);
    if (!removed) errors.push_back(removed.error());
  }
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

}  // namespace vorn::account
