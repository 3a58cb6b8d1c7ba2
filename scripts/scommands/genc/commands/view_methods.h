#pragma once
// The methods templates reach on .Views and on a selected view, bound by the source files that
// write them: each file binds its own methods onto the records of views.h, so the view data
// grows one source at a time.

#include "platform/gotemplate/binding.h"
#include "scripts/scommands/genc/commands/views.h"

namespace vorn::commands {

/// Web definitions, component imports and client areas (views.cpp, view_areas.cpp).
void BindWebViewMethods(gotemplate::Binding<ViewTemplateData>& b);
/// MethodGoInterfaces, GoNormalizers and GoValidators (method_go.cpp).
void BindGoMethodSources(gotemplate::Binding<ViewTemplateData>& b);
/// MethodClients and AreaMethodClients (method_templates.cpp).
void BindMethodClients(gotemplate::Binding<ViewTemplateData>& b);
/// AngularPublication on the view data and the Angular methods of a selected view
/// (angular_views.cpp).
void BindAngularSources(gotemplate::Binding<ViewTemplateData>& b);
void BindAngularSources(gotemplate::Binding<SelectedView>& b);
/// FoundationGoAdapters (foundation.cpp), which also binds the foundation clients and hosts
/// (foundation_host.cpp).
void BindFoundationSources(gotemplate::Binding<ViewTemplateData>& b);
void BindFoundationHostSources(gotemplate::Binding<ViewTemplateData>& b);

}  // namespace vorn::commands
