#pragma once
// ReadOpenFile: the one whole-file read of an opened descriptor, bounded in size.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::confined {

/// The whole text of the opened file `fd` (not taken over), `name` being the file as messages
/// show it. A regular file larger than `max_bytes` is refused from its size before anything
/// is read, and the reading stops with the same error as soon as more than `max_bytes` arrive
/// (a file that grows, or reports no size as /proc files do): "read name: file too large
/// (over N bytes)", kResourceExhausted. A FIFO, device or socket fails with "read name: not a
/// regular file" (kFailedPrecondition) without reading; a directory with the system's "read
/// name: is a directory"; a failed fstat with "stat name: <reason>".
[[nodiscard]] Expected<std::string> ReadOpenFile(int fd, std::string_view name,
                                                 std::size_t max_bytes);

/// "<op> name: file too large (over N bytes)", kResourceExhausted: the refusal of ReadOpenFile,
/// shared by writers that hold the same bound.
Error FileTooLarge(std::string_view op, std::string_view name, std::size_t max_bytes);

}  // namespace vorn::confined
