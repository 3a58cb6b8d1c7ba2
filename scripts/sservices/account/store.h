#pragma once
// The credential store of one account-service origin: a per-user, owner-only directory that
// keeps the login state (state.json) and the device's secrets (secrets.json) between runs,
// written atomically and serialised among all processes by an exclusive lock on its `lock`
// file.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/record.h"

namespace vorn::fs {
class FileLock;
class FileSystem;
}  // namespace vorn::fs
namespace vorn::clock {
class Clock;
}
namespace vorn::crypto {
class RandomSource;
}

namespace vorn::account {

/// The most bytes a credential file may hold.
inline constexpr std::size_t kMaxCredentialFileBytes = 65536;

/// The login state: the content of state.json, written in this order.
struct State {
  std::string AccountID;
  std::string DeviceID;
  /// "user" (a desktop login) or "ci".
  std::string Mode;
  std::int64_t SessionExpiresAt = 0;
  std::int64_t LastSeen = 0;
  /// "system" (a protected store) or "file" (secrets.json).
  std::string Storage;

  friend bool operator==(const State&, const State&) = default;
};
const json::Record<State>& StateJson();

/// The device's secrets. Nothing prints them: the only text form is "[account secrets]", and
/// there is no stream operator and no formatter.
struct secrets {
  /// base64url of the 32-byte Ed25519 seed of the device key.
  std::string PrivateKey;
  /// The session's access token as the service issued it.
  std::string SessionToken;

  std::string String() const { return "[account secrets]"; }
  std::string GoString() const { return String(); }
};
const json::Record<secrets>& SecretsJson();

/// What read gives: the state and the two secrets.
struct Login {
  State state;
  std::string private_key;
  std::string session_token;

  std::string String() const { return "[account secrets]"; }
};

/// `text`'s SHA-256 in base64url without padding (43 characters).
std::string hash(std::string_view text);
/// 32 bytes of `random` in base64url (43 characters).
std::string randomToken(crypto::RandomSource& random);

/// The 64-byte Ed25519 private key (seed, then public key) of a stored key text. Anything but
/// base64url of exactly 32 bytes fails with "invalid device key".
[[nodiscard]] Expected<std::string> parseKey(std::string_view private_key);

/// Creates the absolute directory `dir` with its missing parents, mode 0700, and makes it
/// owner-only. One that is a symbolic link or no directory fails with "credential directory
/// must not be a symlink". Other failures are the file system's.
[[nodiscard]] Status secureDir(fs::FileSystem& disk, std::string_view dir);

/// The bytes of the credential file `name` of the open store directory `dir`. A link, a file
/// that is not regular, or one over 65536 bytes fails with "invalid credential file"; other
/// failures (a missing file) are the file system's, unchanged.
[[nodiscard]] Expected<std::string> readPrivate(const fs::FileSystem& dir, std::string_view name);
/// Replaces the file `name` of `dir` atomically with `bytes` (mode 0600, flushed before the
/// rename, the temporary named ".credentials-" and a random suffix). A failure leaves the old
/// file as it was and no temporary behind.
[[nodiscard]] Status privateWrite(fs::FileSystem& dir, std::string_view name,
                                  std::string_view bytes);

/// The store of one origin. Every reader and writer first takes `lock`, then reads, saves or
/// clears, then lets the lock go. Holds no state of its own: each operation reads the disk
/// again, so one Store may be used from several threads.
class Store {
 public:
  /// `disk` stands for "/", `clock` times the lock's waits; both outlive the store.
  Store(fs::FileSystem& disk, clock::Clock& clock, std::string dir);

  /// The store directory (absolute).
  std::string Dir;

  /// The exclusive lock of the store, held until the returned value goes. A `lock` that is a
  /// link or not a regular file fails with "invalid credential lock file". While another
  /// holder has it, tries again every 100 ms until `ctx` ends (its error).
  [[nodiscard]] Expected<std::unique_ptr<fs::FileLock>> lock(const Context& ctx) const;
  /// The stored login. A `storage` other than "system" or "file" fails with "invalid
  /// credential store".
  [[nodiscard]] Expected<Login> read() const;
  /// Writes the secrets and then the state. An empty Storage becomes "system" when the
  /// protected store works and "file" otherwise; "system" fails with "system credential store
  /// unavailable: %w" when it does not.
  [[nodiscard]] Status save(State& state, std::string_view private_key,
                            std::string_view session_token) const;
  /// Writes state.json only.
  [[nodiscard]] Status saveState(const State& state) const;
  /// Removes the login (the protected store's copy unless `storage` is "file", then state.json
  /// and secrets.json); a missing file is no error. The failures are joined in the order met.
  [[nodiscard]] Status clear(std::string_view storage) const;

 private:
  [[nodiscard]] Expected<std::unique_ptr<fs::FileSystem>> openDir() const;

  fs::FileSystem* disk_;
  clock::Clock* clock_;
};

}  // namespace vorn::account
