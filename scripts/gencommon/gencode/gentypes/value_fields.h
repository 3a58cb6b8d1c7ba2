#pragma once
// The field body of an object value type: a declarations-only script of `add` lines (one
// field each) and `def` lines (the default of --required for the add lines after it), read
// into the list of fields and checked as one object definition.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"

namespace vorn::gentypes {

/// What a field body builds: the fields in the order of the add lines, and the current default
/// of their --required option.
struct ValueFieldBody {
  std::vector<ValueField> fields;
  bool default_required = false;
};

/// The options of `add`: the field being declared.
struct ValueFieldOptions {
  std::string name;
  std::string type;
  std::string doc;
  std::string label_key;
  std::string help_key;
  bool nullable = false;
  bool required = false;
};

inline constexpr std::string_view kValueFieldsDesc = "Declare owned value fields or their defaults";

/// `add --name N --type T [--doc D] [--label-key K] [--help-key K] [--nullable] [--required]`:
/// appends one field. Names are checked once the whole body is read.
class ValueFieldAddStatement
    : public terminal::StatementBase<ValueFieldAddStatement, ValueFieldBody, ValueFieldOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "add", .short_desc = kValueFieldsDesc};
  static terminal::OptionFields<ValueFieldOptions> DescribeOptions();

  /// `default_required` is the flag of the body the statement is registered for.
  explicit ValueFieldAddStatement(const bool* default_required)
      : default_required_(default_required) {}
  /// Parse decodes into a copy of the registered statement: the copy takes the body's
  /// default-required flag as it stands when the line is parsed, so a `def` line governs the
  /// add lines after it.
  ValueFieldAddStatement(const ValueFieldAddStatement& other)
      : StatementBase(other), default_required_(other.default_required_) {
    options().required = *default_required_;
  }

  Status Apply(const Context& ctx, ValueFieldBody& body);

 private:
  const bool* default_required_;
};

struct ValueFieldDefOptions {
  bool required = false;
};

/// `def [--required]`: the default of --required for the add lines after it (off again for a
/// def without it).
class ValueFieldDefStatement
    : public terminal::StatementBase<ValueFieldDefStatement, ValueFieldBody,
                                     ValueFieldDefOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "def", .short_desc = kValueFieldsDesc};
  static terminal::OptionFields<ValueFieldDefOptions> DescribeOptions();

  Status Apply(const Context& ctx, ValueFieldBody& body);
};

/// Reads the field body `body` in a declarations-only terminal with no name whose only
/// commands are add and def (no placeholder expansion, no environment), then checks the fields
/// as an object definition (ValidateValueDefinition). The body's lines carry no location: the
/// caller's statement supplies it. Errors: the script syntax errors; "Unknown command: %s" for
/// any other command (help included); the option decoder's errors; then those of
/// ValidateValueDefinition. The first failure ends the read and no list is returned. The body
/// runs under `ctx`, the caller's: a cancelled one stops it between lines.
[[nodiscard]] Expected<std::vector<ValueField>> ParseValueFields(const Context& ctx,
                                                                 std::string_view body);

}  // namespace vorn::gentypes
