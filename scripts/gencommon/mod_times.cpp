/*
 * Turns modification-time records into JSON text and back, and moves them to and from disk.
 * Loading reads the file and hands the result to the decoder; saving encodes first and compares
 * with the text on disk before writing. The choice between following and refusing links is made
 * once per call and selects the matching file system function at each step.
 */
#include "scripts/gencommon/mod_times.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/json/record.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::gencommon {
namespace {

// Go's zero time.Time, 0001-01-01T00:00:00Z, which a JSON null leaves in a map value.
constexpr int64_t kZeroTimeUnixSeconds = -62135596800;

// Only a missing file becomes an empty record. Other errors are passed on, so an unreadable record
// is not mistaken for one with no entries.
Expected<FileModMap> DecodeRead(const Expected<std::string>& text) {
  if (!text) {
    if (text.error().code() == ErrorCode::kNotFound) return FileModMap{};
    return Fail(text.error());
  }
  return DecodeModTimes(*text);
}

// The directory and its missing parents made with 0755, then the text written atomically
// unless the old text is exactly it already; with `no_links` nothing is made, read or written
// through a link.
Status WriteRecord(fs::FileSystem& dir, std::string_view name, const FileModMap& times,
                   bool no_links) {
  const std::string parent = gosem::Dir(name);
  VORN_TRY(no_links ? dir.MakeDirsNoLinks(parent, 0755) : dir.MakeDirs(parent, 0755), "");
  const std::string text = EncodeModTimes(times);
  // A record that already holds exactly this text is left alone, as every unchanged file is.
  const Expected<std::string> old = no_links ? dir.ReadFileNoLinks(name, kMaxModTimesBytes)
                                             : dir.ReadFile(name, kMaxModTimesBytes);
  // A failed read of the old text is not an error here: the file may be missing, too large or a
  // refused link, and the write then goes ahead and reports any lasting trouble itself.
  if (old && *old == text) return Ok();
  const fs::WriteOptions options{.sync = true};
  return no_links ? dir.WriteFileNoLinks(name, text, 0644, options)
                  : dir.WriteFile(name, text, 0644, options);
}

}  // namespace

// The map iterates in key order, so equal records give identical text; the unchanged check in
// WriteRecord depends on that.
std::string EncodeModTimes(const FileModMap& times) {
  json::Value object = json::Object{};
  for (const auto& [path, time] : times) object.Add(path, json::Value(gosem::FormatRfc3339(time)));
  return json::Write(object, json::WriteOptions{.layout = json::Layout::kIndented,
                                                .indent = "  ",
                                                .final_newline = true});
}

Expected<FileModMap> DecodeModTimes(std::string_view text) {
  // Parsing stops after the first value, so text behind it is ignored.
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix parsed, json::ParseFirst(text), "");
  const json::Object* object = parsed.value.IfObject();
  if (object == nullptr) {
    if (parsed.value.is_null()) return FileModMap{};
    return Fail(json::CannotUnmarshal(json::KindName(parsed.value.kind()), "gencommon.FileModMap"));
  }
  FileModMap times;
  for (const json::Member& member : *object) {
    if (member.value.is_null()) {
      // Assigning through operator[] lets a later duplicate name replace the earlier one, here and
      // for parsed times below.
      times[member.key] = gosem::Time{.unix_seconds = kZeroTimeUnixSeconds};
      continue;
    }
    const std::optional<std::string_view> written = member.value.IfString();
    if (!written) {
      return Fail(json::CannotUnmarshal(json::KindName(member.value.kind()), "time.Time"));
    }
    VORN_ASSIGN_OR_RETURN(times[member.key], gosem::ParseRfc3339(*written), "");
  }
  return times;
}

Expected<FileModMap> LoadModTimes(const fs::FileReader& disk, std::string_view path,
                                  fs::Links links) {
  return DecodeRead(links == fs::Links::kNone
                        ? fs::ReadFileNoLinksAt(disk, path, kMaxModTimesBytes)
                        : fs::ReadFileAt(disk, path, kMaxModTimesBytes));
}

Status SaveModTimes(fs::FileSystem& disk, std::string_view path, const FileModMap& times,
                    fs::Links links) {
  const bool no_links = links == fs::Links::kNone;
  // The disk stands for "/", so a relative path is resolved against the working directory before
  // it becomes a name on that disk.
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(path), "");
  return WriteRecord(disk, fs::DiskName(absolute), times, no_links);
}

Expected<gosem::Time> GetFileModTime(const fs::FileReader& disk, std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::StatAt(disk, path), "");
  return TimeOfFile(info);
}

gosem::Time TimeOfFile(const fs::FileInfo& info) {
  using std::chrono::duration_cast;
  const auto since_epoch = duration_cast<std::chrono::nanoseconds>(info.modified.time_since_epoch());
  auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = since_epoch - seconds;
  // duration_cast rounds toward zero, so a time before the epoch leaves a negative remainder.
  // Borrowing one second brings nanos into 0 to 999999999: -0.25 s splits into 0 s and -250000000
  // ns, and becomes -1 s and 750000000 ns.
  if (nanos.count() < 0) {
    seconds -= std::chrono::seconds(1);
    nanos += std::chrono::seconds(1);
  }
  return gosem::Time{.unix_seconds = seconds.count(),
                     .nanos = static_cast<int32_t>(nanos.count())};
}

}  // namespace vorn::gencommon
