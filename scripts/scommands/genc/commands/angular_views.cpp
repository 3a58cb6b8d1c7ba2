#include "scripts/scommands/genc/commands/view_methods.h"

namespace vorn::commands {

void BindAngularSources(gotemplate::Binding<ViewTemplateData>& b) {
  using D = ViewTemplateData;
  using gotemplate::Value;
  b.Method("AngularPublication", NotBuilt<D, Value, SelectedView>("AngularPublication"));
}

void BindAngularSources(gotemplate::Binding<SelectedView>& b) {
  using S = SelectedView;
  using gotemplate::Value;
  b.Method("AngularLayout", NotBuilt<S, Value, std::string>("AngularLayout"))
      .Method("AngularMemoryForm", NotBuilt<S, Value>("AngularMemoryForm"))
      .Method("AngularNavigationPage", NotBuilt<S, Value>("AngularNavigationPage"))
      .Method("AngularProfile", NotBuilt<S, std::string>("AngularProfile"))
      .Method("HasSampleContext", NotBuilt<S, bool>("HasSampleContext"));
}

}  // namespace vorn::commands
