#pragma once
// `def`, the statement of a property list that sets the flags and permissions of the `add`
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
#include "scripts/sservices/smodel/smodelcommands/shared/property_sink.h"

namespace vorn::smodelcommands::propertydefc {

struct Options {
  bool Required = false;
  bool Unique = false;
  bool System = false;
  bool List = false;
  std::vector<std::string> Read;
  std::vector<std::string> Write;
};

/// `def [--required] [--unique] [--system] [--list] [--read R,...] [--write R,...]`: replaces
/// the sink's defaults whole with exactly what the line gives (an option it does not write is
/// off or empty), so a bare `def` switches every default off. The role names are resolved
/// first (shared::ResolvePermissions); on failure the defaults stay as they were.
class Command : public terminal::StatementBase<Command, shared::PropertySink, Options> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "def",
      .short_desc = "Set default property flags and permissions",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<Options> DescribeOptions();

  /// `roles` are the model's roles; they must outlive every run of the statement.
  explicit Command(std::span<const gentypes::Role> roles = {}) : roles_(roles) {}

  /// The help lists no options.
  std::string Doc() const override;
  Status Apply(const Context& ctx, shared::PropertySink& sink);

 private:
  std::span<const gentypes::Role> roles_;
};

}  // namespace vorn::smodelcommands::propertydefc
