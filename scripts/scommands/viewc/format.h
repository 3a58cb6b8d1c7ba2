#pragma once
// view:format and format: rewrite .vorn files of the project into the declaration formatter's
// layout, or only report which files differ from it. Nothing in the files is run.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"

namespace vorn::viewc {

struct FormatOptions {
  /// A project-relative .vorn file, glob or directory.
  std::string Path;
  /// Report the files that differ and write nothing.
  bool Check = false;
};

/// view:format (the views, by default "herd/views/*.view.vorn") and format (every .vorn file,
/// by default ".") are this one command type; `all_vorn`, set at registration, tells which.
class FormatCommand : public terminal::CommandBase<FormatCommand, FormatOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "view:format",
      .short_desc = "Format Vorn declarations, models and recipes without executing them",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<FormatOptions> DescribeOptions();

  explicit FormatCommand(bool all_vorn);

  /// "format" when registered for every .vorn file, else "view:format".
  [[nodiscard]] std::string_view CommandName() const;
  /// The generated help under CommandName.
  std::string Doc() const override;

  /// FormatFiles over the working directory. Errors: the working directory's unchanged;
  /// FormatFiles'.
  Status Run(const Context& ctx) override;

 protected:
  /// "%s takes no positional arguments; use --path" with CommandName.
  Status Validate() override;

 private:
  bool all_vorn_ = false;
};

/// Whether any slash-separated element of `path` is hidden (begins with a dot, ".." included,
/// "." itself not), "env", "dist", "vornapp" or "node_modules".
[[nodiscard]] bool ExcludedVornPath(std::string_view path);

/// The .vorn files `path` selects below `root`, sorted by their bytes, without repeats: the
/// path is expanded as a glob element by element; each match must not be excluded ("excluded
/// generated or local path: %s"), not a symbolic link ("cannot format symlink: %s") and, when
/// not a directory, end in ".vorn" ("not a .vorn file: %s"); directories are walked, skipping
/// excluded entries and symbolic links. Errors also: "invalid project-relative path %q"; the
/// pattern's "syntax error in pattern"; lstat and listing failures unchanged.
[[nodiscard]] Expected<std::vector<std::string>> VornFormatFiles(const fs::FileSystem& root,
                                                                 std::string_view path);

/// Formats (or with `check` only checks) the files VornFormatFiles selects. Every file is read
/// and formatted before the first write, each differing one then replaced in selection order
/// through a temporary file renamed over it, its mode kept. Errors: VornFormatFiles'; "no Vorn
/// files match %q"; read failures unchanged; "%s: %w" over the formatter's error; "Vorn files
/// require formatting: %s" (check mode, the differing paths joined by ", "); the first write
/// failure, which stops the writing.
[[nodiscard]] Status FormatFiles(fs::FileSystem& root, std::string_view path, bool check);

}  // namespace vorn::viewc
