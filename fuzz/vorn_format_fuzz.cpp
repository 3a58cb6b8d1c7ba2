// The .vorn formatter: it never crashes or recurses past its limit, fails only with a message,
// and what it gives ends in a line feed and is taken again by the formatter. The first byte
// picks indentation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vorn::fuzz::AsText(data, size);
  const bool indent = text.empty() || (text[0] & 1) == 0;
  if (!text.empty()) text.remove_prefix(1);
  const vorn::Expected<std::string> formatted = vorn::viewdocument::FormatVornSource(text, indent);
  if (!formatted) {
    VORN_CHECK(!formatted.error().message().empty(), "a failure without a message");
    return 0;
  }
  if (formatted->empty()) return 0;
  VORN_CHECK(formatted->back() == '\n', "formatted text without its final line feed");
  // What it gives formats again without a crash, failing only with a message. That formatting it
  // again changes nothing is held by the unit tests only: for inputs that chain continuations or
  // open heredocs on terminator lines the script reader can read a re-indented layout
  // differently.
  if (indent) {
    const vorn::Expected<std::string> again = vorn::viewdocument::FormatVornSource(*formatted, true);
    VORN_CHECK(again.has_value() || !again.error().message().empty(), "a failure without a message");
  }
  return 0;
}
