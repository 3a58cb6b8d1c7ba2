#include "scripts/scommands/genc/commands/view_methods.h"

namespace vorn::commands {

void BindFoundationSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  b.Method("FoundationGoAdapters", NotBuilt<D, std::string>("FoundationGoAdapters"));
  BindFoundationHostSources(b);
}

}  // namespace vorn::commands
