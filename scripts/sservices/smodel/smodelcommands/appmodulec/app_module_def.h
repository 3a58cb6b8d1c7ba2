#pragma once
// app:module:def: declares an application module type: the entity roles it binds, the fields
// it expects of each role's entity (property and relation maps), its typed variables and the
// other instances it depends on. Each is an option whose key holds a colon.
//
//   app:module:def --type=shop --entity:product="--required" --property:map:product=<<END
//   def --name=title --type=web_title --required
//   END

#include <memory>
#include <span>
#include <string>

#include "app/terminal/command.h"
#include "platform/base/error.h"
#include "scripts/sservices/smodel/smodelcommands/appmodulec/sink.h"

namespace vorn::appmodulec {

/// The statement. Its options are "type", "name" (legacy form of "type") and every key of
/// the line that holds a colon. Errors of Run: "app:module:def requires --type (or legacy
/// --name)", "app:module:def --name and --type must match when both are provided"; per key
/// (in no fixed order) "application module %q property map %q: %w", "application module %q
/// relation map %q: %w", "unsupported application module definition %q", "unknown
/// application module property type %q", "property variable %q is defined more than once";
/// then "application module %q property map references undefined entity role %q" and the
/// same for relation maps; then the sink's error.
class DefinitionCommand final : public terminal::Command {
 public:
  explicit DefinitionCommand(Sink& sink) : sink_(&sink) {}

  std::string Doc() const override;
  std::string ShortDesc() const override { return "Define a reusable application module"; }
  [[nodiscard]] Expected<std::unique_ptr<terminal::ParsedCommand>> Parse(
      terminal::ArgDecoder& decoder, std::span<const std::string> args) const override;

 private:
  Sink* sink_;  // not owned; outlives the terminal
};

}  // namespace vorn::appmodulec
