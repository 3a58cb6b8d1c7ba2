#pragma once
// app: the statement that sets the application's identity and build settings.

#include <memory>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/sservices/smodel/smodelcommands/shared/provider.h"

namespace vorn::smodelcommands::appc {

struct AppOptions {
  std::string name;
  std::string path;
  std::string go_prefix;
  std::string terminal_prefix;
  std::string default_language;
  std::vector<std::string> supported_languages;
};

/// Hands its six options to Provider::SetApp, whose error is the statement's.
class Command : public terminal::CommandBase<Command, AppOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "app", .short_desc = "Set the base application model fields"};
  static terminal::OptionFields<AppOptions> DescribeOptions();

  explicit Command(shared::Provider& provider) : provider_(&provider) {}

  Status Run(const Context& ctx) override;

 private:
  shared::Provider* provider_;  // not owned; outlives the terminal
};

}  // namespace vorn::smodelcommands::appc
