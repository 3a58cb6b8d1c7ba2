#pragma once
// PosixProcessLauncher: the real ProcessLauncher. It forks and executes children in a process
// group of their own, bound to die with this process, and drives their standard streams from
// one poll loop.

#include <cstdint>

#include "platform/process/process_launcher.h"

namespace vorn::process {

/// How many runs and starts PosixProcessLauncher was asked for in this process so far, by
/// any instance and whatever they gave: a caller that must know whether anything outside the
/// process was consulted compares two readings.
uint64_t LaunchesRequested();

/// Starts each child with an empty signal mask and default signal dispositions, whatever
/// this process blocks or ignores, with only descriptors 0, 1 and 2 open, as the leader of a
/// new process group. Unless Command::outlives_parent says otherwise, the child gets SIGKILL
/// the moment this process ends, however it ends (SIGKILL included): started children are
/// forked on a thread that lives as long as the process, since the kernel sends that signal
/// when the forking thread ends. Feeds standard input and drains both outputs from one poll
/// loop on the calling thread, so a child writing a lot to either stream never stalls. When the context
/// ends, the group gets SIGTERM and, after Command::grace_period, SIGKILL; once the child has
/// ended, the rest of a terminated group is killed too. Every child is reaped before Run
/// returns. Start spawns its child the same way and drives the same loop on the thread of
/// each Child operation; a Child that is destroyed reaps its child too.
///
/// A child that outlives its own standard streams is waited for, as is a background process
/// that keeps one of its output pipes open after it exits; the context's end terminates both.
/// Being in its own group, a child never sees the terminal's interrupt (the tool gets it and
/// cancels), and one that reads the terminal with inherited input is stopped by SIGTTIN.
///
/// Holds no state: one instance may serve any number of threads. It reaps only its own
/// children by pid, so nothing else in the process may wait for arbitrary children
/// (waitpid(-1)) or set SIGCHLD to SIG_IGN.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  PosixProcessLauncher() = default;

  [[nodiscard]] Expected<Result> Run(const Context& ctx, const Command& command) override;
  [[nodiscard]] Expected<std::unique_ptr<Child>> Start(const Context& ctx,
                                                       const Command& command) override;
};

}  // namespace vorn::process
