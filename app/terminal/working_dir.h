#pragma once
// Paths handed to commands: resolved against the command's working directory (which a
// context may override), with module aliases ("@/…", "@name/…"), and confined to that
// directory after symbolic links are resolved. Files are reached through the file system the
// context carries (WithFileSystem), which stands for the whole disk: links are resolved
// through it, and reading and writing go through the working directory opened from it, so
// the same confinement holds again while the file is opened.

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/confined/errors.h"
#include "platform/confined/errors.h"
#include "platform/fs/file_system.h"

namespace vorn::terminal {

/// "path is outside the allowed directory"; errors that wrap it are found with Error::Is.
using confined::ErrPathOutside;

/// A context whose commands reach files through `disk`, a file system standing for the whole
/// disk ("/"): the program opens it with fs::ConfinedFileSystem::Open("/"), tests hand in the
/// same or an fs::FakeFileSystem whose path is "/". `disk` must outlive every use of the
/// context.
Context WithFileSystem(const Context& ctx, fs::FileSystem& disk);
/// The context's file system, or "no file system in the context" (kFailedPrecondition).
[[nodiscard]] Expected<fs::FileSystem*> FileSystemOf(const Context& ctx);

/// A context whose commands take `directory` as their working directory.
Context WithWorkingDirectory(const Context& ctx, std::string directory);
/// The context's override, or the process's current working directory.
[[nodiscard]] Expected<std::string> WorkingDirectory(const Context& ctx);

/// "@/rest" is the cleaned rest ("." when empty); "@name[/rest]" is .vorn/modules/name[/rest]
/// cleaned; any other "@…" fails with "invalid module reference %q"; other paths are unchanged.
[[nodiscard]] Expected<std::string> ExpandModuleAlias(std::string_view path);

/// "path %q must be within the current working directory" (kPermissionDenied) wrapping
/// `cause`: the refusal of a path, as the user names it (module aliases expanded), that leads
/// out of the working directory, whether its resolution or its opening found that out.
Error MustBeWithin(std::string_view path, const Error& cause);

/// The absolute, link-resolved path inside the working directory, or "path %q must be within
/// the current working directory" / "resolve path %q: %w".
[[nodiscard]] Expected<std::string> ResolvePath(const Context& ctx, std::string_view path);
/// As ResolvePath, with a relative path taken relative to `base`.
[[nodiscard]] Expected<std::string> ResolvePathWithin(const Context& ctx, std::string_view path,
                                                      std::string_view base);

/// The resolved working directory, opened from the context's file system, and `path`
/// relative to it.
struct WorkingDir {
  std::unique_ptr<fs::FileSystem> dir;
  std::string rel;
};
[[nodiscard]] Expected<WorkingDir> OpenWorkingDir(const Context& ctx, std::string_view path);


/// The file's bytes, read through the working directory; more than `max_bytes` fails as
/// fs::FileReader::ReadFile says.
[[nodiscard]] Expected<std::string> ReadFileWithin(
    const Context& ctx, std::string_view path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
/// Whether a file or directory exists at the path (a final link followed), asked through the
/// working directory's handle, so that nothing outside is ever looked at: false when nothing
/// is there; ResolvePath's errors unchanged; a name that leads outside only when it is opened
/// (a directory swapped for a link since it was resolved) fails as ResolvePath does ("path %q
/// must be within the current working directory"); other failures are "stat <resolved path>:
/// <the system's error>".
[[nodiscard]] Expected<bool> ExistsWithin(const Context& ctx, std::string_view path);
/// Replaces the file atomically through the working directory's handle (parents made with
/// 0755, a temporary ".vorn-write-…" file in the target's directory, the exact `mode`).
/// Writing the working directory itself fails with "path %q is the working directory".
[[nodiscard]] Status WriteFileWithin(const Context& ctx, std::string_view path,
                                     std::string_view data, mode_t mode);
/// WriteFileWithin of the content `content` gives piece by piece, written as it comes
/// (fs::FileSystem::WriteFileFrom); its failure leaves the file as it was.
[[nodiscard]] Status WriteFileWithinFrom(const Context& ctx, std::string_view path,
                                         const confined::ContentSource& content, mode_t mode);

/// The module checkout directory (below .vorn/modules) that holds `path`, or "".
std::string DetectModuleRoot(std::string_view path);

}  // namespace vorn::terminal
