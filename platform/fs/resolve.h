#pragma once
// Resolution of absolute paths through a file system that stands for the whole disk (the one
// main builds with ConfinedFileSystem::Open("/"), or a FakeFileSystem whose top is "/"):
// symbolic links are evaluated, names that do not exist yet are kept as written, and a result
// outside a given root is refused with an error wrapping confined::ErrPathOutside(). These are
// the checks made before a directory opened through the same file system confines the actual
// opening a second time. Messages name the paths as the caller gave them, absolute.

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::fs {

/// The path made absolute against the process's working directory and cleaned. Fails only
/// when the working directory cannot be read ("getwd: ...").
[[nodiscard]] Expected<std::string> Abs(std::string_view path);

/// The name under which a file system standing for "/" finds the absolute `path`: the
/// cleaned path without its leading slash, "." for "/" itself.
std::string DiskName(std::string_view absolute);

/// The file at `path` (absolute, or relative to the process's working directory) read through
/// `disk` as FileReader::ReadFile reads it, with its errors naming `path` as given ("open
/// path: no such file or directory", "read path: not a regular file").
[[nodiscard]] Expected<std::string> ReadFileAt(
    const FileReader& disk, std::string_view path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
/// FileReader::ReadFileNoLinks of `path` in the same way: no symbolic link followed on the
/// way from "/", its own name included ("open path: too many levels of symbolic links").
[[nodiscard]] Expected<std::string> ReadFileNoLinksAt(
    const FileReader& disk, std::string_view path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
/// FileReader::OpenFile of `path` in the same way ("open path: no such file or directory",
/// "read path: not a regular file").
[[nodiscard]] Expected<std::unique_ptr<ReadableFile>> OpenFileAt(const FileReader& disk,
                                                                 std::string_view path);
/// FileReader::Stat of `path` in the same way ("stat path: ...").
[[nodiscard]] Expected<FileInfo> StatAt(const FileReader& disk, std::string_view path);
/// FileReader::Lstat of `path` in the same way ("lstat path: ...").
[[nodiscard]] Expected<FileInfo> LstatAt(const FileReader& disk, std::string_view path);
/// FileReader::ReadDir of `path` in the same way ("open path: ...").
[[nodiscard]] Expected<std::vector<DirEntry>> ReadDirAt(const FileReader& disk,
                                                        std::string_view path);
/// FileSystem::OpenDir of `path` in the same way ("open path: ..."); the view's path() is the
/// absolute path.
[[nodiscard]] Expected<std::unique_ptr<FileSystem>> OpenDirAt(FileSystem& disk,
                                                              std::string_view path);

/// The absolute path (made so by Abs) with every symbolic link of it evaluated, as
/// realpath(3) does. Fails with the system's error ("lstat path: ..."); a missing element is
/// kNotFound.
[[nodiscard]] Expected<std::string> EvalSymlinks(const FileReader& disk, std::string_view path);

/// Which lookup failures count as "this element does not exist yet".
enum class Missing {
  /// ENOENT only: an element below a file ("not a directory") is an error.
  kNoEntry,
  /// Any kNotFound failure, "not a directory" included.
  kNotFound,
};

/// Whether the lookup error means that the element does not exist yet.
[[nodiscard]] bool IsMissing(const Error& error, Missing missing);

/// EvalSymlinks of the longest existing ancestor of the absolute path, with the elements
/// below it that do not exist yet appended as written. Failures other than a missing element
/// are returned unchanged; when not even the top exists, that not-found error is returned.
[[nodiscard]] Expected<std::string> ResolveExistingPrefix(const FileReader& disk,
                                                          std::string_view path,
                                                          Missing missing = Missing::kNoEntry);

/// Confine (confine.h) with the default rules against the root resolved by
/// ConfinedRoot::Resolve: the absolute, link-resolved form of `path` (relative paths are taken
/// relative to `root`) when it lies at or below the link-resolved root. Errors: the working
/// directory's error when `root` is relative and it cannot be read; "resolve root: <cause>"
/// when the root's links cannot be evaluated; ResolveExistingPrefix's errors unchanged; and,
/// for a result outside the root, "<quoted cleaned path>: path is outside the allowed
/// directory", which wraps confined::ErrPathOutside().
[[nodiscard]] Expected<std::string> ResolveWithinRoot(const FileReader& disk,
                                                      std::string_view root,
                                                      std::string_view path);

}  // namespace vorn::fs
