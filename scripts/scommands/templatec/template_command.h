#pragma once
// template:init, template:validate, template:version, template:publish, template:list,
// template:show and template:pull: one command type whose action is the word after the colon.
// The first three work on a template source directory here; the others go to the template
// registry through its client.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::templatec {

/// The options and argument of a template command, fields in declared order.
struct TemplateOptions {
  std::string Path = ".";
  std::string Name;
  std::string Reference;
};

/// The seven actions, in the order they are registered.
inline constexpr std::string_view kActions[] = {"init", "validate", "version", "publish",
                                                "list", "show",     "pull"};

class Command : public terminal::CommandBase<Command, TemplateOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "template:init",
      .short_desc = "Manage versioned project templates",
      .positional = terminal::PositionalArgs::kSome};

  /// `world` (not owned) must outlive the command and its parsed copies.
  Command(const outside::Outside& world, std::string action);

  /// "template:" and the action.
  std::string CommandName() const;
  /// "Manage versioned project templates: " and the action.
  std::string ShortDesc() const override;
  void AppendShortDesc(std::string& out) const override;
  /// The generated help of the action's options under CommandName.
  std::string Doc() const override;

  /// The path resolved within the working directory for every action; then init creates the
  /// directory, version rewrites the manifest's version, validate builds and checks the
  /// archive and prints "NAME@VERSION SHA256 (SIZE bytes)". Publish, list
  /// and show build the registry client and print its record as indented JSON (a list the
  /// registry left out as null); pull prints "NAME@VERSION" and the cached archive's path.
  Status Run(const Context& ctx) override;

 protected:
  /// Options first: each word beginning with "-" ("-" alone too) is an option and, unless it
  /// holds "=", takes the next word as its value ("flag %s requires a value" at the end).
  Expected<std::optional<std::vector<std::string>>> ArrangeWords(
      std::span<const std::string> args) const override;
  /// --path for init, validate, version and publish; --name for init.
  Status BeforeDecode(terminal::ArgDecoder& decoder,
                      const terminal::WrittenOptions& written) override;
  /// The positional count ("usage: vorn template:%s %s"), --name ("--name must be
  /// namespace/name") and the version ("invalid semantic version").
  Status Validate() override;

 private:
  const outside::Outside* world_;
  std::string action_;
};

}  // namespace vorn::templatec
