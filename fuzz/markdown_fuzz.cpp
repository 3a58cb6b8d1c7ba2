// The Markdown import: any text either converts into a document that BlockContent accepts and
// that the JSON writer reproduces byte for byte, or fails with an input error; deep lists,
// long lines and every other input end cleanly.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/types/block_content.h"
#include "app/types/markdown_content.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace types = vorn::types;
  static const vorn::clock::FakeClock clock;
  // Stands for the lookup without the network: one host is a video, with a video URL when the
  // path says so.
  static const types::VideoLookup lookup =
      [](std::string_view url) -> std::optional<types::VideoEmbed> {
    if (!url.starts_with("https://v.example/")) return std::nullopt;
    types::VideoEmbed embed{.Source = std::string(url)};
    if (url.ends_with("/full")) embed.Video = "https://v.example/a.mp4";
    return embed;
  };
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const vorn::Expected<std::string> document = types::ParseMarkdownContent(text, clock, lookup);
  if (!document) {
    VORN_CHECK(document.error().code() == vorn::ErrorCode::kInvalidArgument,
               "the converter failed with an unexpected code");
    return 0;
  }
  VORN_CHECK(types::BlockContent(*document).Valid().empty(),
             "the converter returned a document that Valid refuses");
  const auto value = vorn::json::Parse(*document);
  VORN_CHECK(value.has_value(), "the converter returned text that is not JSON");
  VORN_CHECK(vorn::json::WriteCompact(*value) == *document,
             "the document does not read and write back the same");
  return 0;
}
