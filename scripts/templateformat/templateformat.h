#pragma once
// What a project template is, wherever it comes from: the manifest of one version, the rules
// for template names, versions and their order, the size limits with their environment
// overrides, the rule for safe member paths, and the walk that reads a template archive and
// refuses anything unsafe or oversized.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::templateformat {

/// One version of a template: vorn-template.json, and what the registry returns. Every key is
/// always written, in this order.
struct Manifest {
  std::int64_t Format = 0;
  std::string Name;
  std::string Version;
  std::string Description;
  std::string Changes;
  std::string MinCLI;
  std::string Visibility;

  /// Every rule holds (format 1, a valid name, valid versions, description at most 4000
  /// bytes, changes at most 8000, visibility "private" or "shared"), else "invalid template
  /// manifest".
  [[nodiscard]] Status Validate() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

/// The manifest as JSON indented by two spaces per level, with a final line feed.
std::string EncodeManifest(const Manifest& manifest);

/// At most 16384 bytes of one JSON object ("oversized template manifest" for more), keys
/// matched without regard to letter case, an unknown key or a value of the wrong type failing
/// with Go's texts, nothing but white space after it ("invalid manifest"); then Validate.
/// `manifest` holds the decoded values also when validation fails. The reader's and the JSON
/// reader's errors are returned unchanged.
[[nodiscard]] Status DecodeManifest(ByteReader& reader, Manifest& manifest);

/// Byte and file counts that bound a template.
struct Limits {
  std::int64_t ArchiveBytes = 52428800;      // the compressed archive
  std::int64_t ExpandedBytes = 209715200;    // the sum of the member sizes
  std::int64_t Files = 10000;                // the number of members
  std::int64_t AccountBytes = 1073741824;    // per account; carried, not enforced here
};

/// Looks up one environment variable: nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// The defaults, each replaced by its variable when that is set and not empty
/// (VORN_TEMPLATES_MAX_ARCHIVE_BYTES, VORN_TEMPLATES_MAX_EXPANDED_BYTES,
/// VORN_TEMPLATES_MAX_FILES, VORN_TEMPLATES_ACCOUNT_BYTES, checked in that order): a base-10
/// integer from 1 to 2^40, else "invalid NAME".
[[nodiscard]] Expected<Limits> ConfiguredLimits(const EnvLookup& lookup);

/// namespace/name, each part 1 to 63 of [a-z0-9-], not beginning with a hyphen.
bool ValidName(std::string_view name);
/// A semantic version of at most 128 bytes.
bool ValidVersion(std::string_view version);
/// Semantic-version precedence: -1, 0 or 1; texts that are not versions compare by bytes.
int Compare(std::string_view a, std::string_view b);

/// Whether a member path, exactly as stored, is acceptable: valid UTF-8 without control
/// characters or any of < > " | ? *; 1 to 1024 bytes without \ : NUL CR LF; already clean;
/// relative and not leaving its root; no empty or "." segment and none ending in a space or a
/// dot; no ".git" or ".vorn-template.json" segment in any letter case; no Windows device
/// name (CON, PRN, AUX, NUL, COM1-9, LPT1-9 before the first dot) in any letter case.
bool SafePath(std::string_view path);

/// Takes one accepted member: its header and a reader of its content. Its error ends the walk
/// and is returned unchanged.
using MemberVisitor =
    std::function<Status(const archive::TarHeader& header, ByteReader& content)>;

/// Reads a whole gzip-compressed tar archive (members of several concatenated gzip streams
/// read as one) from `reader` and checks every member: regular files only, safe names, the
/// limits, no two names that differ only in letter case or Unicode composition, no member
/// below another member ("conflicting archive paths"). At most ExpandedBytes + 2048 * Files +
/// 10240 decompressed bytes are read. Failures: "unsafe or oversized template archive",
/// "conflicting archive paths", "empty or oversized template archive" (no member, or the
/// stream over its budget); the decompressor's, the tar reader's and the visitor's errors
/// unchanged. With no visitor the content is read and dropped.
[[nodiscard]] Status WalkArchive(ByteReader& reader, const Limits& limits,
                                 const MemberVisitor& visitor = {});

}  // namespace vorn::templateformat
