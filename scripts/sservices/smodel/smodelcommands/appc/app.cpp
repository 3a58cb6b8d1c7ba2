/*
 * Binds the six options of the app statement to the fields of AppOptions and passes them to the
 * provider in a single call, whose status is returned unchanged.
 */
#include "scripts/sservices/smodel/smodelcommands/appc/app.h"

namespace vorn::smodelcommands::appc {

terminal::OptionFields<AppOptions> Command::DescribeOptions() {
  return terminal::OptionFields<AppOptions>()
      .Option("Name", &AppOptions::name, "name", "application name")
      .Option("Path", &AppOptions::path, "path", "output directory")
      .Option("GoPrefix", &AppOptions::go_prefix, "go-prefix", "Go package prefix")
      .Option("TerminalPrefix", &AppOptions::terminal_prefix, "terminal-prefix",
              "terminal env prefix")
      .Option("DefaultLanguage", &AppOptions::default_language, "default-language",
              "default application language code")
      .Option("SupportedLanguages", &AppOptions::supported_languages, "supported-languages",
              "comma-separated supported language codes");
}

Status Command::Run(const Context&) {
  const AppOptions& o = options();
  // The first five arguments are all strings, so a swapped pair would still compile; their order
  // has to follow the parameters of SetApp.
  return provider_->SetApp(o.name, o.path, o.go_prefix, o.terminal_prefix, o.default_language,
                           o.supported_languages);
}

}  // namespace vorn::smodelcommands::appc
