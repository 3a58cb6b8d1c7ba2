#pragma once
// The modification-time record: a table from path to the time a file had, as the generated-
// file writer keeps it in .vorn/modtimes.json and the asset builder and the file-change
// recipe command keep their own state files. The file is one JSON object whose members are
// the paths, in byte order, indented by two spaces, each valued with an RFC 3339 time (Go's
// time.RFC3339Nano: up to nine fraction digits, "Z" or the offset the time was written in).

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/rfc3339.h"

namespace vorn::gencommon {

/// The largest record file read, in bytes; a larger one fails as the file system words it
/// ("read NAME: file too large (over 67108864 bytes)").
inline constexpr std::size_t kMaxModTimesBytes = 64 * 1024 * 1024;

/// Recorded path to modification time. Iterated in byte order of the paths.
using FileModMap = std::map<std::string, gosem::Time, std::less<>>;

/// The record's text: "{}\n" when empty, else one member per line as described above, with
/// "<", ">" and "&" in names written as \u003c, \u003e and \u0026.
std::string EncodeModTimes(const FileModMap& times);
/// The first JSON value of `text` read as a record (Go's json.Decoder into a map of
/// time.Time: a later duplicate name wins, null is the zero time). Fails with the JSON
/// reader's message ("unexpected end of JSON input at offset 1"), "json: cannot unmarshal
/// KIND into Go value of type gencommon.FileModMap" for a value that is not an object,
/// "json: cannot unmarshal KIND into Go value of type time.Time" for a member that is not a
/// string, or the RFC 3339 reader's message for a text that is not a time.
[[nodiscard]] Expected<FileModMap> DecodeModTimes(std::string_view text);

/// The record in the file at `path` (absolute, or relative to the process's working
/// directory), read through `disk` (a file system standing for "/"). A missing file is an
/// empty record; other read errors and DecodeModTimes's errors are returned unchanged. With
/// fs::Links::kNone (the tool's own state, below a project whose path has no link in it) a
/// link anywhere on the way is refused ("open PATH: too many levels of symbolic links").
[[nodiscard]] Expected<FileModMap> LoadModTimes(const fs::FileReader& disk, std::string_view path,
                                                fs::Links links = fs::Links::kFollow);

/// Writes the record to `path` through `disk`: the directory and its missing parents made
/// with 0755, the text written to a temporary file beside it, flushed to stable storage and
/// renamed into place, mode 0644, so the record is never seen half-written; a file that holds
/// exactly that text already is left untouched. Errors of the file system are returned
/// unchanged. With fs::Links::kNone nothing is made, read or written through a link.
[[nodiscard]] Status SaveModTimes(fs::FileSystem& disk, std::string_view path,
                                  const FileModMap& times, fs::Links links = fs::Links::kFollow);

/// The modification time of the file at `path` (a final link followed), in UTC, or the
/// lookup's error ("stat path: no such file or directory").
[[nodiscard]] Expected<gosem::Time> GetFileModTime(const fs::FileReader& disk,
                                                   std::string_view path);

/// A file time as a record time: the same instant, in UTC.
gosem::Time TimeOfFile(const fs::FileInfo& info);

}  // namespace vorn::gencommon
