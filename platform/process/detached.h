#pragma once
// StartDetached: a child started and left to itself (a browser opener, say), over
// ProcessLauncher::Start, so that the fake launcher records and scripts it like any child.

#include "platform/base/error.h"
#include "platform/process/command.h"
#include "platform/process/process_launcher.h"

namespace vorn::process {

/// Starts `command` and returns without waiting for it: its standard input is closed at once,
/// its outputs are discarded (whatever `command` asked), no context ever ends it, it runs on
/// after this process ends (Command::outlives_parent), and it is reaped on a thread of its own
/// when it exits. The result is the start's error only; how the child ends is not reported.
[[nodiscard]] Status StartDetached(ProcessLauncher& launcher, Command command);

}  // namespace vorn::process
