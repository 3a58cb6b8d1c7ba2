#include "app/envfiles/envfiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>  // setenv
#include <optional>
#include <string>

#include "platform/base/errno_error.h"
#include "platform/base/process_env.h"
#include "platform/confined/read_file.h"
#include "platform/confined/root.h"
#include "platform/confined/unique_fd.h"
#include "platform/dotenv/dotenv.h"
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

// The whole content of a regular file, links followed; nullopt when it does not exist. The
// file is opened without blocking and checked before it is read, so a FIFO or device that
// stands where an env file belongs cannot stall the start, and a huge file is refused from
// its size (confined::ReadOpenFile).
Expected<std::optional<std::string>> ReadRegularFile(const std::string& path) {
  const confined::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(ErrnoError("open", path, errno));
  }
  VORN_ASSIGN_OR_RETURN(std::string content, confined::ReadOpenFile(fd.get(), path, dotenv::kMaxFileBytes), "");
  return std::optional<std::string>(std::move(content));
}

}  // namespace

bool UsesDir(std::string_view directory) {
  const std::string env = gosem::Join({directory, "env"});
  struct stat info {};
  return ::stat(env.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Path(std::string_view directory, Kind kind) {
  return std::string(FileName(kind, UsesDir(directory)));
}

Status Load(const std::string& directory, std::span<const Kind> kinds) {
  for (const Kind kind : kinds) {
    const std::string path = gosem::Join({directory, Path(directory, kind)});
    VORN_ASSIGN_OR_RETURN(const std::optional<std::string> content, ReadRegularFile(path), "");
    if (!content) continue;
    VORN_ASSIGN_OR_RETURN(const std::vector<dotenv::Entry> entries, dotenv::Parse(*content, path),
                          "");
    for (const dotenv::Entry& entry : entries) {
      if (LookupProcessEnv(entry.key)) continue;
      // The environment cannot hold a NUL byte; setenv would cut the value short.
      if (entry.value.find('\0') != std::string::npos) {
        return FailInvalid("setenv " + entry.key + ": invalid argument");
      }
      if (::setenv(entry.key.c_str(), entry.value.c_str(), 0) != 0) {
        return Fail(ErrnoError("setenv", entry.key, errno));
      }
    }
  }
  return Ok();
}

Expected<std::map<std::string, std::string>> Read(const std::string& directory,
                                                  std::span<const Kind> kinds) {
  VORN_ASSIGN_OR_RETURN(const confined::Root root, confined::Root::Open(directory), "");
  std::map<std::string, std::string> variables;
  for (const Kind kind : kinds) {
    auto entries = dotenv::Read(root, Path(directory, kind));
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
