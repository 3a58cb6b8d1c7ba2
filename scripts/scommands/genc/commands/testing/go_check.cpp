/*
 * Lays a Go module out on disk and runs go commands in it, keeping their text and the first
 * failing exit code. AddTree only fills `check.files` in memory, so it has to be called before
 * RunGoCheck, which writes those files, adds the main go.mod and then starts the commands one by
 * one. A command that cannot be run ends in an error, while one that runs and fails ends in a
 * result.
 */
#include "scripts/scommands/genc/commands/testing/go_check.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "platform/base/context.h"

namespace vorn::commands::testing {
namespace {

namespace stdfs = std::filesystem;

void Write(const stdfs::path& path, std::string_view text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each module is named twice because a replace directive only redirects a module the build
// requires; v0.0.0 is merely a version to hang the requirement on.
std::string GoMod(const GoCheck& check) {
  std::string out = "module " + check.module + "\n\ngo 1.19\n";
  if (check.replaces.empty()) return out;
  out += "\nrequire (\n";
  for (const GoReplace& r : check.replaces) out += "\t" + r.module + " v0.0.0\n";
  out += ")\n\nreplace (\n";
  for (const GoReplace& r : check.replaces) out += "\t" + r.module + " => " + r.directory + "\n";
  return out + ")\n";
}

}  // namespace

Expected<GoCheckResult> RunGoCheck(process::ProcessLauncher& launcher, const GoCheck& check) {
  GoCheckResult result;
  process::Command probe;
  probe.program = "go";
  probe.args = {"version"};
  // Any failure of the probe counts as Go being absent, and returning here leaves `check.dir`
  // untouched.
  if (!launcher.Run(Context::Background(), probe)) {
    result.go_found = false;
    return result;
  }
  for (const auto& [path, text] : check.files) Write(check.dir / path, text);
  // Written last, so it wins over a "go.mod" key in `check.files`; a replaced module's
  // "tool/go.mod" is another path and stays.
  Write(check.dir / "go.mod", GoMod(check));
  const std::string cache = check.cache.string();
  for (const std::vector<std::string>& args : check.commands) {
    process::Command command;
    command.program = "go";
    command.args = args;
    command.dir = check.dir.string();
    command.env = {{"GOCACHE", cache + "/build"}, {"GOPATH", cache + "/path"},
                   {"GOMODCACHE", cache + "/path/pkg/mod"}, {"GOPROXY", "off"},
                   {"GOFLAGS", "-mod=mod"}, {"GO111MODULE", "on"}, {"GOTOOLCHAIN", "local"},
                   {"GOWORK", "off"}, {"CGO_ENABLED", "0"}};
    command.exit_policy = process::ExitPolicy::kReturnAnyExit;
    auto [ctx, cancel] = Context::Background().WithTimeout(check.timeout);
    VORN_ASSIGN_OR_RETURN(const process::Result ran, launcher.Run(ctx, command), "");
    result.output += "go";
    for (const std::string& arg : args) result.output += " " + arg;
    result.output += "\n" + ran.captured_stdout + ran.captured_stderr;
    if (ran.exit_code != 0) {
      result.exit_code = ran.exit_code;
      break;
    }
  }
  return result;
}

void AddTree(GoCheck& check, const stdfs::path& root, std::string_view below,
             const std::map<std::string, std::string>& tokens) {
  for (const stdfs::directory_entry& entry : stdfs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    stdfs::path name = stdfs::path(below) / entry.path().lexically_relative(root);
    if (name.extension() == ".txt") name.replace_extension();
    std::string text = Read(entry.path());
    for (const auto& [token, value] : tokens) {
      // The search resumes behind the inserted value, so a value that contains its own token is
      // not expanded again.
      for (std::size_t at = text.find(token); at != std::string::npos;
           at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
      }
    }
    // The normal form makes "./tool/go.mod" and "tool/go.mod" one key, and an entry already there
    // is overwritten.
    check.files[name.lexically_normal().string()] = std::move(text);
  }
}

}  // namespace vorn::commands::testing
