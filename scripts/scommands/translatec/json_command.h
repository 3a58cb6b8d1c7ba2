#pragma once
// translate:json: adds translation definitions (or fixed translations) to a catalog held in a
// translate::Registry; nothing is written until the registry's owner flushes it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translatec {

struct JSONOptions {
  std::string Out;
  std::string SourceLanguage = "en";
  std::string Language;
  bool Fixed = false;
  std::string Body;
  std::string Context;
};

/// Maps the --out value to a path.
using PathMapping = std::function<std::string(std::string_view out)>;

/// translate:json --out=F --body=DEFS [--source-lang=en] [--context=C] [--fixed --language=L].
/// Parse errors, in order: "translate:json requires --out", "translate:json requires --body",
/// "translate:json --fixed requires --language". Run: the definitions' error; the catalog
/// path (`catalog_path` of --out, or --out itself) must resolve inside the working directory
/// ("path %q must be within the current working directory"); with `runtime_path`, the runtime
/// path of --out is recorded for the catalog; then the registry's Define error unchanged.
class JSONCommand : public terminal::CommandBase<JSONCommand, JSONOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "translate:json",
      .short_desc = "Add translation definitions to an in-memory JSON catalog"};
  static terminal::OptionFields<JSONOptions> DescribeOptions();

  JSONCommand(std::shared_ptr<translate::Registry> registry, PathMapping catalog_path,
              PathMapping runtime_path)
      : registry_(std::move(registry)),
        catalog_path_(std::move(catalog_path)),
        runtime_path_(std::move(runtime_path)) {}

  /// The name and the description only: the options belong to each run, not to the command.
  std::string Doc() const override;

  Status Run(const Context& ctx) override;

 protected:
  Status Validate() override;

 private:
  std::shared_ptr<translate::Registry> registry_;
  PathMapping catalog_path_;
  PathMapping runtime_path_;
};

/// The main terminal's translate:json: catalog paths cleaned lexically, no runtime paths.
std::shared_ptr<JSONCommand> NewJSONCommand(std::shared_ptr<translate::Registry> registry);

}  // namespace vorn::translatec
