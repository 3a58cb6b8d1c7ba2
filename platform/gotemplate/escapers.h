#pragma once
// The escaping functions of templates: html, js and urlquery, over the text of their arguments
// as Go's evalArgs prints it. Internal to the template engine.

#include <span>
#include <string>
#include <string_view>

#include "platform/gotemplate/value.h"

namespace vorn::gotemplate::internal {

/// The text of the arguments as the escaping functions see it: fmt.Sprint of the values, with
/// pointers followed and nil printed as "<no value>".
std::string EvalArgs(std::span<const Value> args);
/// Go's template.HTMLEscapeString: the five special characters as entities, NUL as U+FFFD.
std::string HtmlEscape(std::string_view s);
/// Go's template.JSEscapeString: quotes, backslash, <>&= and control characters escaped, other
/// non-printable runes as \uXXXX.
std::string JsEscape(std::string_view s);
/// Go's url.QueryEscape.
std::string QueryEscape(std::string_view s);

}  // namespace vorn::gotemplate::internal
