#pragma once
// Formatter: formats Go source text with gofmt's semantics by running the gofmt program
// (Debian's golang-go provides /usr/bin/gofmt) through a ProcessLauncher.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/process/process_launcher.h"

namespace vorn::gofmt {

/// How many times the formatters of this process ran gofmt so far. gofmt's output depends on
/// its input alone, so a caller that compares process launches to tell whether anything
/// outside was consulted (gen's run memo) may leave these out.
uint64_t FormatterRuns();

class Formatter {
 public:
  /// `launcher` must outlive the formatter. `program` is the gofmt to run: a path, or a name
  /// looked up on PATH.
  explicit Formatter(process::ProcessLauncher& launcher, std::string program = "gofmt");

  /// The canonical gofmt layout of `source`, a whole file or a fragment (a list of
  /// declarations or statements), with the imports of each import block sorted and
  /// duplicates removed. Thread-safe when the launcher is.
  ///
  /// Fails with kInvalidArgument and gofmt's own error text, one line per error (for
  /// example "<standard input>:3:1: expected declaration, found foo"), when `source` does not
  /// parse; with the context's error when the context ends; with "running gofmt: <reason>"
  /// when the program cannot be run or fails otherwise. None of these errors carries the
  /// program's exit status: a formatting failure is not a failed child for the tool's exit code.
  [[nodiscard]] Expected<std::string> Format(const Context& ctx, std::string_view source) const;

 private:
  process::ProcessLauncher& launcher_;
  std::string program_;
};

}  // namespace vorn::gofmt
