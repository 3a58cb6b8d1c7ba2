// The Markdown import holds a small multiple of its input: one-letter paragraphs, the shape
// with the most blocks per byte, converted with the heap of the whole test binary counted.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/types/markdown_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "testing/expected_matchers.h"
#include "testing/heap_counter.h"

namespace vorn::types {
namespace {

using ::vorn::testing::IsOk;

// The most heap `run` holds at once, per byte of `input_bytes`.
template <class Run>
double PeakPerInputByte(std::size_t input_bytes, const Run& run) {
  vorn::testing::HeapCounter heap;
  run();
  heap.Stop();
  return static_cast<double>(heap.peak_bytes()) / static_cast<double>(input_bytes);
}

TEST(MarkdownMemory, OneLetterParagraphsCostASmallMultipleOfTheInput) {
  std::string markdown;
  while (markdown.size() < 256 * 1024) markdown += "a\n\n";
  const clock::FakeClock clock(clock::Clock::WallTime(std::chrono::seconds(1)));
  const VideoLookup no_videos = [](std::string_view) { return std::optional<VideoEmbed>(); };
  // The compact blocks alone are 14 bytes per byte of this input; the blocks held as values
  // cost about 70 more, and a second copy of them as many again.
  EXPECT_LT(PeakPerInputByte(markdown.size(),
                             [&] {
                               EXPECT_THAT(ConvertMarkdownContent(markdown, clock, no_videos),
                                           IsOk());
                             }),
            24.0);
  // The whole compact document besides its blocks.
  EXPECT_LT(PeakPerInputByte(markdown.size(),
                             [&] {
                               EXPECT_THAT(ParseMarkdownContent(markdown, clock, no_videos),
                                           IsOk());
                             }),
            40.0);
}

}  // namespace
}  // namespace vorn::types
