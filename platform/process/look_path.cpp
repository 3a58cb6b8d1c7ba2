/*
 * Resolves a program name by checking candidate files with stat. A name with a slash skips the
 * path list and reports its own problem. A bare name walks the list in order, passing silently
 * over unusable candidates, and the first usable one decides the result.
 */
#include "platform/process/look_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/base/errno_error.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/process/errors.h"

namespace vorn::process {

// Why `file` cannot be run, or 0 when it can: the stat error, or EACCES for a directory or a
// file without any execute bit.
static int ExecutableProblem(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return errno;
  // Any one execute bit is enough, whoever the caller is, so a later exec may still be refused.
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

Expected<std::string> LookPath(std::string_view file, std::string_view path_list) {
  if (file.find('/') != std::string_view::npos) {
    const std::string name(file);
    const int problem = ExecutableProblem(name);
    if (problem == 0) return name;
    if (problem == EACCES) {
      return Fail(ExecError(file, ErrnoText(EACCES), ErrorCode::kPermissionDenied));
    }
    return Fail(ExecError(file, ErrnoError("stat", name, problem).message(), ErrnoCode(problem)));
  }
  const std::vector<std::string_view> dirs =
      path_list.empty() ? std::vector<std::string_view>() : gosem::SplitString(path_list, ":");
  for (std::string_view dir : dirs) {
    if (dir.empty()) dir = ".";
    std::string candidate = gosem::Join({dir, file});
    if (ExecutableProblem(candidate) != 0) continue;
    // Ends the search at once: with `bin:/usr/bin`, a match in `bin` fails even if `/usr/bin`
    // holds one too.
    if (candidate.front() != '/') {
      return Fail(ExecError(file, "cannot run executable found relative to current directory",
                            ErrorCode::kPermissionDenied));
    }
    return candidate;
  }
  return Fail(ExecError(file, "executable file not found in $PATH", ErrorCode::kNotFound));
}

}  // namespace vorn::process
