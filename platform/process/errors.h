#pragma once
// The errors of starting a child process, each built here so that every place that refuses a
// command says it the same way. Go's os/exec words them "exec: <program in %q form>: <why>".

#include <string_view>

#include "platform/base/error.h"

namespace vorn::process {

/// `exec: "<program>": <reason>` with the given code: a program that cannot be found or run
/// (LookPath) or a command that cannot be passed to the system (a NUL byte).
Error ExecError(std::string_view program, std::string_view reason, ErrorCode code);

/// `exec: "<program>": <what> contains a NUL byte` (kInvalidArgument); `what` is "the program
/// name", "argument N", "the value of \"NAME\"" or "the working directory".
Error ContainsNul(std::string_view program, std::string_view what);

/// `invalid environment variable name "<name>"` (kInvalidArgument): empty, or holding '=' or
/// a NUL byte.
Error InvalidEnvName(std::string_view name);

/// `<stream> goes to a writer without a write function` (kInvalidArgument), for "stdout" or
/// "stderr".
Error WriterWithoutWrite(std::string_view stream);

/// `a started child takes standard input from Write, not from the command`
/// (kInvalidArgument): Start was given a Command whose stdin_from is not NoInput.
Error StartedChildInput();

/// `<stream> of a started child cannot go to a writer` (kInvalidArgument), for "standard
/// output" or "standard error" sent to a ToWriter.
Error StartedChildWriter(std::string_view stream);

/// `writing standard input: file already closed` (kFailedPrecondition): Child::Write after
/// the input was closed.
Error InputClosed();

/// `writing standard input: broken pipe` (with EPIPE): Child::Write when nobody reads the
/// child's input any more.
Error InputBrokenPipe();

}  // namespace vorn::process
