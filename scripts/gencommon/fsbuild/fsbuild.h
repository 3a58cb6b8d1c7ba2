#pragma once
// The embedded asset package builder: turns a source directory of static files into a Go
// package in a target directory. Every file is copied next to a small Go source that embeds
// it and describes it (SHA-256 checksum, content type, modification time), and "main.go"
// maps every relative path to its description. With a state directory the build is
// incremental: only files whose time changed since the last build are rewritten, and the
// outputs of files that disappeared are removed; a target built by an older layout is
// rebuilt completely.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/gofmt/formatter.h"

namespace vorn::fsbuild {

/// The largest source file embedded, in bytes ("fsbuild: P: read P: file too large (over
/// 268435456 bytes)").
inline constexpr std::size_t kMaxAssetBytes = 256 * 1024 * 1024;

/// The marker the index carries; an index without it was written by an older layout.
inline constexpr std::string_view kLayoutMarker = "fsbuild: distinct path assets v2";

struct Options {
  /// The source directory (required).
  std::string From;
  /// The target directory, where the package is written (required).
  std::string To;
  /// The state directory; blank: no incremental state.
  std::string Cache;
  /// The skip lists of the directory scan.
  std::vector<std::string> IgnoreDirs;
  std::vector<std::string> IgnoreFiles;
  /// Print "\n [generated] P" and "\n [removed] P" per asset.
  bool Logs = false;
};

/// Builds the package. Paths are absolute or relative to the process's working directory and
/// reached through `disk` (standing for "/"); reads of the source go through a handle
/// confined to it and writes in the target through one confined to the target. Go sources
/// are formatted by `formatter`; log lines go to `log`. Errors: "fsbuild: From is required",
/// "fsbuild: To is required", "fsbuild: P: %w" for the first asset that fails (assets before
/// it stay written, the index and state are not), "fsbuild: index: %w", and the errors of
/// making directories, opening the handles, scanning ("filesonchange: ..."), loading the
/// state, writing "main.go" and saving the state unchanged.
[[nodiscard]] Status Run(const Context& ctx, fs::FileSystem& disk,
                         const gofmt::Formatter& formatter, const Options& options,
                         std::ostream& log);

/// The names derived from a file's relative path P (forward slashes).
struct AssetNames {
  /// "%s_asset_%x.go": the stem, then the first 8 bytes of SHA-256(P) in hex.
  std::string wrapper;
  /// The stem followed by ".go", written by an older layout.
  std::string legacy_wrapper;
  /// "%sAsset%x": the PascalCase name, then the same digits.
  std::string identifier;
  /// P, or P + ".asset" for a "go.mod" file.
  std::string stored;
};
AssetNames NamesOf(std::string_view path);

/// Whether the Go toolchain reads the stem's last "_" element (or last two) as a build
/// constraint: "test", a known operating system, a known architecture.
bool HasReservedFilenameSuffix(std::string_view stem);

/// The package name of a target: the InnerName of SafeName of its last element ("fs" for
/// an empty path, "." or "/").
std::string PackageName(std::string_view target);

}  // namespace vorn::fsbuild
