/*
 * Finds and prepares the places on disk that a worker uses: its root and identity, its checkout
 * directories, the script inside a checkout and its locks. WorkerIdentity and CheckoutDirectory
 * both go through secureDirectory, which makes a path one component at a time and refuses anything
 * that is not a real directory. Nothing is kept in memory between calls. Concurrent starts meet
 * only through the files, where linking the identity file without replacing decides whose id
 * counts.
 */
#include "scripts/sservices/aiworker/workspace.h"

#include <cerrno>
#include <map>
#include <utility>

#include "app/types/id.h"
#include "platform/base/errno_error.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confine.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/url.h"
#include "platform/json/unmarshal.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::aiworker {
namespace {

// An identity file holds one short JSON object; anything longer is no identity.
constexpr std::size_t kMaxIdentityBytes = 4096;

// The length 3 is given because a plain literal would end at the NUL. Only the exact names "." and
// ".." are refused, so "..." passes.
bool UnsafeComponent(std::string_view component) {
  return component.empty() || component == "." || component == ".." ||
         component.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
}

// The slash is missing here on purpose: a repository such as owner/name needs it, and
// CheckoutDirectory escapes it afterwards.
bool HoldsNulOrBackslash(std::string_view text) {
  return text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos;
}

// A relative path that stays where it starts once cleaned (Go's filepath.IsLocal on Unix).
bool IsLocal(std::string_view path) {
  return !path.empty() && !gosem::IsAbs(path) && !fs::ClimbsOut(path);
}

// The worker id the identity file's content names, in canonical form.
Expected<std::string> ReadIdentity(std::string_view content) {
  // Content that does not parse, is no object or lacks a string worker_id ends in the same data
  // loss error. An id that is a string but malformed returns the parser's own error.
  const Expected<json::Value> decoded = json::Unmarshal(content);
  const json::Value* id = decoded && decoded->is_object() ? decoded->FindFold("worker_id") : nullptr;
  if (id == nullptr || !id->is_string()) {
    return Fail(std::string(kInvalidIdentity), ErrorCode::kDataLoss);
  }
  VORN_ASSIGN_OR_RETURN(const std::string_view text, id->AsString(), "");
  VORN_ASSIGN_OR_RETURN(const types::ID parsed, types::ID::Parse(text), "");
  return parsed.String();
}

// The identity file `name` of the view of ".workers", when there is one: nullopt when none.
Expected<std::optional<std::string>> ExistingIdentity(const fs::FileSystem& workers,
                                                      std::string_view name) {
  // Lstat looks at the entry itself, so a symbolic link is refused as not regular.
  const Expected<fs::FileInfo> info = workers.Lstat(name);
  // Only "not found" counts as no identity. Treating another failure that way would let the caller
  // go on to make a second id for the same login.
  if (!info && info.error().code() == ErrorCode::kNotFound) return std::optional<std::string>();
  if (!info || info->type != fs::FileType::kRegular) {
    return Fail(std::string(kUnsafeIdentityFile), ErrorCode::kFailedPrecondition);
  }
  // The read refuses links again, because the entry may have changed since Lstat.
  VORN_ASSIGN_OR_RETURN(const std::string content,
                        workers.ReadFileNoLinks(name, kMaxIdentityBytes), "");
  VORN_ASSIGN_OR_RETURN(std::string id, ReadIdentity(content), "");
  return std::optional<std::string>(std::move(id));
}

// Writes a new identity as `name` of ".workers": a private temporary file, written, flushed,
// then linked into place without replacing. False when another start put one there first.
Expected<bool> WriteNewIdentity(fs::FileSystem& workers, std::string_view name,
                                const std::string& id) {
  VORN_ASSIGN_OR_RETURN(fs::TempFile temp, fs::TempFile::Create(workers, ".", ".identity-", ".tmp"),
                        "");
  const json::Value content =
      json::Value::FromMap(std::map<std::string, json::Value>{{"worker_id", json::Value(id)}});
  VORN_TRY(temp.file().Write(json::WriteCompact(content)), "");
  // Flushed before it gets its final name, so that a crash does not leave that name on an
  // incomplete file.
  VORN_TRY(temp.file().Sync(), "");
  if (Status moved = temp.MoveTo(name, false); !moved) {
    if (moved.error().code() == ErrorCode::kAlreadyExists) return false;
    return Fail(std::move(moved).error());
  }
  return true;
}

}  // namespace

// Root "/s" with components "a" and "b" makes /s/a, then /s/a/b, and returns the latter. The root
// itself is not created and must exist. Each step is checked before the next one builds on it.
Expected<std::string> secureDirectory(fs::FileSystem& disk, std::string_view root,
                                      std::span<const std::string_view> components) {
  VORN_ASSIGN_OR_RETURN(std::string path, fs::Abs(root), "");
  for (const std::string_view component : components) {
    if (UnsafeComponent(component)) return FailInvalid(std::string(kUnsafeComponent));
    path = gosem::Join({path, component});
    // An existing entry is fine at this point; the check below decides whether it really is a
    // directory.
    if (Status made = disk.MakeDir(fs::DiskName(path), 0700);
        !made && made.error().code() != ErrorCode::kAlreadyExists) {
      return Fail(std::move(made).error());
    }
    VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::LstatAt(disk, path), "");
    if (info.type != fs::FileType::kDirectory) {
      return Fail(std::string(kUnsafeDirectory) + path, ErrorCode::kFailedPrecondition);
    }
  }
  return path;
}

// The NUL bytes keep the fields apart: "ab" with "c" and "a" with "bc" would otherwise give the
// same key. The name is 64 hex digits and ".json".
std::string identityFileName(std::string_view origin, std::string_view account,
                             std::string_view device) {
  std::string key;
  key.reserve(origin.size() + account.size() + device.size() + 2);
  key.append(origin).append(1, '\0').append(account).append(1, '\0').append(device);
  const crypto::Sha256Digest digest = crypto::Sha256(key);
  return gosem::HexEncode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         ".json";
}

Expected<Identity> WorkerIdentity(fs::FileSystem& disk, crypto::RandomSource& random,
                                  std::string_view start, std::string_view origin,
                                  std::string_view account, std::string_view device) {
  // Made in two steps because the root is also part of the result, while the identity directory is
  // needed only here.
  VORN_ASSIGN_OR_RETURN(std::string root, secureDirectory(disk, start, {kWorkerRootName}), "");
  VORN_ASSIGN_OR_RETURN(const std::string dir, secureDirectory(disk, root, {kIdentityDirName}),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> workers, fs::OpenDirAt(disk, dir),
                        "");
  const std::string name = identityFileName(origin, account, device);
  // On later starts the function ends just below, with the stored id and without drawing random
  // bytes.
  VORN_ASSIGN_OR_RETURN(std::optional<std::string> existing, ExistingIdentity(*workers, name), "");
  if (existing) return Identity{.WorkerID = std::move(*existing), .Root = std::move(root)};

  sql::Uuid bytes;
  random.Fill(bytes);
  const std::string id = types::ID::NewRandom(bytes).String();
  VORN_ASSIGN_OR_RETURN(const bool written, WriteNewIdentity(*workers, name, id), "");
  if (written) return Identity{.WorkerID = id, .Root = std::move(root)};
  // Another start of the same login made the file first: its id is the one.
  VORN_ASSIGN_OR_RETURN(existing, ExistingIdentity(*workers, name), "");
  // The file that blocked the link has gone again. Failing is better than returning an id that is
  // stored nowhere.
  if (!existing) return Fail(std::string(kUnsafeIdentityFile), ErrorCode::kFailedPrecondition);
  return Identity{.WorkerID = std::move(*existing), .Root = std::move(root)};
}

// Turns "owner/name" into the single component owner%2Fname, so the tree is exactly worker,
// repository, branch. A repository named ".." passes the checks here but is refused by
// secureDirectory.
Expected<std::string> CheckoutDirectory(fs::FileSystem& disk, std::string_view root,
                                        std::string_view worker_id, std::string_view repository,
                                        std::string_view branch) {
  if (!types::ID::Parse(worker_id)) return FailInvalid(std::string(kInvalidWorkerID));
  if (repository.empty() || branch.empty() || branch == "." || branch == ".." ||
      HoldsNulOrBackslash(repository) || HoldsNulOrBackslash(branch)) {
    return FailInvalid(std::string(kInvalidRepositoryOrBranch));
  }
  const std::string escaped_repository = gosem::PathEscape(repository);
  const std::string escaped_branch = gosem::PathEscape(branch);
  return secureDirectory(disk, root, {worker_id, escaped_repository, escaped_branch});
}

// Checks twice: first the text of the path, then where it leads once links are resolved. A link
// inside the checkout that points outside passes the first check and fails the second.
Expected<std::string> scriptFile(const fs::FileSystem& disk, std::string_view checkout,
                                 std::string_view script) {
  // The checkout is resolved too, since Rel below compares it with a resolved path; a checkout
  // reached through a link would otherwise make its own scripts look foreign.
  VORN_ASSIGN_OR_RETURN(const std::string base, fs::EvalSymlinks(disk, checkout), "");
  if (!IsLocal(script) || script.find('\\') != std::string_view::npos ||
      !script.ends_with(".vorn")) {
    return FailInvalid(std::string(kScriptNotInCheckout));
  }
  VORN_ASSIGN_OR_RETURN(const std::string resolved,
                        fs::EvalSymlinks(disk, gosem::Join({base, script})), "");
  const Expected<std::string> relative = gosem::Rel(base, resolved);
  if (!relative || !IsLocal(*relative)) {
    return Fail(std::string(kScriptEscapes), ErrorCode::kPermissionDenied);
  }
  return resolved;
}

// Does not wait. A null lock means that someone else holds it, which becomes an unavailable error
// carrying EWOULDBLOCK. The caller holds the lock through the returned object.
Expected<std::unique_ptr<fs::FileLock>> lockWorker(fs::FileSystem& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> lock,
                        disk.TryLockFileNoLinks(fs::DiskName(path), 0600), "");
  if (lock == nullptr) {
    // The text the system gives a lock it will not wait for.
    return Fail(Error::WithDetail(ErrnoText(EWOULDBLOCK), ErrorCode::kUnavailable,
                                  std::make_shared<ErrnoDetail>(EWOULDBLOCK)));
  }
  return lock;
}

// Kills nothing itself: it returns the command with its grace period set to zero.
process::Command killProcess(process::Command command) {
  command.grace_period = std::chrono::steady_clock::duration::zero();
  return command;
}

}  // namespace vorn::aiworker
