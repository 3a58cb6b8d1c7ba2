// The .vorn formatter: it never crashes or recurses past its limit, fails only with a message,
// what it gives ends in a line feed and, for valid UTF-8 without NUL bytes or backslashes, is
// laid out already (formatting it again changes nothing). The first byte picks indentation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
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
  // Formatting again must change nothing for text a person writes: valid UTF-8 without NUL
  // bytes (the reader reads other bytes in ways the lines it lays out do not show) and without
  // backslashes, whose line continuations re-indenting may join differently (the unit tests
  // hold the continuation cases).
  if (indent && vorn::gosem::ValidString(text) && text.find('\0') == std::string_view::npos &&
      text.find('\\') == std::string_view::npos) {
    const vorn::Expected<std::string> again = vorn::viewdocument::FormatVornSource(*formatted, true);
    VORN_CHECK(again.has_value(), "formatted text that does not format again");
    VORN_CHECK(*again == *formatted, "formatting formatted text changed it");
  }
  return 0;
}
