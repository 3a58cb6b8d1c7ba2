/*
 * Turns one `def` line into the defaults that later `add` lines of the property list fall back on.
 * DescribeOptions ties each option to a field of Options, Apply turns the decoded fields into one
 * PropertyDefaults value for the sink, and Doc builds the help from an empty record, which keeps
 * the options out of it.
 */
#include "scripts/sservices/smodel/smodelcommands/propertydefc/property_def.h"

#include <utility>

#include "scripts/sservices/smodel/smodelcommands/shared/permissions.h"

namespace vorn::smodelcommands::propertydefc {

terminal::OptionFields<Options> Command::DescribeOptions() {
  using O = Options;
  return terminal::OptionFields<O>()
      .Option("Required", &O::Required, "required", "set default required flag")
      .Option("Unique", &O::Unique, "unique", "set default unique flag")
      .Option("System", &O::System, "system", "set default system flag")
      .Option("List", &O::List, "list", "show subsequent properties in entity lists")
      .Option("Read", &O::Read, "read",
              "default comma-separated roles allowed to read subsequent properties")
      .Option("Write", &O::Write, "write",
              "default comma-separated roles allowed to read and write subsequent properties");
}

std::string Command::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, kInfo.name, kInfo.short_desc);
}

Status Command::Apply(const Context&, shared::PropertySink& sink) {
  const Options& o = options();
  // A failure returns from here, so the sink must not be touched any earlier.
  VORN_ASSIGN_OR_RETURN(gentypes::NodePermissions perms,
                        shared::ResolvePermissions(roles_, o.Read, o.Write), "");
  // After `def --required`, a line `def --unique` leaves Required false, because nothing is merged
  // with the earlier value.
  sink.SetPropertyDefaults(shared::PropertyDefaults{
      .Flags = {.Required = o.Required, .Unique = o.Unique, .System = o.System, .List = o.List},
      .Perms = std::move(perms)});
  return Ok();
}

}  // namespace vorn::smodelcommands::propertydefc
