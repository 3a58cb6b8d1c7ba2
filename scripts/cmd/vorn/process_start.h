#pragma once
// The first steps of the program's main, before anything else opens a descriptor or writes:
// the standard descriptors made safe to use, and broken pipes turned into write errors.

#include "platform/base/error.h"

namespace vorn::cmd {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed (a process started
/// with `<&-`, `>&-` or `2>&-`), so that no descriptor opened later, such as the signal
/// watcher's, takes the place of a standard stream and is read or written as one. Open
/// descriptors are left alone. Fails with the system's error ("open /dev/null: ...").
[[nodiscard]] Status EnsureStandardDescriptors();

/// Ignores SIGPIPE, so that writing to a pipe nobody reads fails with EPIPE, which the
/// writer handles as any write error, instead of ending the process. Children do not inherit
/// it: the process layer starts them with every signal at its default action.
[[nodiscard]] Status IgnoreBrokenPipes();

}  // namespace vorn::cmd
