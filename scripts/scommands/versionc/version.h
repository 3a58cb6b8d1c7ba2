#pragma once
// The tool's source version: the plain-text file "version" at the root of the tool's own
// source tree (appdef::ProjectRoot), from which a development build takes its version.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::crypto {
class RandomSource;
}

namespace vorn::versionc {

/// Whether `text` is a semantic version (Semantic Versioning 2.0.0).
bool Valid(std::string_view text);

/// The trimmed content of the version file below the source tree found from the working
/// directory. Errors: "locate vorn project: %w", "read version: %w", "version file contains
/// invalid semantic version %q".
[[nodiscard]] Expected<std::string> Read(const fs::FileSystem& disk);

/// Replaces the version file's content with `version` and a line feed: a temporary
/// ".version-" file in the source root (mode 0644, flushed) renamed over it. Errors: "invalid
/// semantic version %q" before anything is touched, "locate vorn project: %w", "create
/// temporary version file: %w", "write temporary version file: %w", "set version
/// permissions: %w", "close temporary version file: %w", "write version: %w". A failure
/// leaves the file as it was and no temporary behind.
[[nodiscard]] Status Write(fs::FileSystem& disk, crypto::RandomSource& random,
                           std::string_view version);

/// The version after `version` for `part` ("major", "minor" or "patch"), pre-release and
/// build metadata dropped. Errors: "invalid semantic version %q" (numbers beyond 64 bits
/// included), "unknown version component %q".
[[nodiscard]] Expected<std::string> Bump(std::string_view version, std::string_view part);

}  // namespace vorn::versionc
