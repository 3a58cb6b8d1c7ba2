#pragma once
// file:render: renders one text template (Go's template language) with JSON data, text
// variables and the functions of render_funcs.h into one project file, written atomically.
// Every file it reads or writes is confined to the working directory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommands/filec/render_funcs.h"

namespace vorn::filec {

/// The bounds of one render, as the command runs in untrusted recipes too: the steps the
/// template walks (each text, action, branch, range body and template call), and the bytes of
/// output and of any one text a function returns, which is the largest file it reads.
inline constexpr std::uint64_t kMaxRenderSteps = 10'000'000;
inline constexpr std::size_t kMaxRenderOutputBytes = kMaxRenderFileBytes;

struct RenderOptions {
  std::string Template;
  std::string Out;
  std::vector<std::string> Data;
  std::vector<std::string> Vars;
  std::vector<std::string> VarFiles;
  std::string Mode = "0644";
};

class RenderCommand : public terminal::CommandBase<RenderCommand, RenderOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "file:render", .short_desc = "Render a text template with JSON data into a project file"};
  static terminal::OptionFields<RenderOptions> DescribeOptions();

  /// The generated help, then a paragraph on the template language, missing keys and the
  /// functions.
  std::string Doc() const override;

  /// Reads the --data files (the first JSON value of each, numbers kept as written: "--data
  /// %s: %w", "--data %s: invalid JSON: %w"), the --var-file files ("--var-file %s: %w") and
  /// the template ("read template: %w"), each at most kMaxRenderFileBytes; parses the
  /// template named after its file with missingkey=zero ("parse template %s: %w"), executes
  /// it over the data table within kMaxRenderSteps and kMaxRenderOutputBytes, ending with the
  /// context's error once it is cancelled ("render %s: %w"), refuses output that holds "<no value>"
  /// ("render %s: the template printed a missing value; use default or required") and writes
  /// the output with the nine permission bits of --mode (WriteFileWithin's errors). Nothing
  /// is written unless the render succeeded.
  Status Run(const Context& ctx) override;

 protected:
  /// "file:render requires --template and --out"; "--out: %q must be a path inside the
  /// project"; "--mode must be an octal file mode"; then the entries of --data, --var and
  /// --var-file: "%q must be NAME=VALUE with an identifier name".
  Status Validate() override;

 private:
  unsigned mode_ = 0644;
};

/// An entry NAME=VALUE of --data, --var or --var-file, cut at its first "=".
struct Entry {
  std::string name;
  std::string value;
};
/// The entry, or "%q must be NAME=VALUE with an identifier name" (kInvalidArgument) unless the
/// name is ASCII letters, digits and underscores, not beginning with a digit.
[[nodiscard]] Expected<Entry> SplitEntry(std::string_view entry);

}  // namespace vorn::filec
