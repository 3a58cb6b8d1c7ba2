// The page reader of the video lookup over any bytes: a video URL it reports begins with
// "https://" and is a piece of the page, and a page that declares a video still declares one
// with more text after it (every meta element of the shorter page is found unchanged).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/types/video_lookup.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page = vorn::fuzz::AsText(data, size);
  const std::optional<std::string> video = vorn::types::ExtractVideoOpenGraphURL(page);
  if (video && !video->empty()) {
    VORN_CHECK(video->starts_with("https://"), "a video URL that is not https");
    VORN_CHECK(page.find(*video) != std::string_view::npos, "a video URL not in the page");
  }
  // The first byte picks where the page is cut.
  if (size > 1) {
    const std::string_view prefix = page.substr(1, data[0] % size);
    if (vorn::types::ExtractVideoOpenGraphURL(prefix).has_value()) {
      VORN_CHECK(vorn::types::ExtractVideoOpenGraphURL(page.substr(1)).has_value(),
                 "more text after a declared video undeclared it");
    }
  }
  return 0;
}
