#pragma once
// Provider: what the statements of the model language change the model under construction
// through. The model provider implements it; tests of a statement hand in their own.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vorn::smodelcommands::shared {

class Provider {
 public:
  virtual ~Provider();

  /// The application's name, output directory, Go prefix, terminal prefix, default language
  /// and supported languages, each set at most once to a value other than its default. The
  /// first failing setting ends it; the earlier ones keep their new values.
  [[nodiscard]] virtual Status SetApp(std::string_view name, std::string_view out_dir,
                                      std::string_view go_prefix,
                                      std::string_view terminal_prefix,
                                      std::string_view default_language,
                                      const std::vector<std::string>& supported_languages) = 0;
  /// Appends a role; a name used before adds a second role of that name.
  [[nodiscard]] virtual Status AddRole(std::string_view name, bool super) = 0;
};

}  // namespace vorn::smodelcommands::shared
