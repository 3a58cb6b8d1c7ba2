#pragma once
// Golden files: ExpectGolden compares a test's output with a reviewed file under the package's
// testdata/ and names the first line that differs. With VORN_UPDATE_GOLDEN=1 in the
// environment the file is rewritten first; review its diff before committing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/process_env.h"
#include "testing/files.h"

namespace vorn::testing {

namespace golden_detail {
// The line of `text` that holds byte `at`, without its line end.
inline std::string_view LineAt(std::string_view text, size_t at) {
  if (at >= text.size()) return "(end of file)";
  const size_t begin = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  return text.substr(begin, text.find('\n', begin) - begin);
}
}  // namespace golden_detail

/// Compares `got` with the file `name` under `dir` (a package's testdata directory, such as
/// std::filesystem::path(VORN_SOURCE_DIR) / "testdata"); a difference is a test failure that
/// names the file, the line and both texts of that line.
inline void ExpectGolden(const std::filesystem::path& dir, std::string_view name,
                         const std::string& got) {
  const std::filesystem::path path = dir / name;
  if (LookupProcessEnv("VORN_UPDATE_GOLDEN")) WriteFile(path, got);
  const std::string want = ReadFile(path);
  if (got == want) return;
  const size_t at =
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  ADD_FAILURE() << path.string() << ":" << std::count(got.begin(), got.begin() + at, '\n') + 1
                << ": got \"" << golden_detail::LineAt(got, at) << "\", want \""
                << golden_detail::LineAt(want, at) << "\" (VORN_UPDATE_GOLDEN=1 rewrites the file)";
}

}  // namespace vorn::testing
