#pragma once
// Go checks of generated sources, for tests: a throw-away module written into a directory,
// with stand-in modules beside it reached through replace directives, then `go vet`, `go test`
// or any other go command run in it by Debian's Go, offline: GOPROXY=off, GOFLAGS=-mod=mod,
// the build and module caches in a directory the caller keeps (the build tree), no workspace
// and no toolchain download. A test skips when `go_found` is false.
//
//   GoCheck check{.dir = work / "module", .module = "example.test/release",
//                 .replaces = {{std::string(appdef::kToolModulePath), "./tool"}},
//                 .cache = work / "cache"};
//   AddTree(check, source / "testdata/releasemodule", "", {{"@TOOL_MODULE@", ...}});
//   check.files["release.go"] = generated;
//   Expected<GoCheckResult> got = RunGoCheck(launcher, check);
//   if (got && !got->go_found) GTEST_SKIP() << "no Go toolchain";
//   EXPECT_EQ(got->exit_code, 0) << got->output;

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/process/process_launcher.h"

namespace vorn::commands::testing {

/// A module the check holds in a directory of its own: required at v0.0.0 by the main module
/// and replaced by that directory (its go.mod is one of the check's files).
struct GoReplace {
  std::string module;     ///< its module path
  std::string directory;  ///< relative to the main module, such as "./tool"
};

struct GoCheck {
  /// The main module's directory, made when missing; what it holds already (generated
  /// sources) stays, the files below are written over it.
  std::filesystem::path dir;
  std::string module = "example.test/check";
  std::vector<GoReplace> replaces;
  /// Files by their path below `dir`. The main module's go.mod is written from `module` and
  /// `replaces` (go 1.19).
  std::map<std::string, std::string> files;
  /// The go commands run in `dir`, in order, until one fails.
  std::vector<std::vector<std::string>> commands = {{"vet", "./..."}, {"test", "./..."}};
  /// GOCACHE and GOPATH lie below it; kept between runs, so reruns are quick.
  std::filesystem::path cache;
  std::chrono::seconds timeout{120};  ///< for each command
};

struct GoCheckResult {
  bool go_found = true;  ///< false: no go on the PATH, nothing was run
  int exit_code = 0;     ///< of the first command that failed; 0 when all passed
  /// Each command's line ("go vet ./...") followed by what it wrote to stdout and stderr.
  std::string output;
};

/// Writes `check.files` and the main go.mod into `check.dir` and runs the commands. Fails
/// only when a command cannot be run (a timeout, an unusable directory); a command that runs
/// and fails is the result's exit code and output.
[[nodiscard]] Expected<GoCheckResult> RunGoCheck(process::ProcessLauncher& launcher,
                                                 const GoCheck& check);

/// Adds every file of the tree at `root` to `check.files`, below `below` ("" for the module
/// root). A name ending in ".txt" loses it (stand-in Go sources and go.mod files keep that
/// suffix in the source tree, out of the Go tool's sight), and each token of `tokens` in a
/// file's text is replaced by its value (module paths that are build settings).
void AddTree(GoCheck& check, const std::filesystem::path& root, std::string_view below,
             const std::map<std::string, std::string>& tokens = {});

}  // namespace vorn::commands::testing
