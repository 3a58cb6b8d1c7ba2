/*
 * Locates the tool's own source tree by walking up the directories, and decides which version text
 * the tool reports. ProjectRoot and VersionFor share the walk in FindProjectRoot, one starting at
 * the working directory and the other at a given path. On the version path every failure ends in
 * "dev" instead of an error, whereas the root lookups pass theirs to the caller.
 */
#include "scripts/appdef/app_def.h"

#include <optional>

#include "platform/base/process_env.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"

namespace vorn::appdef {
namespace {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const fs::FileReader& disk, const std::string& path) {
  Expected<std::string> content = fs::ReadFileAt(disk, path);
  if (!content) return std::nullopt;
  return std::move(*content);
}

// True when the first line of `dir`/go.mod, trimmed, is "module " and the path.
bool NamesToolModule(const fs::FileReader& disk, const std::string& dir,
                     std::string_view module_path) {
  const auto content = ReadWholeFile(disk, gosem::Join({dir, "go.mod"}));
  if (!content) return false;
  // Without a newline find returns npos and substr then takes the whole file. The view points into
  // `content`, which must stay alive until the comparison is done.
  const std::string_view first_line = std::string_view(*content).substr(0, content->find('\n'));
  return gosem::TrimSpace(first_line) == "module " + std::string(module_path);
}

}  // namespace

Expected<std::string> FindProjectRoot(const fs::FileReader& disk, std::string_view start,
                                      std::string_view module_path) {
  std::string dir = gosem::Clean(start);
  for (;;) {
    if (NamesToolModule(disk, dir, module_path)) return dir;
    // The directory itself is tried before its inner one, at each level. From /work/nested/work
    // the order is that directory, its child/vorncli, /work/nested, then
    // /work/nested/child/vorncli.
    const std::string inner = gosem::Join({dir, "child", "vorncli"});
    if (NamesToolModule(disk, inner, module_path)) return inner;
    const std::string parent = gosem::Dir(dir);
    // The parent of "/" is "/" itself, which is what ends the loop.
    if (parent == dir) return Fail("file does not exist", ErrorCode::kNotFound);
    dir = parent;
  }
}

Expected<std::string> ProjectRoot(const fs::FileReader& disk) {
  VORN_ASSIGN_OR_RETURN(const std::string start, ProcessWorkingDirectory(), "");
  return FindProjectRoot(disk, start, kToolModulePath);
}

std::string VersionFor(const fs::FileReader& disk, std::string_view builtin,
                       std::string_view start) {
  if (!builtin.empty() && builtin != "dev") return std::string(builtin);
  if (const auto root = FindProjectRoot(disk, start, kToolModulePath)) {
    if (const auto content = ReadWholeFile(disk, gosem::Join({*root, "version"}))) {
      const std::string_view version = gosem::TrimSpace(*content);
      // A blank file counts as no version and falls through to "dev".
      if (!version.empty()) return std::string(version);
    }
  }
  return "dev";
}

std::string Version(const fs::FileReader& disk) {
  // VersionFor makes the same test, but making it here first means a fixed version needs neither
  // the working directory nor the disk.
  if (!kBuiltinVersion.empty() && kBuiltinVersion != "dev") return std::string(kBuiltinVersion);
  const auto start = ProcessWorkingDirectory();
  return start ? VersionFor(disk, kBuiltinVersion, *start) : std::string("dev");
}

core::AppDef ToolAppDef(const fs::FileReader& disk) {
  return core::AppDef{.Name = "vorn", .Version = Version(disk), .Terminal = {.EnvPrefix = "VORN"}};
}

}  // namespace vorn::appdef
