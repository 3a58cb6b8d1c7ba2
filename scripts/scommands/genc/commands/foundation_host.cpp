#include "scripts/scommands/genc/commands/view_methods.h"

namespace vorn::commands {

void BindFoundationHostSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  b.Method("FoundationAuthenticatedHostGo",
           NotBuilt<D, std::string>("FoundationAuthenticatedHostGo"))
      .Method("FoundationAuthenticatedHostWeb",
              NotBuilt<D, std::string>("FoundationAuthenticatedHostWeb"))
      .Method("FoundationClients", NotBuilt<D, std::string>("FoundationClients"))
      .Method("FoundationHostGo", NotBuilt<D, std::string>("FoundationHostGo"))
      .Method("FoundationHostWeb", NotBuilt<D, std::string>("FoundationHostWeb"));
}

}  // namespace vorn::commands
