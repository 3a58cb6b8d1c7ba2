// The recorded-resolution cache of integrations: Git's rr-cache of a checkout kept per forge
// repository, so that a conflict resolved in one integration is replayed in later ones.
#include "scripts/sservices/aiworker/rerere_cache.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/hex.h"
#include "scripts/sservices/aiworker/run.h"
#include "scripts/sservices/aiworker/workspace.h"

namespace vorn::aiworker {
namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(100);

std::string Joined(std::string_view dir, std::string_view name) {
  return std::string(dir) + "/" + std::string(name);
}

// The lock beside the cache directory `cache`, waited for in steps of kLockRetry on the
// worker's clock until `ctx` ends: runs of the worker restore and save the same cache.
Expected<std::unique_ptr<fs::FileLock>> LockCache(const Context& ctx, Worker& worker,
                                                  std::string_view cache) {
  const std::string name = fs::DiskName(std::string(cache) + std::string(kRerereLockSuffix));
  for (;;) {
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> held,
                          worker.Disk->TryLockFileNoLinks(name, 0600), "");
    if (held != nullptr) return held;
    VORN_TRY(worker.Clock->SleepFor(ctx, kLockRetry), "");
  }
}

std::string CheckoutCache(const Git& git) { return Joined(git.Dir, kCheckoutRerereDir); }

}  // namespace

Status copyRegularTree(fs::FileSystem& disk, std::string_view source, std::string_view target) {
  const Expected<fs::FileInfo> top = fs::LstatAt(disk, source);
  if (!top) {
    if (top.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(top.error());
  }
  if (top->type != fs::FileType::kDirectory) {
    return Fail(fmt::format("{} is not a directory", source));
  }
  // Confined to the source: nothing below it is reached through a link.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> from, fs::OpenDirAt(disk, source),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> conflicts, from->ReadDir("."), "");
  for (const fs::DirEntry& conflict : conflicts) {
    if (conflict.type != fs::FileType::kDirectory || conflict.name.starts_with('.')) continue;
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> files, from->ReadDir(conflict.name),
                          "");
    for (const fs::DirEntry& file : files) {
      if (file.type != fs::FileType::kRegular) continue;
      const std::string name = Joined(conflict.name, file.name);
      const Expected<fs::FileInfo> info = from->Lstat(name);
      if (!info || info->type != fs::FileType::kRegular || info->size_bytes > kMaxRerereFileBytes) {
        continue;
      }
      VORN_ASSIGN_OR_RETURN(const std::string data,
                            from->ReadFileNoLinks(name, kMaxRerereFileBytes), "");
      const std::string dir = Joined(target, conflict.name);
      VORN_TRY(disk.MakeDirsNoLinks(fs::DiskName(dir), 0700), "");
      // WriteFileNoLinks writes a temporary file beside the target and renames it, so a reader
      // of the same cache never sees half a file.
      VORN_TRY(disk.WriteFileNoLinks(fs::DiskName(Joined(dir, file.name)), data, 0600), "");
    }
  }
  return Ok();
}

Expected<std::string> execution::rerereCache(const WorkerRepository& repository) const {
  const crypto::Sha256Digest digest =
      crypto::Sha256(repository.Origin + "/" + repository.Repository);
  const std::string key = gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size() / 2));
  return secureDirectory(*worker->Disk, worker->Root,
                         {std::string_view(worker->Client->WorkerID), kRerereDirName,
                          std::string_view(key)});
}

Status execution::restoreRerere(const Context& ctx, const Git& git,
                                const WorkerRepository& repository) {
  VORN_ASSIGN_OR_RETURN(const std::string cache, rerereCache(repository), "");
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileLock> lock,
                        LockCache(ctx, *worker, cache), "");
  return copyRegularTree(*worker->Disk, cache, CheckoutCache(git));
}

void execution::saveRerere(const Context& ctx, const Git& git,
                           const WorkerRepository& repository) {
  const auto saved = [&]() -> Status {
    VORN_ASSIGN_OR_RETURN(const std::string cache, rerereCache(repository), "");
    VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileLock> lock,
                          LockCache(ctx, *worker, cache), "");
    return copyRegularTree(*worker->Disk, CheckoutCache(git), cache);
  }();
  if (!saved) {
    logf("Could not keep the resolution of {} for later tasks: {}\n", repository.Alias,
         saved.error().message());
  }
}

}  // namespace vorn::aiworker
