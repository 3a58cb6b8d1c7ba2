#pragma once
// Generated source files from their skeletons: the Go and TypeScript templates embedded under
// app/static/sources, rendered with the template engine over records bound for templates.

#include <string>
#include <string_view>

#include "platform/gotemplate/value.h"

namespace vorn::commands {

/// The skeleton `name` (a path below app/static/sources, such as "go/value.go.tmpl") rendered
/// over `data`. The skeletons are part of the build, so one that is missing, does not parse or
/// fails to render over the record its generator passes is a defect: it raises vorn::Panic
/// with the engine's message.
std::string RenderSkeleton(std::string_view name, const gotemplate::Value& data);
/// The template `part` that skeleton `name` defines, rendered over `data` (a skeleton made of
/// parts that its generator also renders one by one).
std::string RenderSkeleton(std::string_view name, const gotemplate::Value& data,
                           std::string_view part);

/// The embedded file `name` below app/static/sources as it is (a source copied without
/// rendering); a missing one raises vorn::Panic.
std::string_view SkeletonText(std::string_view name);

}  // namespace vorn::commands
