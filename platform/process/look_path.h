#pragma once
// LookPath: finds the executable a program name stands for, the way Go's os/exec.LookPath
// does (including its refusal to run programs found through a relative PATH entry).

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::process {

/// Resolves `file` against `path_list` (a colon-separated PATH value; an empty entry means the
/// current directory). A name that contains a slash is checked and returned as is. A
/// candidate must exist, not be a directory and have an execute bit. Thread-safe.
///
/// Fails with kNotFound `exec: "name": executable file not found in $PATH`; with
/// kPermissionDenied `exec: "name": cannot run executable found relative to current
/// directory` when the first match comes from a relative entry (the directory a command runs
/// in must not decide which program runs); for a name with a slash, with `exec: "./x":
/// permission denied` or `exec: "./x": stat ./x: no such file or directory`.
[[nodiscard]] Expected<std::string> LookPath(std::string_view file, std::string_view path_list);

}  // namespace vorn::process
