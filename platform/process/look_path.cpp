#include "platform/process/look_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/base/errno_error.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::process {

// Why `file` cannot be run, or 0 when it can: the stat error, or EACCES for a directory or a
// file without any execute bit.
static int ExecutableProblem(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

static Error LookupError(std::string_view file, std::string_view reason, ErrorCode code) {
  return Error("exec: " + gosem::Quote(file) + ": " + std::string(reason), code);
}

Expected<std::string> LookPath(std::string_view file, std::string_view path_list) {
  if (file.find('/') != std::string_view::npos) {
    const std::string name(file);
    const int problem = ExecutableProblem(name);
    if (problem == 0) return name;
    if (problem == EACCES) {
      return Fail(LookupError(file, ErrnoText(EACCES), ErrorCode::kPermissionDenied));
    }
    return Fail(LookupError(file, ErrnoError("stat", name, problem).message(), ErrnoCode(problem)));
  }
  std::size_t pos = 0;
  while (!path_list.empty() && pos <= path_list.size()) {
    std::size_t colon = path_list.find(':', pos);
    if (colon == std::string_view::npos) colon = path_list.size();
    std::string_view dir = path_list.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = gosem::Join({dir, file});
    if (ExecutableProblem(candidate) != 0) continue;
    if (candidate.front() != '/') {
      return Fail(LookupError(file, "cannot run executable found relative to current directory",
                              ErrorCode::kPermissionDenied));
    }
    return candidate;
  }
  return Fail(LookupError(file, "executable file not found in $PATH", ErrorCode::kNotFound));
}

}  // namespace vorn::process
