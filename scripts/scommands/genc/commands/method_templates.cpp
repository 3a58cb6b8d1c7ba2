/*
 * Binds two method names on ViewTemplateData for templates: AreaMethodClients takes a ViewArea,
 * MethodClients takes no argument.
 */
#include "scripts/scommands/genc/commands/view_methods.h"

namespace vorn::commands {

void BindMethodClients(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  b.Method("AreaMethodClients", NotBuilt<D, std::string, ViewArea>("AreaMethodClients"))
      .Method("MethodClients", NotBuilt<D, std::string>("MethodClients"));
}

}  // namespace vorn::commands
