#pragma once
// Template source directories: a manifest (vorn-template.json) beside a `files` tree of
// regular files. Creating one, reading and rewriting its manifest, and building the archive
// that validation checks and publishing uploads, so that what validates is what is sent.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/fs/temp_file.h"
#include "scripts/templateformat/templateformat.h"

namespace vorn::templates {

inline constexpr std::string_view kManifestFile = "vorn-template.json";

/// Makes a template source directory at `dir` (an absolute path; missing parents made) for
/// `name`: `files` (0755) and the starting manifest (format 1, version 0.1.0, min_cli 0.0.1,
/// private). Fails with "template name must be namespace/name (lowercase letters, digits,
/// hyphens)", or "manifest already exists" (a link counting by its target) with nothing
/// changed; a failure to look for the manifest other than its absence is returned.
[[nodiscard]] Status Create(fs::FileSystem& disk, std::string_view dir, std::string_view name);

/// A template source directory as Build reads it: every file of it is reached through
/// `reader`, under names that begin with `dir` (template:validate hands in the working
/// directory's handle and the directory's name inside it, so that no link leads a read out of
/// the project); `path` is the directory's absolute path, which messages and BuildHooks show.
/// `reader` (not owned) must outlive every use of the value.
struct Source {
  const fs::FileReader* reader = nullptr;
  std::string dir;
  std::string path;
};

/// The source at the absolute path `dir`, read through `disk`, a file system standing for
/// "/", which reaches every file.
Source SourceAt(const fs::FileReader& disk, std::string_view dir);

/// The manifest of `dir`, decoded and validated (templateformat::DecodeManifest); a missing
/// file gives the file system's not-found error.
[[nodiscard]] Expected<templateformat::Manifest> ReadManifest(const fs::FileSystem& disk,
                                                              std::string_view dir);
/// The manifest of `source`, as ReadManifest reads it. A manifest the reader refuses as
/// outside its root (a link out) fails with "path %q must be within the current working
/// directory" (kPermissionDenied), naming it as the reader does.
[[nodiscard]] Expected<templateformat::Manifest> ReadManifest(const Source& source);

/// Validates `manifest` and replaces the manifest of `dir` with it (0600, flushed, through a
/// ".manifest-" temporary renamed into place); on failure the old file stays.
[[nodiscard]] Status WriteManifest(fs::FileSystem& disk, std::string_view dir,
                                   const templateformat::Manifest& manifest);

/// A built archive. It owns its temporary file: Close (or the value's end) deletes it.
struct Package {
  templateformat::Manifest Manifest;
  /// The archive, open for reading and at its start.
  fs::TempFile File;
  /// SHA-256 of the archive, 64 lower-case hex digits.
  std::string SHA256;
  std::int64_t Size = 0;

  /// Closes and deletes the archive file.
  [[nodiscard]] Status Close();
};

/// Seams for tests of Build.
struct BuildHooks {
  /// Runs after an entry was listed and before it is opened, given its full path.
  std::function<void(const std::string& path)> before_open;
};

/// Builds the archive of `dir` in a "vorn-template-*.tar.gz" file (0600) of `temp_dir` (an
/// absolute path): the members are the regular files under `files`, depth first in byte
/// order, each with mode 0755 or 0644, the epoch as its time and no owner; the archive is
/// then walked as a downloaded one is (templateformat::WalkArchive with `limits`). Failures:
/// ReadManifest's; "files must be a real directory"; "unsupported template file: PATH";
/// "unsafe template path: NAME"; "template exceeds file/expanded size limit" (before anything
/// of the member is written); "template changed while packaging" (the opened file is not the
/// one listed); "compressed archive exceeds limit"; the walk's, the file system's, the
/// compressor's and the tar writer's errors. A failed build leaves no temporary file.
[[nodiscard]] Expected<Package> Build(fs::FileSystem& disk, std::string_view dir,
                                      const templateformat::Limits& limits,
                                      std::string_view temp_dir, const BuildHooks& hooks = {});
/// Build of `source`, the archive made through `disk` as above. Every file is read through
/// the source's reader: a manifest, directory or member that the reader refuses as outside
/// its root (a link put in place after the listing) fails with "path %q must be within the
/// current working directory" (kPermissionDenied), naming it as the reader does.
[[nodiscard]] Expected<Package> Build(const Source& source, fs::FileSystem& disk,
                                      const templateformat::Limits& limits,
                                      std::string_view temp_dir, const BuildHooks& hooks = {});

/// Passes bytes on to `w` while its allowance lasts: a chunk larger than what remains fails
/// with "compressed archive exceeds limit" and writes nothing; one that uses the allowance up
/// exactly is written.
class BoundedWriter final : public ByteWriter {
 public:
  BoundedWriter(ByteWriter& w, std::int64_t remaining) : w_(&w), remaining_(remaining) {}
  [[nodiscard]] Status Write(std::string_view chunk) override;

 private:
  ByteWriter* w_;
  std::int64_t remaining_;
};

}  // namespace vorn::templates
