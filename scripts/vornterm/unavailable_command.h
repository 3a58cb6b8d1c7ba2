#pragma once
// UnavailableCommand: the stand-in for a top-level command whose package is not part of this
// build. It keeps the command's real name, one-line description and, where the command's help
// does not depend on its options, its help text, so the command list is complete; it fails
// when run.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/terminal/command.h"

namespace vorn::vornterm {

/// A registered name whose command is not built yet. Parse accepts any arguments without
/// declaring options (so nothing is read from the environment); Run fails with
/// "NAME is not available in this build" (code kUnimplemented).
class UnavailableCommand : public terminal::Command {
 public:
  /// Doc is `fixed_doc` when given (the command's own help where that is a fixed text),
  /// otherwise the help generated for `doc_name` (or `name`) and `short_desc` without option
  /// lines, made when asked for. The texts are not copied: they must outlive the command (the
  /// command table's live in static storage).
  UnavailableCommand(std::string_view name, std::string_view short_desc,
                     std::string_view fixed_doc = {}, std::string_view doc_name = {});

  std::string Doc() const override;
  [[nodiscard]] Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override;
  std::string ShortDesc() const override { return std::string(short_desc_); }
  void AppendShortDesc(std::string& out) const override { out += short_desc_; }
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
  std::string_view short_desc_;
  std::string_view fixed_doc_;
  std::string_view doc_name_;
};

}  // namespace vorn::vornterm
