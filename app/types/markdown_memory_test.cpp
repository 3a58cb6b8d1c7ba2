// The Markdown import holds a small multiple of its input: one-letter paragraphs, the shape
// with the most blocks per byte, converted with the heap of the whole test binary counted.

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/types/markdown_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "testing/expected_matchers.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void Count(void* p, bool allocated) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto chunk = static_cast<long long>(malloc_usable_size(p));
  if (!allocated) {
    live_bytes.fetch_sub(chunk, std::memory_order_relaxed);
    return;
  }
  const long long now = live_bytes.fetch_add(chunk, std::memory_order_relaxed) + chunk;
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// The replacements below allocate with malloc, so free is the matching release; g++ cannot see
// that through the replacement and warns where it inlines one into the other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Count(p, true);
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* p = std::malloc(size == 0 ? 1 : size);
  Count(p, true);
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept {
  Count(p, false);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace vorn::types {
namespace {

using ::vorn::testing::IsOk;

// The most heap `run` holds at once, per byte of `input_bytes`.
template <class Run>
double PeakPerInputByte(std::size_t input_bytes, const Run& run) {
  live_bytes = 0;
  peak_bytes = 0;
  counting = true;
  run();
  counting = false;
  return static_cast<double>(peak_bytes) / static_cast<double>(input_bytes);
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
