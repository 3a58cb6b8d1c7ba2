#include "scripts/gencommon/mod_times.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::gencommon {
namespace {

// Go's zero time.Time, 0001-01-01T00:00:00Z, which a JSON null leaves in a map value.
constexpr int64_t kZeroTimeUnixSeconds = -62135596800;

}  // namespace

std::string EncodeModTimes(const FileModMap& times) {
  json::Value object = json::Object{};
  for (const auto& [path, time] : times) object.Add(path, json::Value(gosem::FormatRfc3339(time)));
  return json::Write(object, json::WriteOptions{.layout = json::Layout::kIndented,
                                                .indent = "  ",
                                                .final_newline = true});
}

Expected<FileModMap> DecodeModTimes(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix parsed, json::ParseFirst(text), "");
  const json::Object* object = parsed.value.IfObject();
  if (object == nullptr) {
    if (parsed.value.is_null()) return FileModMap{};
    return FailInvalid("json: cannot unmarshal {} into Go value of type gencommon.FileModMap",
                       json::KindName(parsed.value.kind()));
  }
  FileModMap times;
  for (const json::Member& member : *object) {
    if (member.value.is_null()) {
      times[member.key] = gosem::Time{.unix_seconds = kZeroTimeUnixSeconds};
      continue;
    }
    const std::optional<std::string_view> written = member.value.IfString();
    if (!written) {
      return FailInvalid("json: cannot unmarshal {} into Go value of type time.Time",
                         json::KindName(member.value.kind()));
    }
    VORN_ASSIGN_OR_RETURN(times[member.key], gosem::ParseRfc3339(*written), "");
  }
  return times;
}

Expected<FileModMap> LoadModTimes(const fs::FileReader& disk, std::string_view path,
                                  fs::Links links) {
  Expected<std::string> text = links == fs::Links::kNone
                                   ? fs::ReadFileNoLinksAt(disk, path, kMaxModTimesBytes)
                                   : fs::ReadFileAt(disk, path, kMaxModTimesBytes);
  if (!text) {
    if (text.error().code() == ErrorCode::kNotFound) return FileModMap{};
    return Fail(text.error());
  }
  return DecodeModTimes(*text);
}

Status SaveModTimes(fs::FileSystem& disk, std::string_view path, const FileModMap& times,
                    fs::Links links) {
  const bool no_links = links == fs::Links::kNone;
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(path), "");
  const std::string dir = fs::DiskName(gosem::Dir(absolute));
  VORN_TRY(no_links ? disk.MakeDirsNoLinks(dir, 0755) : disk.MakeDirs(dir, 0755), "");
  const std::string name = fs::DiskName(absolute);
  const std::string text = EncodeModTimes(times);
  // A record that already holds exactly this text is left alone, as every unchanged file is.
  if (const Expected<std::string> old = no_links ? disk.ReadFileNoLinks(name, kMaxModTimesBytes)
                                                 : disk.ReadFile(name, kMaxModTimesBytes);
      old && *old == text) {
    return Ok();
  }
  const fs::WriteOptions options{.sync = true};
  return no_links ? disk.WriteFileNoLinks(name, text, 0644, options)
                  : disk.WriteFile(name, text, 0644, options);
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
  if (nanos.count() < 0) {
    seconds -= std::chrono::seconds(1);
    nanos += std::chrono::seconds(1);
  }
  return gosem::Time{.unix_seconds = seconds.count(),
                     .nanos = static_cast<int32_t>(nanos.count())};
}

}  // namespace vorn::gencommon
