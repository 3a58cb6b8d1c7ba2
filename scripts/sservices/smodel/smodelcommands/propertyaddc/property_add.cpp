/*
 * Reads one `add` statement into a gentypes::Property and passes it to the property list's sink.
 * Validate has to run before Apply: it notes which options the line writes and decodes them, and
 * Apply uses those notes to choose, field by field, between the line's value and the sink's
 * default. The type and the roles must both resolve before the property is built, so a failure in
 * either adds nothing.
 */
#include "scripts/sservices/smodel/smodelcommands/propertyaddc/property_add.h"

#include <utility>

#include <fmt/format.h>

#include "app/terminal/syntax/option_words.h"
#include "platform/gosem/strconv.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/sservices/smodel/smodelcommands/shared/permissions.h"
#include "scripts/sservices/smodel/smodelcommands/shared/statement_options.h"

namespace vorn::smodelcommands::propertyaddc {

// Returns a copy of the table entry, so Apply can move it into the property without touching the
// shared table.
std::optional<gentypes::Type> LookupType(std::string_view name) {
  const gentypes::Type* type = gentypes::FindBuiltinType(name);
  if (type == nullptr) return std::nullopt;
  return *type;
}

terminal::OptionFields<Options> Command::DescribeOptions() {
  using O = Options;
  return terminal::OptionFields<O>()
      .Option("Name", &O::Name, "name", "property name")
      .Option("Type", &O::Type, "type", "property type")
      .Option("Description", &O::Description, "doc", "English description of this property")
      .Option("Required", &O::Required, "required", "mark property as required")
      .Option("Unique", &O::Unique, "unique", "mark property as unique")
      .Option("System", &O::System, "system", "mark property as system-managed")
      .Option("List", &O::List, "list", "show property in entity lists")
      .Option("ReadFor", &O::ReadFor, "read-for",
              "comma-separated roles allowed to read this property")
      .Option("WriteFor", &O::WriteFor, "write-for",
              "comma-separated roles allowed to read and write this property");
}

Status Command::Validate() {
  // One dash counts like two, since the option decoder takes both.
  const terminal::WrittenOptions written(args(), terminal::OptionDashes::kOneOrTwo);
  // Presence is kept apart from the value because a false or an empty list in the options may be
  // just the initial one. All six notes are assigned on each call, so none is left over from an
  // earlier line.
  required_set_ = written.Writes("required");
  unique_set_ = written.Writes("unique");
  system_set_ = written.Writes("system");
  list_set_ = written.Writes("list");
  read_set_ = written.Writes("read-for");
  write_set_ = written.Writes("write-for");
  return shared::DecodeStatementOptions(kInfo.name, Fields(), options(), args());
}

Status Command::Apply(const Context&, shared::PropertySink& sink) {
  const Options& o = options();
  std::optional<gentypes::Type> type = LookupType(o.Type);
  if (const auto* lookup = dynamic_cast<const shared::PropertyTypeLookup*>(&sink)) {
    type = lookup->LookupType(o.Type);
  }
  if (!type) return FailInvalid("unknown property type {}", gosem::Quote(o.Type));
  VORN_ASSIGN_OR_RETURN(gentypes::NodePermissions written,
                        shared::ResolvePermissions(roles_, o.ReadFor, o.WriteFor), "");

  // Each field falls back by itself: a line with --read-for but no --write-for takes R from the
  // line and RW from these defaults.
  const shared::PropertyDefaults defaults = sink.PropertyDefaults();
  gentypes::Property property{
      .Name = gencomm::NameFromUnderscore(o.Name),
      .Type = std::move(*type),
      .Doc = o.Description,
      .Flags = {.Required = required_set_ ? o.Required : defaults.Flags.Required,
                .Unique = unique_set_ ? o.Unique : defaults.Flags.Unique,
                .System = system_set_ ? o.System : defaults.Flags.System,
                .List = list_set_ ? o.List : defaults.Flags.List},
      .Perms = {.R = read_set_ ? std::move(written.R) : defaults.Perms.R,
                .RW = write_set_ ? std::move(written.RW) : defaults.Perms.RW},
      .Group = nullptr,
  };
  return sink.AddProperty(std::move(property));
}

}  // namespace vorn::smodelcommands::propertyaddc
