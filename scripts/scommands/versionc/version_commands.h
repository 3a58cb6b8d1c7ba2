#pragma once
// version, build:info, version:set and version:bump: the tool's version as it runs, the build
// information record, and the maintenance of the source tree's version file.

#include <string>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"

namespace vorn::versionc {

/// version: the tool's version and a line feed.
class ShowCommand : public terminal::CommandBase<ShowCommand, terminal::NoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "version",
                                               .short_desc = "Print the vorn version",
                                               .positional = terminal::PositionalArgs::kAll};
  /// `world` (not owned) must outlive the command and its parsed copies.
  explicit ShowCommand(const outside::Outside& world) : world_(&world) {}
  Status Run(const Context& ctx) override;

 protected:
  /// "version accepts no arguments".
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

struct BuildInfoOptions {
  std::string Output;
};

/// build:info: {"version":…,"mode":…} and a line feed, to standard output or, with
/// --output, to a file inside the working directory (0644, replaced atomically).
class BuildInfoCommand : public terminal::CommandBase<BuildInfoCommand, BuildInfoOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "build:info",
      .short_desc = "Print the compiled version and the build mode as JSON",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<BuildInfoOptions> DescribeOptions();
  explicit BuildInfoCommand(const outside::Outside& world) : world_(&world) {}
  /// The help lists no options.
  std::string Doc() const override { return DocWithoutOptions(); }
  Status Run(const Context& ctx) override;

 protected:
  /// A positional argument is "invalid argument".
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

struct SetOptions {
  std::string Value;
};

/// version:set <semver>: writes the version file and prints the version.
class SetCommand : public terminal::CommandBase<SetCommand, SetOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "version:set",
                                               .short_desc = "Set the source version",
                                               .positional = terminal::PositionalArgs::kAll};
  explicit SetCommand(const outside::Outside& world) : world_(&world) {}
  std::string Doc() const override;
  Status Run(const Context& ctx) override;

 protected:
  /// Exactly one word ("usage: vorn version:set <semver>"), a valid version ("invalid
  /// semantic version %q").
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

struct BumpOptions {
  std::string Part;
};

/// version:bump <major|minor|patch>: reads, bumps and writes the version file and prints the
/// new version.
class BumpCommand : public terminal::CommandBase<BumpCommand, BumpOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "version:bump",
                                               .short_desc = "Increment the source version",
                                               .positional = terminal::PositionalArgs::kAll};
  explicit BumpCommand(const outside::Outside& world) : world_(&world) {}
  std::string Doc() const override;
  Status Run(const Context& ctx) override;

 protected:
  /// Exactly one of the three words in lower case ("usage: vorn version:bump
  /// <major|minor|patch>").
  Status Validate() override;

 private:
  const outside::Outside* world_;
};

}  // namespace vorn::versionc
