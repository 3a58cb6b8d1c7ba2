#pragma once
// The recorded-resolution cache of integrations: what lies where, and the copy that carries
// Git's recorded resolutions between a checkout and the cache.

#include <cstdint>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::aiworker {

/// The directory below <Root>/<worker id> that holds one cache directory per forge repository.
inline constexpr std::string_view kRerereDirName = ".rerere";
/// Appended to a cache directory's path: the lock file beside it.
inline constexpr std::string_view kRerereLockSuffix = ".lock";
/// Where a checkout keeps its recorded resolutions, below its directory.
inline constexpr std::string_view kCheckoutRerereDir = ".git/rr-cache";
/// The largest recorded file that is copied.
inline constexpr std::int64_t kMaxRerereFileBytes = 4 << 20;

/// Copies the recorded files of the directory `source` into `target` (absolute paths through
/// `disk`, which stands for "/"): for each sub-directory of `source` whose name does not begin
/// with ".", each regular file in it of at most kMaxRerereFileBytes, reached without following
/// a symbolic link, is written to the same sub-directory of `target` (made with mode 0700) with
/// mode 0600 under a temporary name and renamed over a file of the same name. Links, nested
/// directories, special files, files too large or whose facts cannot be read are skipped. A
/// missing `source` copies nothing; a `source` that is no directory is an error. The first
/// read, directory or write failure ends the copy; the files copied until then stay.
[[nodiscard]] Status copyRegularTree(fs::FileSystem& disk, std::string_view source,
                                     std::string_view target);

}  // namespace vorn::aiworker
