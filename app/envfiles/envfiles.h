#pragma once
// The project's environment files: their kinds and names (env/dev.env or .env, and so on),
// loading them into the process environment, and reading them without touching it.
//
// Files are reached through `disk`, a file system standing for the whole disk ("/", as the
// program opens it with fs::ConfinedFileSystem::Open("/")); `directory` is absolute or
// relative to the process's working directory, and messages name files below it as given.

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::envfiles {

/// The kinds of environment file. With an env directory in the project a kind's file is
/// env/<name>.env, otherwise the dot-file .<name>.env (.env for Dev).
enum class Kind { Dev = 0, Private = 1, Deploy = 2, DeployLocal = 3 };

/// True when `directory` holds an entry env that is a directory (a link to one counts); any
/// failure to examine it counts as false.
bool UsesDir(const fs::FileReader& disk, std::string_view directory);

/// The kind's file relative to `directory`: "env/dev.env", "env/private.env",
/// "env/deploy.env", "env/deploy.local.env" when UsesDir holds, else ".env", ".private.env",
/// ".deploy.env", ".deploy.local.env". Decided afresh at every call.
std::string Path(const fs::FileReader& disk, std::string_view directory, Kind kind);

/// Loads the files of `kinds`, in order, into the process environment. A variable already
/// set in the process is never replaced, so the process wins over every file and an earlier
/// file over a later one. A missing file is skipped; any other failure (a file that cannot be
/// read or is not a regular file, a malformed file, whose error names the file and line) is
/// returned at once and the remaining kinds are not loaded. Symbolic links are followed. Size
/// and expansion are bounded as the dotenv reader bounds them (dotenv::kMaxFileBytes, checked
/// before a file is read whole, and the expansion bounds), each one more such failure.
/// Changes the process environment: call it only while no other thread runs.
[[nodiscard]] Status Load(const fs::FileReader& disk, const std::string& directory,
                          std::span<const Kind> kinds);
[[nodiscard]] inline Status Load(const fs::FileReader& disk, const std::string& directory,
                                 std::initializer_list<Kind> kinds) {
  return Load(disk, directory, std::span<const Kind>(kinds.begin(), kinds.size()));
}

/// Loads the one dotenv file at `path` as Load loads each file, except that a missing file
/// is an error too (the read's, unchanged).
[[nodiscard]] Status LoadFile(const fs::FileReader& disk, const std::string& path);

/// The variables of the files of `kinds`, read in order through a handle on `directory` that
/// refuses every name leaving it (".." and symbolic links that point outside included). A
/// name keeps the value of the first file that sets it. A missing file is skipped; the error
/// of opening the directory, of any other read failure or of a malformed file (the bounds of
/// Load included) is returned at once. The process environment is neither read nor changed.
[[nodiscard]] Expected<std::map<std::string, std::string>> Read(fs::FileSystem& disk,
                                                                const std::string& directory,
                                                                std::span<const Kind> kinds);
[[nodiscard]] inline Expected<std::map<std::string, std::string>> Read(
    fs::FileSystem& disk, const std::string& directory, std::initializer_list<Kind> kinds) {
  return Read(disk, directory, std::span<const Kind>(kinds.begin(), kinds.size()));
}

}  // namespace vorn::envfiles
