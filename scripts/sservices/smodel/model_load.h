#pragma once
// The run of model files under a load record: every file of one load root lies below it, runs
// once, and the files open at once, the files run and their total size are bounded. Also the
// two statements that include model files, include:model and its older form run:script.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/runners.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::smodel {

/// Model files open at once, the outermost included.
inline constexpr std::size_t kMaxOpenModelFiles = 21;
/// Distinct model files run under one load root.
inline constexpr std::size_t kMaxModelFilesPerRoot = 40;
/// One model file.
inline constexpr int64_t kMaxModelFileBytes = 524288;
/// All model files of one load root together.
inline constexpr int64_t kMaxModelBytes = 2097152;

/// What one load has read below one load root.
struct ModelLoad {
  /// Absolute; every model file of the record lies below it.
  std::string root;
  /// Absolute paths of the files run so far.
  std::set<std::string, std::less<>> seen;
  /// Absolute paths of the files running now, outermost first.
  std::vector<std::string> stack;
  /// Bytes of the files run so far.
  int64_t size = 0;
};

/// A record for the load root of the model file `path` (absolute): the nearest directory
/// upwards holding an entry ".git" or "go.mod", else the file's own directory.
std::shared_ptr<ModelLoad> NewModelLoad(const fs::FileReader& disk, std::string_view path);

/// A context that carries a new, empty load session: sources and files reaching the same
/// root share one record within it.
Context WithLoadSession(const Context& ctx);

/// Runs a registered module model source. An empty root runs `path` as RunModelFile does;
/// otherwise the root must be absolute ("registered model root must be absolute"), a
/// directory and no link ("invalid or symlink model root: %s"), and a relative path is taken
/// below it.
[[nodiscard]] Status RunModelSource(const Context& ctx, terminal::BlockRunner& runner,
                                    std::string_view root, std::string_view path);

/// Runs one model file in `runner` under the context's load record (a new one, or the
/// session's for its root, when the context has none). Errors: "model include cycle: %s",
/// "model imports too large", "model path escapes repository", "invalid model path: %s",
/// "model symlink: %s", "invalid model file: %s", the file system's errors of inspecting the
/// path ("lstat PATH: ..."), and the errors of the file's lines. `missing`, when given, is set
/// when the failure is the file system's not-found error of the first inspection that failed
/// on the way to this file itself (not of a file it includes, not of one of its lines).
[[nodiscard]] Status RunModelFile(const Context& ctx, terminal::BlockRunner& runner,
                                  std::string_view path, bool* missing = nullptr);

struct ModelIncludeOptions {
  std::string path;
};

/// include:model --path=GLOB: runs the model files the pattern finds relative to the
/// including file, in byte order of their paths ("include:model requires a source file"
/// when the line was not read from a file or has no path).
class ModelIncludeCommand
    : public terminal::CommandBase<ModelIncludeCommand, ModelIncludeOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "include:model", .short_desc = "Include model files in alphabetical order"};
  static terminal::OptionFields<ModelIncludeOptions> DescribeOptions();

  explicit ModelIncludeCommand(terminal::BlockRunner& runner) : runner_(&runner) {}

  /// The generated help without an option list.
  std::string Doc() const override;
  Status Run(const Context& ctx) override;

 private:
  terminal::BlockRunner* runner_;  // not owned: the terminal it is registered in
};

struct ModelScriptOptions {
  std::string path;
  std::string cwd;
};

/// run:script --path=GLOB [--cwd=.]: the older form of include:model, its pattern relative to
/// the load root ("@/" dropped); "model script not found: %s" when it finds nothing,
/// "unsupported model script cwd" for a cwd other than "" or ".".
class ModelScriptCommand : public terminal::CommandBase<ModelScriptCommand, ModelScriptOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "run:script", .short_desc = "Include model files in alphabetical order"};
  static terminal::OptionFields<ModelScriptOptions> DescribeOptions();

  explicit ModelScriptCommand(terminal::BlockRunner& runner) : runner_(&runner) {}

  std::string Doc() const override;
  Status Run(const Context& ctx) override;

 private:
  terminal::BlockRunner* runner_;  // not owned: the terminal it is registered in
};

}  // namespace vorn::smodel
