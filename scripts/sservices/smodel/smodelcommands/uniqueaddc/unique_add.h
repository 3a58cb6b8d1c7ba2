#pragma once
// `unique:add`, the one statement of a constraints text: a table-level unique constraint over
// two or more property or relation names.

#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::smodelcommands::uniqueaddc {

/// What takes the constraints of one text.
class Sink {
 public:
  virtual ~Sink();

  /// Takes one constraint: the field names exactly as written.
  [[nodiscard]] virtual Status AddUniqueConstraint(std::vector<std::string> fields) = 0;
};

struct Options {
  std::vector<std::string> Fields;
};

/// `unique:add --fields A,B[,...]`: hands a copy of the names, exactly as written between the
/// commas (not trimmed, empty entries kept), to the sink. Fewer than two: "unique:add requires
/// at least two --fields". The names are checked by the entity that takes the constraint.
class Command : public terminal::StatementBase<Command, Sink, Options> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "unique:add",
                                               .short_desc = "Add a table-level unique constraint",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<Options> DescribeOptions();

  /// The help names the option as taking property or relation names.
  std::string Doc() const override;
  Status Apply(const Context& ctx, Sink& sink);
};

}  // namespace vorn::smodelcommands::uniqueaddc
