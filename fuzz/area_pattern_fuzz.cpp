// Client area patterns: any text compiled as a Go regular expression fails with Go's
// "error parsing regexp: " message, the same one every time, or gives an expression that
// matches. The input is the pattern, then after each NUL a view ID to match (the pattern
// itself when there is none).

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/view_areas.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size));
  const std::string pattern = parts.front();
  if (parts.size() == 1) parts.push_back(pattern);

  vorn::Expected<std::shared_ptr<const re2::RE2>> first = vorn::commands::CompileGoRegexp(pattern);
  vorn::Expected<std::shared_ptr<const re2::RE2>> second =
      vorn::commands::CompileGoRegexp(pattern);
  VORN_CHECK(first.has_value() == second.has_value(), "a pattern that compiles only once");
  if (!first) {
    const std::string& message = first.error().message();
    VORN_CHECK(message.starts_with("error parsing regexp: "), "a failure off Go's wording");
    VORN_CHECK(message.ends_with("`"), "a failure without the offending part");
    VORN_CHECK(message == second.error().message(), "a failure that changes");
    return 0;
  }
  const re2::RE2& expression = **first;
  VORN_CHECK(expression.ok(), "a compiled expression that is not ok");
  VORN_CHECK(expression.pattern() == pattern, "a compiled expression of another pattern");
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const bool anywhere = re2::RE2::PartialMatch(parts[i], expression);
    const bool whole = re2::RE2::FullMatch(parts[i], expression);
    VORN_CHECK(!whole || anywhere, "a whole match that is no match");
    VORN_CHECK(anywhere == re2::RE2::PartialMatch(parts[i], **second), "matches that differ");
  }
  return 0;
}
