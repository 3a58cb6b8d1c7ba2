#include "scripts/sservices/smodel/smodelcommands/uniqueaddc/unique_add.h"

#include "platform/base/no_destructor.h"

namespace vorn::smodelcommands::uniqueaddc {

Sink::~Sink() = default;

terminal::OptionFields<Options> Command::DescribeOptions() {
  // What the option decoder says of the option; the help says more (see Doc).
  return terminal::OptionFields<Options>().Option(
      "Fields", &Options::Fields, "fields",
      "comma-separated property names forming the unique constraint");
}

std::string Command::Doc() const {
  // Never destroyed: commands may be used until the process exits.
  static const NoDestructor<terminal::OptionFields<Options>> help(
      terminal::OptionFields<Options>().Documented(
          "Fields", "fields",
          "comma-separated property or relation names forming the unique constraint", ""));
  return terminal::GenerateDoc(help->record(), kInfo.name, kInfo.short_desc);
}

Status Command::Apply(const Context&, Sink& sink) {
  if (options().Fields.size() < 2) return FailInvalid("unique:add requires at least two --fields");
  return sink.AddUniqueConstraint(options().Fields);
}

}  // namespace vorn::smodelcommands::uniqueaddc
