#pragma once
// The process's environment, working directory and arguments: the one place each is read.
// Code outside platform/ calls these instead of getenv(3) and getcwd(3)
// (tools/check_process_state.py reports any other call); `main` stores the arguments once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn {

/// The variable's value in the process environment, or nullopt when it is not set. Not safe
/// while another thread changes the environment (setenv).
std::optional<std::string> LookupProcessEnv(std::string_view name);

/// The variables of the process environment whose names begin with `prefix`, found in one
/// pass over it: Lookup answers as LookupProcessEnv does, and is recorded as it is, without a
/// pass of its own for a name that begins with `prefix` (any other name is looked up as
/// usual). For a run of lookups under one prefix while nothing changes the environment, such
/// as a configuration read at start.
class ProcessEnvSnapshot {
 public:
  explicit ProcessEnvSnapshot(std::string_view prefix);
  std::optional<std::string> Lookup(std::string_view name) const;

 private:
  std::string prefix_;
  std::vector<const char*> entries_;  // in the environment's order
};

/// The computer's host name as gethostname(2) gives it, or "" when the system would not say.
std::string ProcessHostName();

/// Sets the variable in the process environment unless it is set already (to any value, the
/// empty one included), which keeps its value. Fails with "setenv NAME: invalid argument"
/// (kInvalidArgument) for a value holding a NUL byte, which the environment cannot hold, and
/// "setenv NAME: <reason>" when the system refuses. Not safe while another thread reads or
/// changes the environment.
[[nodiscard]] Status SetProcessEnvIfUnset(const std::string& name, const std::string& value);

/// What the process asked of its environment so far: every name given to LookupProcessEnv,
/// in byte order, and whether ProcessEnvironment listed it whole. A caller that must know what
/// its result depended on reads it after the work.
struct ProcessEnvUse {
  std::vector<std::string> names;
  bool listed = false;
};
ProcessEnvUse ProcessEnvConsulted();

/// Every entry of the process environment, "NAME=value", in the order the system keeps them.
/// Not safe while another thread changes the environment (setenv).
std::vector<std::string> ProcessEnvironment();

/// The process's current working directory as the system reports it (absolute, links
/// resolved), or "getwd: <reason>" with the errno's code, e.g. kNotFound when the directory
/// has been removed.
[[nodiscard]] Expected<std::string> ProcessWorkingDirectory();

/// Stores the process's arguments, the program name first (argv as `main` receives it). Called
/// once by `main` before any other thread starts; a later call replaces the list.
void SetProcessArgs(std::vector<std::string> args);

/// The arguments `main` stored, the program name first; empty when none were stored. Safe from
/// any thread once SetProcessArgs has returned.
const std::vector<std::string>& ProcessArgs();

}  // namespace vorn
