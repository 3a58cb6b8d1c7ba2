#pragma once
// `def`, the statement of a relation list that sets the flags and permissions of the `add`
// lines after it.

#include <span>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/sservices/smodel/smodelcommands/shared/relation_sink.h"

namespace vorn::smodelcommands::relationdefc {

struct Options {
  bool OnRemove = false;
  bool System = false;
  std::vector<std::string> Read;
  std::vector<std::string> Write;
};

/// `def [--onremove] [--system] [--read R,...] [--write R,...]`: replaces the sink's defaults
/// whole with exactly what the line gives (an option it does not write is off or empty;
/// Required is always off). The role names are resolved first (shared::ResolvePermissions);
/// on failure the defaults stay as they were.
class Command : public terminal::StatementBase<Command, shared::RelationSink, Options> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "def",
      .short_desc = "Set default relation flags and permissions",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<Options> DescribeOptions();

  /// `roles` are the model's roles; they must outlive every run of the statement.
  explicit Command(std::span<const gentypes::Role> roles = {}) : roles_(roles) {}

  /// The help lists no options.
  std::string Doc() const override;
  Status Apply(const Context& ctx, shared::RelationSink& sink);

 private:
  std::span<const gentypes::Role> roles_;
};

}  // namespace vorn::smodelcommands::relationdefc
