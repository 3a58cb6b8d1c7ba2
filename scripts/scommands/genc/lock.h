#pragma once
// The generation lock: one `gen` at a time per project, through an exclusive lock on
// .vorn/gen.lock below the project root, taken without waiting.

#include <memory>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::genc {

/// The lock file below the project root.
inline constexpr std::string_view kGenLockFile = ".vorn/gen.lock";

/// A held generation lock, released when the object is destroyed (on every way out of a run).
class GenerationLock {
 public:
  GenerationLock(std::unique_ptr<fs::FileSystem> root, std::unique_ptr<fs::FileLock> lock)
      : root_(std::move(root)), lock_(std::move(lock)) {}
  GenerationLock(GenerationLock&&) = default;
  GenerationLock& operator=(GenerationLock&&) = default;

 private:
  std::unique_ptr<fs::FileSystem> root_;
  std::unique_ptr<fs::FileLock> lock_;
};

/// Takes the lock of the project at `root` (absolute, resolved) through `disk` (a file system
/// standing for "/"), creating .vorn and the lock file when missing. Errors: "gen is already
/// running in this project (.vorn/gen.lock is locked)" (kFailedPrecondition) while another
/// process or run holds it; "generation currently requires macOS or Linux" (kUnimplemented)
/// where the system has no such lock; opening the root, making .vorn or the lock file
/// unchanged: a symbolic link at .vorn or at the lock file is refused, never followed ("mkdir
/// .vorn: too many levels of symbolic links", "open .vorn/gen.lock: too many levels of
/// symbolic links").
[[nodiscard]] Expected<GenerationLock> LockGeneration(fs::FileSystem& disk, std::string_view root);

}  // namespace vorn::genc
