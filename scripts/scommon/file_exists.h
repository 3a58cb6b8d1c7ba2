#pragma once
// The file test of generator code: is there a file (not a directory) at a path?

#include <string_view>

#include "platform/fs/file_system.h"

namespace vorn::scommon {

/// True when `path` (relative to `files`, a final symbolic link followed) names an existing
/// entry that is not a directory. A missing path, a directory, a link to nothing and a path
/// whose status cannot be read (no permission, outside `files`) are false.
bool FileExists(const fs::FileReader& files, std::string_view path);

}  // namespace vorn::scommon
