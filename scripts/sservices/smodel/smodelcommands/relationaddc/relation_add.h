#pragma once
// `add`, the relation statement of a relation list: one relation, its flags and permissions
// taken from the line where it writes them and from the list's defaults where it does not.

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

namespace vorn::smodelcommands::relationaddc {

struct Options {
  std::string Name;
  std::string To;
  std::string Description;
  bool OnRemove = false;
  bool System = false;
  std::vector<std::string> ReadFor;
  std::vector<std::string> WriteFor;
};

/// `add --name N --to E [--doc D] [--onremove] [--system] [--read-for R,...]
/// [--write-for R,...]`: resolves the role names (shared::ResolvePermissions, its error as it
/// is), then hands the relation to the sink's AddRelation, which finds the target. A flag or
/// role list the line does not write is the sink's default (Required always is); an option
/// counts as written when a word of the line is the option with one or two dashes, alone or
/// followed by "=".
class Command : public terminal::StatementBase<Command, shared::RelationSink, Options> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "add", .short_desc = "Add a relation", .positional = terminal::PositionalArgs::kAll};
  static terminal::OptionFields<Options> DescribeOptions();

  /// `roles` are the model's roles; they must outlive every run of the statement.
  explicit Command(std::span<const gentypes::Role> roles = {}) : roles_(roles) {}

  Status Apply(const Context& ctx, shared::RelationSink& sink);

 protected:
  Status Validate() override;

 private:
  std::span<const gentypes::Role> roles_;
  bool on_remove_set_ = false;
  bool system_set_ = false;
  bool read_set_ = false;
  bool write_set_ = false;
};

}  // namespace vorn::smodelcommands::relationaddc
