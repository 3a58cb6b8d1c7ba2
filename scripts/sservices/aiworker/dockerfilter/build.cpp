#include "scripts/sservices/aiworker/dockerfilter/build.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "scripts/sservices/aiworker/dockerfilter/error.h"

namespace vorn::dockerfilter {

namespace {
constexpr std::size_t kCopyBytes = 32 * 1024;
}  // namespace

Expected<bufferedContext> bufferContextWithin(fs::FileSystem& disk, std::string_view dir,
                                              ByteReader& body, std::int64_t limit) {
  VORN_ASSIGN_OR_RETURN(fs::TempFile file,
                        fs::TempFile::Create(disk, dir, "vorn-build-", ".tar"), "");
  // Any return before the end drops `file`, which closes and removes it.
  std::int64_t size = 0;
  char buffer[kCopyBytes];
  while (size <= limit) {
    const std::int64_t wanted = std::min<std::int64_t>(kCopyBytes, limit + 1 - size);
    VORN_ASSIGN_OR_RETURN(const std::size_t n,
                          body.Read(std::span<char>(buffer, static_cast<std::size_t>(wanted))), "");
    if (n == 0) break;
    VORN_TRY(file.file().Write(std::string_view(buffer, n)), "");
    size += static_cast<std::int64_t>(n);
  }
  if (size > limit) {
    return Fail(Refusal(fmt::format("build context is larger than {} bytes", limit)));
  }
  VORN_TRY(file.file().Rewind(), "");
  return bufferedContext{.file = std::move(file), .size = size};
}

}  // namespace vorn::dockerfilter
