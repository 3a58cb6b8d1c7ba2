#pragma once
// Command: everything a ProcessLauncher needs to start one child program: the program and its
// arguments, the environment, the working directory and where each standard stream goes.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"

namespace vorn::process {

/// Standard input reads /dev/null.
struct NoInput {};
/// Standard input reads `data`, written by the launcher while the child runs; the child sees
/// end of file after the last byte. A child that stops reading early is not an error.
struct StringInput {
  std::string data;
};
/// The stream is the caller's own stream of the same number (0, 1 or 2).
struct Inherit {};
/// The stream is a duplicate of the caller's descriptor `fd`, which stays open and owned by the
/// caller.
struct Fd {
  int fd = -1;
};

/// Output is kept in the Result (captured_stdout / captured_stderr). With a limit, bytes past
/// `limit_bytes` are read and dropped, and the Result says the capture was truncated.
struct Capture {
  std::optional<std::size_t> limit_bytes;
};
/// Output goes to /dev/null.
struct Discard {};
/// Output goes to a file that the launcher opens (created with mode 0666 less the umask; a
/// relative path is relative to this process's working directory, not to Command::dir).
/// Sending both streams to one path needs kAppend, or the two truncating opens clobber each
/// other.
struct ToFile {
  enum class Mode { kTruncate, kAppend };
  std::string path;
  Mode mode = Mode::kTruncate;
};
/// Output is handed to `write` chunk by chunk on the thread that called Run, in order, as it
/// arrives. A failing write stops delivery: the launcher closes the stream (a child that goes
/// on writing gets SIGPIPE) and Run returns that error once the child has ended.
struct ToWriter {
  std::function<Status(std::string_view chunk)> write;
};

using Input = std::variant<NoInput, StringInput, Inherit, Fd>;
using Output = std::variant<Capture, Discard, Inherit, Fd, ToFile, ToWriter>;

/// Where the child's environment starts from before `Command::env` is applied.
enum class EnvBase {
  kInherit,  ///< this process's environment at the time of the call
  kEmpty,    ///< nothing: `env` is the whole environment
};

/// One variable set (value) or removed (nullopt) on top of the base environment.
struct EnvVar {
  std::string name;
  std::optional<std::string> value;
};

/// What a child exit other than status 0 means to Run.
enum class ExitPolicy {
  kNonZeroIsError,  ///< non-zero status fails with an ExitStatus error
  kReturnAnyExit,   ///< any exit status is a Result; only death by a signal fails
};

/// One child program to run. A plain value: copy it, fill it in, hand it to Run.
struct Command {
  /// The program. A name without a slash is looked up in the PATH of the child's environment
  /// (after `env` is applied) or, when that has none, in this process's PATH; a name with a
  /// slash is used as is, relative to `dir` when both are relative.
  std::string program;
  /// The arguments after the program name; the child's argv[0] is `program` as given. They go
  /// to the program directly: no shell ever sees them.
  std::vector<std::string> args;

  EnvBase env_base = EnvBase::kInherit;
  /// Applied in order over the base; a later entry for the same name wins.
  std::vector<EnvVar> env;

  /// The child's working directory; empty keeps this process's.
  std::string dir;

  Input stdin_from = NoInput{};
  Output stdout_to = Capture{};
  Output stderr_to = Capture{};

  ExitPolicy exit_policy = ExitPolicy::kNonZeroIsError;

  /// After the context ends the child's process group gets SIGTERM, then SIGKILL once this
  /// much time has passed.
  std::chrono::steady_clock::duration grace_period = std::chrono::seconds(5);

  /// Without it, Run waits for the output pipes to close however long that takes (a
  /// background process may hold them open after the child exited). With it, once the child
  /// has exited or the context has ended, the pipes are waited for at most this long; then
  /// the child's process group is killed, the pipes are closed and Run reports the child's
  /// exit with the output read so far. After the context ends, the group is killed no later
  /// than this either, even when the grace period is longer.
  std::optional<std::chrono::steady_clock::duration> wait_delay;

  /// Without it, the child is killed (SIGKILL) as soon as this process ends, however it ends,
  /// so that a tool killed outright leaves none of its programs running. With it, the child
  /// runs on after this process (a browser opener left to itself: StartDetached).
  bool outlives_parent = false;
};

}  // namespace vorn::process
