// The Markdown import of block-content:from-markdown on its cheapest blocks, one-letter
// paragraphs with blank lines between them (the shape with the most blocks per byte): the
// conversion, and each converted block read back and indented as the command writes it. The
// counters are the most heap held at once per byte of input (peak_bytes_per_input_byte,
// counted as malloc chunks: usable size plus glibc's 8-byte header) and the peak itself in
// MiB. 8 MiB of input must stay under 200 MB resident in the release binary; the peak here
// is that run's heap.

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/types/markdown_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void Count(void* p, bool allocated) {
  if (p == nullptr || !counting.load(std::memory_order_relaxed)) return;
  const auto chunk = static_cast<long long>(malloc_usable_size(p) + 8);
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
void operator delete(void* p) noexcept {
  Count(p, false);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using vorn::types::MarkdownDocument;

// One-letter paragraphs with a blank line between them, `bytes` long.
std::string Paragraphs(std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() + 3 <= bytes) text += "a\n\n";
  return text;
}

// The conversion and the indented text of every block, as the command streams it (the text
// itself is dropped as it is made).
std::size_t ConvertAndIndent(std::string_view markdown) {
  const vorn::clock::FakeClock clock(vorn::clock::Clock::WallTime(std::chrono::seconds(1)));
  const vorn::types::VideoLookup no_videos = [](std::string_view) {
    return std::optional<vorn::types::VideoEmbed>();
  };
  vorn::Expected<MarkdownDocument> document =
      vorn::types::ConvertMarkdownContent(markdown, clock, no_videos);
  if (!document) return 0;
  std::size_t written = 0;
  for (const std::string& chunk : document->blocks) {
    for (std::string_view rest = chunk; !rest.empty();) {
      const std::size_t feed = rest.find('\n');
      const vorn::Expected<vorn::json::Value> block = vorn::json::Parse(rest.substr(0, feed));
      if (!block) return 0;
      written += vorn::json::WriteIndented(*block, "    ").size();
      rest.remove_prefix(feed + 1);
    }
  }
  return written;
}

void BM_MarkdownParagraphs(benchmark::State& state) {
  const std::string markdown = Paragraphs(static_cast<std::size_t>(state.range(0)) << 20);
  live_bytes = 0;
  peak_bytes = 0;
  counting = true;
  const std::size_t written = ConvertAndIndent(markdown);
  counting = false;
  if (written == 0) state.SkipWithError("the conversion failed");
  const auto size = static_cast<double>(markdown.size());
  state.counters["peak_bytes_per_input_byte"] = static_cast<double>(peak_bytes) / size;
  state.counters["peak_MiB"] = static_cast<double>(peak_bytes) / (1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(ConvertAndIndent(markdown));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * markdown.size()));
}
BENCHMARK(BM_MarkdownParagraphs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
