#pragma once
// Whole-file reads and writes for test set-up and checks: ReadFile(path), WriteFile(path, text),
// and what a check asks of a file or a directory: FileMode(path), NamesWithPrefix(dir, prefix).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn::testing {

/// The bytes of the file at `path`; "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

/// Writes `content` to `path` (replacing the file), making the missing parent directories.
inline void WriteFile(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

/// The permission bits of `path` itself (a link is not followed); a test failure and 0 when it
/// cannot be looked at.
inline mode_t FileMode(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "cannot look at " << path;
    return 0;
  }
  return info.st_mode & 07777;
}

/// The names in `dir` that begin with `prefix`, sorted; none when `dir` cannot be listed.
inline std::vector<std::string> NamesWithPrefix(const std::filesystem::path& dir,
                                                std::string_view prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(std::move(name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vorn::testing
