#pragma once
// UnavailableCommand: the stand-in for a command whose implementation is not part of this
// build, made from the command's row of a table (UnbuiltCommand). It keeps the command's
// name, one-line description and, where the command's help does not depend on its options,
// its help text, so a command list stays complete; it fails when run.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/terminal/command.h"

namespace vorn::terminal {

/// A command not built yet, as a table lists it. The texts are views: a table keeps its rows
/// in static storage, and they must outlive every stand-in made from them.
struct UnbuiltCommand {
  std::string_view name;
  std::string_view short_desc;
  /// The command's help where it is a fixed text; when empty, the help generated for
  /// `doc_name` (or `name`) and `short_desc`, without option lines.
  std::string_view fixed_doc = {};
  /// The name the generated help shows, when it is not `name`.
  std::string_view doc_name = {};
};

/// The stand-in of `row()`. Parse accepts any arguments without declaring options (so nothing
/// is read from the environment); Run fails with NotInThisBuild(name): "NAME is not available
/// in this build" (kUnimplemented).
class UnavailableCommand final : public Command {
 public:
  explicit UnavailableCommand(const UnbuiltCommand& row) : row_(row) {}

  std::string Doc() const override;
  [[nodiscard]] Expected<std::unique_ptr<ParsedCommand>> Parse(
      ArgDecoder& decoder, std::span<const std::string> args) const override;
  std::string ShortDesc() const override { return std::string(row_.short_desc); }
  void AppendShortDesc(std::string& out) const override { out += row_.short_desc; }
  const UnbuiltCommand& row() const { return row_; }

 private:
  UnbuiltCommand row_;
};

}  // namespace vorn::terminal
