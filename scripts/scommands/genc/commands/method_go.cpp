#include "scripts/scommands/genc/commands/method_go.h"

#include "platform/base/ascii.h"
#include "scripts/scommands/genc/commands/view_methods.h"

namespace vorn::commands {

std::string MethodGoName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool start = true;
  for (const char c : name) {
    if (c == '.' || c == '-' || c == '_') {
      start = true;
      continue;
    }
    out.push_back(start ? AsciiToUpper(c) : c);
    start = false;
  }
  return out;
}

void BindGoMethodSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  using gotemplate::Value;
  b.Method("GoNormalizers", NotBuilt<D, Value>("GoNormalizers"))
      .Method("GoValidators", NotBuilt<D, Value>("GoValidators"))
      .Method("MethodGoInterfaces", NotBuilt<D, std::string>("MethodGoInterfaces"));
}

}  // namespace vorn::commands
