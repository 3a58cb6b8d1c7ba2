#include "app/envfiles/envfiles.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/errno_error.h"
#include "platform/base/process_env.h"
#include "platform/dotenv/dotenv.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"

namespace vorn::envfiles {
namespace {

std::string_view FileName(Kind kind, bool in_env_dir) {
  switch (kind) {
    case Kind::Dev:
      return in_env_dir ? "env/dev.env" : ".env";
    case Kind::Private:
      return in_env_dir ? "env/private.env" : ".private.env";
    case Kind::Deploy:
      return in_env_dir ? "env/deploy.env" : ".deploy.env";
    case Kind::DeployLocal:
      break;
  }
  return in_env_dir ? "env/deploy.local.env" : ".deploy.local.env";
}

bool IsMissing(const Error& error) {
  const auto* detail = error.As<ErrnoDetail>();
  return detail != nullptr && detail->errno_value == ENOENT;
}

// The whole content of a regular file, links followed; nullopt when it does not exist. A
// FIFO or device that stands where an env file belongs is refused without blocking, and a
// huge file from its size (fs::FileReader::ReadFile).
Expected<std::optional<std::string>> ReadRegularFile(const fs::FileReader& disk,
                                                     const std::string& path) {
  Expected<std::string> content = fs::ReadFileAt(disk, path, dotenv::kMaxFileBytes);
  if (!content) {
    if (IsMissing(content.error())) return std::optional<std::string>();
    return Fail(content.error());
  }
  return std::optional<std::string>(std::move(*content));
}

// Sets every entry whose variable is not set yet; the file was parsed whole before.
Status SetUnset(const std::vector<dotenv::Entry>& entries) {
  for (const dotenv::Entry& entry : entries) {
    VORN_TRY(SetProcessEnvIfUnset(entry.key, entry.value), "");
  }
  return Ok();
}

}  // namespace

bool UsesDir(const fs::FileReader& disk, std::string_view directory) {
  const Expected<fs::FileInfo> info = fs::StatAt(disk, gosem::Join({directory, "env"}));
  return info && info->type == fs::FileType::kDirectory;
}

std::string Path(const fs::FileReader& disk, std::string_view directory, Kind kind) {
  return std::string(FileName(kind, UsesDir(disk, directory)));
}

Status Load(const fs::FileReader& disk, const std::string& directory,
            std::span<const Kind> kinds) {
  // One look at the directory's layout serves every kind.
  const bool uses_dir = !kinds.empty() && UsesDir(disk, directory);
  for (const Kind kind : kinds) {
    const std::string path = gosem::Join({directory, FileName(kind, uses_dir)});
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string> content, ReadRegularFile(disk, path),
                          "");
    if (!content) continue;
    VORN_ASSIGN_OR_RETURN(const std::vector<dotenv::Entry> entries, dotenv::Parse(*content, path),
                          "");
    VORN_TRY(SetUnset(entries), "");
  }
  return Ok();
}

Status LoadFile(const fs::FileReader& disk, const std::string& path) {
  VORN_ASSIGN_OR_RETURN(const std::string content, fs::ReadFileAt(disk, path, dotenv::kMaxFileBytes),
                        "");
  VORN_ASSIGN_OR_RETURN(const std::vector<dotenv::Entry> entries, dotenv::Parse(content, path), "");
  return SetUnset(entries);
}

Expected<std::map<std::string, std::string>> Read(fs::FileSystem& disk,
                                                  const std::string& directory,
                                                  std::span<const Kind> kinds) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> root,
                        fs::OpenDirAt(disk, directory), "");
  std::map<std::string, std::string> variables;
  for (const Kind kind : kinds) {
    auto entries = dotenv::Read(*root, Path(disk, directory, kind));
    if (!entries) {
      if (IsMissing(entries.error())) continue;
      return Fail(entries.error());
    }
    for (dotenv::Entry& entry : *entries) {
      variables.try_emplace(std::move(entry.key), std::move(entry.value));
    }
  }
  return variables;
}

}  // namespace vorn::envfiles
