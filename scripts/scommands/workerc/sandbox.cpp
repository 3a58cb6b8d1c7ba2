/*
 * Translates command-line options into the settings of a dockerfilter::Filter and serves it.
 * Validate does more than check: it decodes the module volume JSON into module_volumes_ and
 * lower-cases the registries into registries_. Run passes on those two members instead of the raw
 * options, so it depends on Validate having succeeded on the same object. Disk access and the
 * temporary directory come from the world, not from options.
 */
#include "scripts/scommands/workerc/sandbox.h"

#include <utility>

#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"
#include "platform/base/ascii.h"
#include "platform/fs/temp_file.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"

namespace vorn::workerc {

namespace {

// A JSON object of strings as Go's json.Unmarshal reads one into a map (null is none).
Expected<std::map<std::string, std::string>> DecodeStringMap(std::string_view text) {
  std::map<std::string, std::string> out;
  const Expected<json::Value> parsed = json::Parse(text);
  if (!parsed) return Fail(InvalidArgument(std::string(kInvalidModuleVolumes)));
  // null counts as an empty mapping, while [] or a number falls through to the error below.
  if (parsed->is_null()) return out;
  const json::Object* members = parsed->IfObject();
  if (!members) return Fail(InvalidArgument(std::string(kInvalidModuleVolumes)));
  for (const json::Member& member : *members) {
    const std::optional<std::string_view> value = member.value.IfString();
    // One value that is not a string rejects the whole mapping: {"a":1} fails, and no partial map
    // is returned.
    if (!value) return Fail(InvalidArgument(std::string(kInvalidModuleVolumes)));
    // Assignment, not insertion: if a key appears twice among the members, the later value wins.
    out[member.key] = std::string(*value);
  }
  return out;
}

}  // namespace

terminal::OptionFields<DockerFilterOptions> DockerFilterCommand::DescribeOptions() {
  using O = DockerFilterOptions;
  // ModuleVolumes is bound as plain text here; its JSON is not looked at until Validate.
  return terminal::OptionFields<O>()
      .Option("Listen", &O::Listen, "listen", "listen address")
      .Option("Socket", &O::Socket, "socket", "Docker daemon socket")
      .Option("Runner", &O::Runner, "runner", "runner ID")
      .Option("Checkout", &O::Checkout, "checkout", "checkout path")
      .Option("CheckoutVolume", &O::CheckoutVolume, "checkout-volume", "checkout volume")
      .Option("Modules", &O::Modules, "modules", "module cache path seen by the runner")
      .Option("ModulesVolume", &O::ModulesVolume, "modules-volume", "module cache volume")
      .Option("ModuleVolumes", &O::ModuleVolumes, "module-volumes",
              "worker-owned volumes for editable modules")
      .Option("ProtectGit", &O::ProtectGit, "protect-git", "protect repository metadata")
      .Option("CheckoutReadOnly", &O::CheckoutReadOnly, "checkout-read-only",
              "mount all sources read-only")
      .Option("WritableModules", &O::WritableModules, "writable-modules", "editable module aliases")
      .Option("Network", &O::Network, "network", "agent network")
      .Option("Proxy", &O::Proxy, "proxy", "egress proxy URL")
      .Option("GoProxy", &O::GoProxy, "go-proxy", "prepared Go dependency proxy URL")
      .Option("GoPrivateHosts", &O::GoPrivateHosts, "go-private-hosts",
              "private Go dependency hosts")
      .Option("Registries", &O::Registries, "registries", "allowed image registries");
}

Status DockerFilterCommand::Validate() {
  const DockerFilterOptions& o = options();
  // Comes before the required options, so a bad mapping is reported even when --runner is missing
  // too. The default "{}" decodes to an empty map.
  VORN_ASSIGN_OR_RETURN(module_volumes_, DecodeStringMap(o.ModuleVolumes), "");
  // The order of this table decides which missing option is named: with none of them given, the
  // error is for "runner". The entries point into the options, so no value is copied.
  const std::pair<std::string_view, const std::string*> required[] = {
      {"runner", &o.Runner},         {"checkout", &o.Checkout},
      {"checkout-volume", &o.CheckoutVolume}, {"modules", &o.Modules},
      {"modules-volume", &o.ModulesVolume},   {"network", &o.Network},
  };
  for (const auto& [name, value] : required) {
    if (value->empty()) return Fail(terminal::OptionRequired(name));
  }
  // The registry of a reference is compared in lower case, so an entry written with capitals
  // is read as the same name.
  registries_.clear();
  // The parsed options keep the spelling the user gave: "B.io:5000" stays in o.Registries and
  // becomes "b.io:5000" in registries_.
  for (const std::string& registry : o.Registries) registries_.push_back(AsciiLower(registry));
  return Ok();
}

Status DockerFilterCommand::Run(const Context& ctx) {
  const DockerFilterOptions& o = options();
  // Designated initializers must follow the declaration order of the struct they fill, so a new
  // field goes in at its declared place.
  dockerfilter::Filter filter = dockerfilter::New(
      {
          .RunnerID = o.Runner,
          .ReadOnly = o.CheckoutReadOnly,
          .WritableModules = o.WritableModules,
          .ModuleVolumes = module_volumes_,
          .ProtectGit = o.ProtectGit,
          .Checkout = o.Checkout,
          .CheckoutVolume = o.CheckoutVolume,
          .Modules = o.Modules,
          .ModulesVolume = o.ModulesVolume,
          .Network = o.Network,
          .Proxy = o.Proxy,
          .GoProxy = o.GoProxy,
          .GoPrivateHosts = o.GoPrivateHosts,
          .Registries = registries_,
      },
      o.Socket);
  // Both fields must be set before Serve is called. The disk is borrowed from the world, which
  // therefore has to outlive the serving.
  filter.Disk = &world_->disk;
  filter.TempDir = fs::SystemTempDir(world_->env.Lookup("TMPDIR"));
  return dockerfilter::Serve(ctx, o.Listen, filter);
}

}  // namespace vorn::workerc
