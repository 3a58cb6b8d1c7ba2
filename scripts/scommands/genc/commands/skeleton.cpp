/*
 * Looks up an embedded skeleton by name, parses it anew for each rendering and executes it into a
 * string, either whole or as one named part. A failed lookup, parse or execution leaves as a
 * Panic, so a caller gets complete text or an exception and no half-written output.
 */
#include "scripts/scommands/genc/commands/skeleton.h"

#include "app/static/static.h"
#include "platform/gotemplate/template.h"

namespace vorn::commands {

std::string_view SkeletonText(std::string_view name) {
  const Expected<std::string_view> text = staticfiles::SourceSkeleton(name);
  if (!text) throw Panic(text.error().message());
  return *text;
}

namespace {

gotemplate::Template ParseSkeleton(std::string_view name) {
  gotemplate::Template skeleton = gotemplate::Template::New(std::string(name));
  if (Status parsed = skeleton.Parse(SkeletonText(name)); !parsed) {
    throw Panic(parsed.error().message());
  }
  return skeleton;
}

}  // namespace

std::string RenderSkeleton(std::string_view name, const gotemplate::Value& data) {
  std::string out;
  if (Status rendered = ParseSkeleton(name).Execute(out, data); !rendered) {
    throw Panic(rendered.error().message());
  }
  return out;
}

std::string RenderSkeleton(std::string_view name, const gotemplate::Value& data,
                           std::string_view part) {
  std::string out;
  // The whole skeleton is parsed even for one part, because `part` is looked up among the
  // templates it defines.
  if (Status rendered = ParseSkeleton(name).ExecuteTemplate(out, part, data); !rendered) {
    throw Panic(rendered.error().message());
  }
  return out;
}

}  // namespace vorn::commands
