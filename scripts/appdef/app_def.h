#pragma once
// The tool's own identity and version, and the locator of the tool's own source tree in
// development builds. Files are read through `disk`, a file system standing for the whole
// disk ("/", as the program opens it), and paths are absolute.

#include <string>
#include <string_view>

#include "app/core/app_def.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::appdef {

/// The version text fixed at build time.
inline constexpr std::string_view kBuiltinVersion = "0.0.15";

/// The module path that the first line of the tool's own "go.mod" names ("module " and this
/// path); a setting of the build.
inline constexpr std::string_view kToolModulePath = "vorn.dev/vorncli";

/// The module path of the core library, whose Go packages (the directories below app/, such as
/// app/typecontract) generated applications import; a setting of the build. Code and tests
/// read it here and never spell its value.
inline constexpr std::string_view kCoreLibraryModulePath = "placeholder.invalid/core-library";

/// The tool's version text: VersionFor(kBuiltinVersion, the working directory).
std::string Version(const fs::FileReader& disk);

/// `builtin` when it is neither empty nor "dev"; otherwise the content of the file "version"
/// at the source tree found from `start` (FindProjectRoot), trimmed of white space, when it
/// can be read and is not empty; otherwise "dev". Never fails.
std::string VersionFor(const fs::FileReader& disk, std::string_view builtin,
                       std::string_view start);

/// The root of the tool's own source tree, found by walking up from the working directory.
/// Fails with the working directory's error, or with "file does not exist" (kNotFound) when
/// no directory up to the file-system root qualifies.
[[nodiscard]] Expected<std::string> ProjectRoot(const fs::FileReader& disk);

/// ProjectRoot starting at `start` and looking for `module_path`: the first directory, from
/// `start` upwards, whose "go.mod" has "module " and the path as its first line (trimmed), or
/// whose "child/vorncli/go.mod" does (that inner directory is then the root). A "go.mod" that
/// cannot be read is passed over.
[[nodiscard]] Expected<std::string> FindProjectRoot(const fs::FileReader& disk,
                                                    std::string_view start,
                                                    std::string_view module_path);

/// The tool's identity: name "vorn", the tool's version, environment prefix "VORN".
core::AppDef ToolAppDef(const fs::FileReader& disk);

}  // namespace vorn::appdef
