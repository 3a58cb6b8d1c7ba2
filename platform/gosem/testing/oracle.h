#pragma once
// Support for tests that compare our answers with Go's: builds and runs a Go oracle program
// (Debian's /usr/bin/go) and reads the tab-separated case tables both sides share.
//
// Table lines are tab-separated fields; blank lines and lines starting with '#' are skipped.
// A field may use the escapes \\ \t \n \r and \xNN; oracle output lines use the same escapes.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gosem::oracle {

/// Decodes the escapes of a table field or oracle output line.
std::string Unescape(std::string_view field);
/// Escapes backslash, tab, CR, LF and the other control bytes as the oracle does.
std::string Escape(std::string_view text);

/// One case of a table: its 1-based line number, the raw line and the unescaped fields.
struct TableCase {
  int line = 0;
  std::string text;
  std::vector<std::string> fields;
};

/// Reads a case table; kNotFound when the file cannot be read.
[[nodiscard]] Expected<std::vector<TableCase>> ReadTable(const std::string& path);

/// Builds the single-file Go program `main_go` into `work_dir` (with GOCACHE, GOPATH and HOME
/// under it, modules off, no network) unless an up-to-date build is already there, and
/// returns the binary's path. Concurrent callers are safe: each build is renamed into place.
/// Fails with kFailedPrecondition when no `go` program is installed.
[[nodiscard]] Expected<std::string> BuildOracle(const std::string& main_go,
                                                const std::string& work_dir,
                                                const std::string& binary_name);

/// Runs `binary` with `args` and returns its standard output as it is; its standard error
/// stays on the test's. Fails when it exits non-zero.
[[nodiscard]] Expected<std::string> RunOracleOutput(const std::string& binary,
                                                    const std::vector<std::string>& args);

/// RunOracleOutput split into lines (without the newlines, still escaped).
[[nodiscard]] Expected<std::vector<std::string>> RunOracle(const std::string& binary,
                                                           const std::vector<std::string>& args);

}  // namespace vorn::gosem::oracle
