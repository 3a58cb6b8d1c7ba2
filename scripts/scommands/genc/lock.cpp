#include "scripts/scommands/genc/lock.h"

#include <utility>

#include "platform/fs/resolve.h"

namespace vorn::genc {

Expected<GenerationLock> LockGeneration([[maybe_unused]] fs::FileSystem& disk,
                                        [[maybe_unused]] std::string_view root) {
#if defined(__linux__) || defined(__APPLE__)
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileSystem> dir, fs::OpenDirAt(disk, root), "");
  // The tool's own state: neither .vorn nor the lock file may lead elsewhere through a link.
  VORN_TRY(dir->MakeDirsNoLinks(".vorn", 0755), "");
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::FileLock> lock,
                        dir->TryLockFileNoLinks(kGenLockFile, 0644), "");
  if (lock == nullptr) {
    return Fail("gen is already running in this project (.vorn/gen.lock is locked)",
                ErrorCode::kFailedPrecondition);
  }
  return GenerationLock(std::move(dir), std::move(lock));
#else
  return Fail("generation currently requires macOS or Linux", ErrorCode::kUnimplemented);
#endif
}

}  // namespace vorn::genc
