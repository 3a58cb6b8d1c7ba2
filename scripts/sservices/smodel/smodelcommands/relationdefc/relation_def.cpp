/*
 * Turns one `def` line into the defaults for later `add` lines of the relation list. The decoded
 * options pass through Apply, which resolves the role names and then gives the sink flags and
 * roles as a single value; Doc passes an empty record, so the help shows only name and
 * description.
 */
#include "scripts/sservices/smodel/smodelcommands/relationdefc/relation_def.h"

#include <utility>

#include "scripts/sservices/smodel/smodelcommands/shared/permissions.h"

namespace vorn::smodelcommands::relationdefc {

terminal::OptionFields<Options> Command::DescribeOptions() {
  using O = Options;
  return terminal::OptionFields<O>()
      .Option("OnRemove", &O::OnRemove, "onremove", "set default onremove flag")
      .Option("System", &O::System, "system", "set default system flag")
      .Option("Read", &O::Read, "read",
              "default comma-separated roles allowed to read subsequent relations")
      .Option("Write", &O::Write, "write",
              "default comma-separated roles allowed to read and write subsequent relations");
}

std::string Command::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, kInfo.name, kInfo.short_desc);
}

Status Command::Apply(const Context&, shared::RelationSink& sink) {
  const Options& o = options();
  VORN_ASSIGN_OR_RETURN(gentypes::NodePermissions perms,
                        shared::ResolvePermissions(roles_, o.Read, o.Write), "");
  // Required has no option here, so it is fixed to false; the relation `add` copies it from these
  // defaults into its flags.
  sink.SetRelationDefaults(shared::RelationDefaults{
      .Flags = {.OnRemove = o.OnRemove, .System = o.System, .Required = false},
      .Perms = std::move(perms)});
  return Ok();
}

}  // namespace vorn::smodelcommands::relationdefc
