#pragma once
// UnavailableCommand: the stand-in for a top-level command whose package is not part of this
// build. It keeps the command's real name, one-line description and, where the command's help
// does not depend on its options, its help text, so the command list is complete; it fails
// when run.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/terminal/command.h"

namespace vorn::vornterm {

/// A registered name whose command is not built yet. Parse accepts any arguments without
/// declaring options (so nothing is read from the environment); Run fails with
/// "NAME is not available in this build" (code kUnimplemented).
class UnavailableCommand : public terminal::Command {
 public:
  /// Doc is the generated help for `name` and `short_desc` (no option lines), or `doc` when
  /// given: the command's own help text where that is a fixed text.
  UnavailableCommand(std::string name, std::string short_desc,
                     std::optional<std::string> doc = std::nullopt);

  std::string Doc() const override;
  [[nodiscard]] Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override;
  std::string ShortDesc() const override { return short_desc_; }

 private:
  std::string name_;
  std::string short_desc_;
  std::optional<std::string> doc_;
};

}  // namespace vorn::vornterm
