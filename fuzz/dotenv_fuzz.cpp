// The dotenv reader and writer: whatever Parse accepts, Format writes as text that Parse reads
// back as exactly the same entries, and formatting again gives the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/dotenv/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dotenv = vorn::dotenv;
  const auto entries = dotenv::Parse(vorn::fuzz::AsText(data, size), "fuzz.env");
  if (!entries) return 0;
  for (const dotenv::Entry& entry : *entries) {
    VORN_CHECK(dotenv::IsValidName(entry.key), "Parse gave an invalid name");
  }
  const auto text = dotenv::Format(*entries);
  VORN_CHECK(text.has_value(), "Format refused what Parse gave");
  const auto again = dotenv::Parse(*text, "formatted.env");
  VORN_CHECK(again.has_value(), "Parse refused what Format wrote");
  VORN_CHECK(*again == *entries, "Parse of Format's text gives other entries");
  const auto text_again = dotenv::Format(*again);
  VORN_CHECK(text_again.has_value() && *text_again == *text, "Format is not stable");
  return 0;
}
