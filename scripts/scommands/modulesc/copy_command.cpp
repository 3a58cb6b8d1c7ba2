/*
 * Turns the words of files:copy into a CopySpec and appends it to the module's list. The option
 * table fills the spec, Validate refuses an incomplete one, and Run only stores it.
 */
#include "scripts/scommands/modulesc/copy_command.h"

#include <string>

#include "app/terminal/option_fields.h"
#include "scripts/scommands/modulesc/errors.h"

namespace vorn::modulesc {

terminal::OptionFields<CopySpec> CopyCommand::DescribeOptions() {
  return terminal::OptionFields<CopySpec>()
      .Option("From", &CopySpec::From, "from", "source directory")
      .Option("To", &CopySpec::To, "to", "destination inside app path")
      .Option("Replace", &CopySpec::Replace, "replace", "repeatable old=>new replacement",
              terminal::ListMode::kRepeatable)
      .Option("IgnoreDirs", &CopySpec::IgnoreDirs, "ignore-dirs",
              "comma-separated directory names to skip")
      .Option("Force", &CopySpec::Force, "force", "overwrite existing generated files");
}

Status CopyCommand::Validate() {
  if (options().From.empty() || options().To.empty()) return Fail(CopyEndsRequired());
  for (const std::string& replacement : options().Replace) {
    // Only the arrow is looked for, so "=>b" passes here; PrepareReplacements refuses its empty
    // left side once the templates are rendered.
    if (replacement.find("=>") == std::string::npos) return Fail(InvalidReplace(replacement));
  }
  return Ok();
}

Status CopyCommand::Run(const Context&) {
  module_->Copies.push_back(options());
  return Ok();
}

}  // namespace vorn::modulesc
