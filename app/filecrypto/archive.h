#pragma once
// Encrypted file archives: a selection of files packed as a gzip-compressed tar archive and
// encrypted into one VORNENC1 file, and such a file authenticated whole and then extracted
// into a destination directory. The plain archive lives only in a file with no name in the
// temporary directory (fs::CreateUnnamedFile), so that no end of the process, a kill
// included, leaves it behind; every file is read and written in pieces through the run's
// disk. The ".vorn-crypt-" files a killed run left beside an output or an extracted file are
// removed by the next run that writes there (fs::RemoveAbandonedTempFiles: untouched for 10
// minutes and unlocked).
//
// Messages (every "%q" as Go quotes, "%w" the cause kept in the chain):
//   "password must contain at least 12 bytes"       (kInvalidArgument)
//   "--files contains an empty path"                (kInvalidArgument)
//   "stat %s: %w"                                   an input that cannot be looked at
//   "%s is a symbolic link"                         a link met in a walked directory
//   "%s is not a regular file"                      a special file, or a link given directly
//   "%s contains no files to encrypt"               (kInvalidArgument)
//   "every input was excluded"                      (kInvalidArgument)
//   "output file cannot also be an input"           (kInvalidArgument)
//   "unsafe or duplicate archive path %q"           (kInvalidArgument)
//   "open compressed archive: %w"                   the plain content is no gzip stream
//   "read archive: %w"                              the tar structure does not read
//   "archive contains unsupported entry %q"         (kInvalidArgument)
//   "archive contains unsafe path %q"               (kPermissionDenied)
//   "refusing to overwrite %s (use --force)"        (kAlreadyExists)
// and those of the stream format (stream.h), the disk, gzip and tar unchanged.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"

namespace vorn::filecrypto {

/// The paths selected from `entries` (each trimmed; joined to `root` when `root`, an absolute
/// path, is not empty): files as they are named, directories walked depth-first in lexical
/// order (a link inside refused even when an exclusion matches it, excluded directories
/// skipped whole, special files refused), paths of walked files relative to the root when
/// the entry was. A path is excluded when a glob of `excludes` (Go's path.Match; a malformed
/// one never matches) matches the whole cleaned path or its last element.
[[nodiscard]] Expected<std::vector<std::string>> expandInputs(
    const outside::Outside& world, std::string_view root, std::span<const std::string> entries,
    std::span<const std::string> excludes);

/// Writes the gzip-compressed tar archive of `selected` (expandInputs' paths) to `sink`, one
/// regular-file member each, in order, named by the member-name rules; `output` is the
/// absolute output path no input may be.
[[nodiscard]] Status makeArchive(const Context& ctx, const outside::Outside& world,
                                 std::string_view root, std::span<const std::string> selected,
                                 std::string_view output, ByteWriter& sink);

/// Encrypts the selection into the VORNENC1 file `output` (joined to `root`; missing
/// directories made 0700): written as ".vorn-crypt-*" beside it, locked while it is written,
/// and renamed over it, so the output path holds the complete file on success and is left as
/// it was on any failure.
/// `password` is only read.
[[nodiscard]] Status EncryptInContext(const Context& ctx, const outside::Outside& world,
                                      std::string_view root, std::span<const std::string> entries,
                                      std::string_view output,
                                      std::span<const std::string> excludes,
                                      std::string_view password);

/// EncryptInContext with a context never cancelled, no root and no exclusions.
[[nodiscard]] Status Encrypt(const outside::Outside& world, std::span<const std::string> entries,
                             std::string_view output, std::string_view password);

/// Decrypts the VORNENC1 file `archive` into a file with no name in the temporary directory and,
/// once its tag verified, extracts it into the existing directory `destination` (nothing is
/// extracted from a file that does not authenticate). Without `force` a member whose name
/// exists fails; with it the member replaces what is there.
[[nodiscard]] Status DecryptContext(const Context& ctx, const outside::Outside& world,
                                    std::string_view archive, std::string_view destination,
                                    std::string_view password, bool force);

/// Extracts the gzip-compressed tar archive `plain` (a caller that must be able to stop it
/// hands in a contextReader) into `destination` (absolute, or relative
/// to the working directory) through a view of the disk confined to it: regular files only,
/// each written as ".vorn-crypt-" and 16 hex digits in its directory and renamed (force) or
/// linked (no force) to its name, the members that follow one another in a directory through
/// one view of that directory; the rest of the compressed stream is read to its end.
/// Extraction stops at the first failing member, which leaves no file behind.
[[nodiscard]] Status extractReader(const outside::Outside& world, ByteReader& plain,
                                   std::string_view destination, bool force);

/// Writes `size` bytes of `content` as `name` of `dir` (names relative to it) with `mode`:
/// a ".vorn-crypt-" temporary file made exclusively in the name's directory, synced, closed
/// and renamed over the name (`force`) or linked to it (which fails when the name appeared
/// meanwhile); the temporary name is removed in every case. Fewer bytes than `size` fail
/// with ErrUnexpectedEof().
[[nodiscard]] Status rootWriteReader(fs::FileSystem& dir, std::string_view name,
                                     ByteReader& content, std::int64_t size, mode_t mode,
                                     bool force);

}  // namespace vorn::filecrypto
