#pragma once
// `add`, the property statement of a property list: one property, its flags and permissions
// taken from the line where it writes them and from the list's defaults where it does not.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/role.h"
#include "scripts/gencommon/gencode/gentypes/type.h"
#include "scripts/sservices/smodel/smodelcommands/shared/property_sink.h"

namespace vorn::smodelcommands::propertyaddc {

struct Options {
  std::string Name;
  std::string Type;
  std::string Description;
  bool Required = false;
  bool Unique = false;
  bool System = false;
  bool List = false;
  std::vector<std::string> ReadFor;
  std::vector<std::string> WriteFor;
};

/// The statement's own type table: the 31 built-in type identifiers matched exactly as
/// written, so the identifier type is "ID" here and "id", "Id" and "Email" find nothing.
std::optional<gentypes::Type> LookupType(std::string_view name);

/// `add --name N --type T [--doc D] [--required] [--unique] [--system] [--list]
/// [--read-for R,...] [--write-for R,...]`: hands one property to the list's sink.
///
/// The type is looked up in LookupType, then, when the sink is a shared::PropertyTypeLookup,
/// by the sink, whose answer replaces the first; none: "unknown property type %q" (the type
/// as written). Then the role names are resolved (shared::ResolvePermissions, its error as it
/// is). A flag the line does not write, and a role list it does not write, is the sink's
/// default; an option counts as written when a word of the line is the option with one or two
/// dashes, alone or followed by "=". The name goes through NameFromUnderscore, which raises
/// its failure for a name that does not start with a letter.
class Command : public terminal::StatementBase<Command, shared::PropertySink, Options> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "add", .short_desc = "Add a property", .positional = terminal::PositionalArgs::kAll};
  static terminal::OptionFields<Options> DescribeOptions();

  /// `roles` are the model's roles; they must outlive every run of the statement.
  explicit Command(std::span<const gentypes::Role> roles = {}) : roles_(roles) {}

  Status Apply(const Context& ctx, shared::PropertySink& sink);

 protected:
  Status Validate() override;

 private:
  std::span<const gentypes::Role> roles_;
  bool required_set_ = false;
  bool unique_set_ = false;
  bool system_set_ = false;
  bool list_set_ = false;
  bool read_set_ = false;
  bool write_set_ = false;
};

}  // namespace vorn::smodelcommands::propertyaddc
