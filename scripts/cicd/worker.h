#pragma once
// The CI worker's record (Worker) with the operations that run a job's pipeline scripts and
// clear its work root between jobs.

#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/cicd/command.h"

namespace vorn::outside {
struct Outside;
}
namespace vorn::projectscript {
struct Script;
}

namespace vorn::cicd {

/// The worker's settings, and what it does with them. The outside world (not owned) must
/// outlive the record. Not for concurrent use.
class Worker {
 public:
  explicit Worker(const outside::Outside& outside) : outside_(&outside) {}

  /// The private work root; every job runs in a "run-*" directory inside it.
  std::string Root;
  /// The program started for project scripts; "vorn" when empty.
  std::string Vorn;
  /// The image that deletes run directories through Docker; empty: no such fallback.
  std::string CleanupImage;
  /// Where diagnostics go (not owned); the outside world's standard error when null.
  ByteWriter* Log = nullptr;

  /// Runs the pipeline script at `path` (relative to the run directory `dir`) as
  /// "Vorn run:script --path=PATH" through scriptCommand. Without running anything: output
  /// "Invalid script path" and "invalid script path" (kInvalidArgument) unless the path is
  /// relative, clean, not "..", not beginning with "../" or "-", free of backslash, NUL, CR
  /// and LF, and ends in ".vorn"; "Script missing" and the failure to resolve it; "Script
  /// outside checkout" and "script outside checkout" (kInvalidArgument) when its links lead
  /// out of `dir`.
  [[nodiscard]] Outcome script(const Context& ctx, std::string_view dir, std::string_view label,
                               std::string_view path, std::string_view secret,
                               std::span<const std::string> env) const;

  /// `script` of `path` without a declared script; with one, runs "Vorn run:script
  /// --path=PATH [-- ARGV...]" through scriptCommand once projectscript::Verify accepts it
  /// below `dir` (else output "Invalid declared pipeline script" and Verify's failure) and
  /// projectscript::Argv gives its words (else "Invalid pipeline arguments" and Argv's
  /// failure). The output is redacted of the script's argument values as well.
  [[nodiscard]] Outcome pipelineScript(const Context& ctx, std::string_view dir,
                                       std::string_view label, std::string_view path,
                                       const projectscript::Script* declared,
                                       std::string_view secret,
                                       std::span<const std::string> env) const;

  /// Removes the run directory `dir` (absolute, links resolved) with everything in it: at
  /// once; else after giving every directory below it mode 0700 (no link followed); else,
  /// with CleanupImage and a docker program on the worker's PATH, after cleanupWithDocker
  /// emptied it. Fails with "remove CI run directory: %w (files created by run containers; set
  /// VORN_CI_CLEANUP_IMAGE to remove them through Docker)", "remove CI run directory: %w;
  /// Docker cleanup: %v" or "remove CI run directory after Docker cleanup: %w".
  [[nodiscard]] Status removeRunDir(std::string_view dir) const;

  /// Removes every "run-*" directory of Root, in name order, once no container of its run
  /// remains (removeRunContainers, when docker is on the worker's PATH). Links and other
  /// entries are left alone. Never fails: what it cannot do goes to the log ("CI cleanup:
  /// read %s: %v", "CI cleanup: %s: %v", "CI cleanup: keeping %s while its containers
  /// remain: %v") and is tried again by the next sweep.
  void sweep() const;

  /// Writes the formatted line and "\n" to Log, or to the outside world's standard error.
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) const {
    WriteLogLine(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  void WriteLogLine(std::string line) const;
  std::string Program() const { return Vorn.empty() ? "vorn" : Vorn; }

  const outside::Outside* outside_;
};

}  // namespace vorn::cicd
