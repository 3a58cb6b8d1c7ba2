#include "scripts/scommon/file_exists.h"

namespace vorn::scommon {

bool FileExists(const fs::FileReader& files, std::string_view path) {
  const Expected<fs::FileInfo> info = files.Stat(path);
  return info.has_value() && info->type != fs::FileType::kDirectory;
}

}  // namespace vorn::scommon
