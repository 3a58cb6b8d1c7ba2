#pragma once
// Image builds: the build context, buffered in a private temporary file before it is examined
// and forwarded to the Engine.

#include <cstdint>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/temp_file.h"

namespace vorn::dockerfilter {

/// The largest build context the filter accepts.
inline constexpr std::int64_t kMaxBuildContextBytes = 8589934592;

/// A buffered build context: the private file, positioned at its start, and its size.
/// The file is closed and removed when the value goes.
struct bufferedContext {
  fs::TempFile file;
  std::int64_t size = 0;
};

/// Copies `body` into a fresh private "vorn-build-*.tar" in the directory `dir` of `disk`
/// (a name on it), reading at most one byte more than `limit`; more than `limit` bytes is a
/// refusal "build context is larger than LIMIT bytes". A read or write failure is returned
/// unchanged; on every failure the file is gone before this returns.
[[nodiscard]] Expected<bufferedContext> bufferContextWithin(fs::FileSystem& disk,
                                                            std::string_view dir,
                                                            ByteReader& body, std::int64_t limit);

}  // namespace vorn::dockerfilter
