/*
 * Builds one relation from an `add` line and the defaults of its list. Validate notes which of the
 * four defaultable options the line writes and then decodes the words; Apply uses those notes to
 * choose between the line's value and the sink's default, so Validate must have run on the same
 * line first.
 */
#include "scripts/sservices/smodel/smodelcommands/relationaddc/relation_add.h"

#include <utility>

#include "app/terminal/syntax/option_words.h"
#include "scripts/sservices/smodel/smodelcommands/shared/permissions.h"
#include "scripts/sservices/smodel/smodelcommands/shared/statement_options.h"

namespace vorn::smodelcommands::relationaddc {

terminal::OptionFields<Options> Command::DescribeOptions() {
  using O = Options;
  return terminal::OptionFields<O>()
      .Option("Name", &O::Name, "name", "relation name")
      .Option("To", &O::To, "to", "target entity name")
      .Option("Description", &O::Description, "doc", "English description of this relation")
      .Option("OnRemove", &O::OnRemove, "onremove", "remove relation target on delete")
      .Option("System", &O::System, "system", "mark relation as system-managed")
      .Option("ReadFor", &O::ReadFor, "read-for",
              "comma-separated roles allowed to read this relation")
      .Option("WriteFor", &O::WriteFor, "write-for",
              "comma-separated roles allowed to read and write this relation");
}

Status Command::Validate() {
  // One dash counts like two, since the option decoder takes both.
  const terminal::WrittenOptions written(args(), terminal::OptionDashes::kOneOrTwo);
  // A decoded value alone cannot tell an option left out from one written as false, so presence is
  // kept apart. All four marks are overwritten on each run.
  on_remove_set_ = written.Writes("onremove");
  system_set_ = written.Writes("system");
  read_set_ = written.Writes("read-for");
  write_set_ = written.Writes("write-for");
  return shared::DecodeStatementOptions(kInfo.name, Fields(), options(), args());
}

Status Command::Apply(const Context&, shared::RelationSink& sink) {
  const Options& o = options();
  VORN_ASSIGN_OR_RETURN(gentypes::NodePermissions written,
                        shared::ResolvePermissions(roles_, o.ReadFor, o.WriteFor), "");
  shared::RelationDefaults defaults = sink.RelationDefaults();
  // With OnRemove on by default, `--onremove=false` yields false, while a line without the option
  // yields true.
  const gentypes::RelationFlags flags{
      .OnRemove = on_remove_set_ ? o.OnRemove : defaults.Flags.OnRemove,
      .System = system_set_ ? o.System : defaults.Flags.System,
      .Required = defaults.Flags.Required};
  // RelationDefaults() returns by value, so moving these lists out leaves the sink's own defaults
  // intact for the next `add`. A written list replaces the default list and is not added to it.
  gentypes::NodePermissions perms{
      .R = read_set_ ? std::move(written.R) : std::move(defaults.Perms.R),
      .RW = write_set_ ? std::move(written.RW) : std::move(defaults.Perms.RW)};
  return sink.AddRelation(o.Name, o.To, o.Description, flags, std::move(perms));
}

}  // namespace vorn::smodelcommands::relationaddc
