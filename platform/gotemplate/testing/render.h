#pragma once
// Render: one template text executed over one value, for tests of records bound for templates.

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/gotemplate/template.h"

namespace vorn::gotemplate::testing {

/// Parses `text` as a template named "t" and executes it over `data`: the output, or the
/// parse or execution error.
[[nodiscard]] inline Expected<std::string> Render(std::string_view text, const Value& data) {
  Template t = Template::New("t");
  VORN_TRY(t.Parse(text), "");
  std::string out;
  VORN_TRY(t.Execute(out, data), "");
  return out;
}

}  // namespace vorn::gotemplate::testing
