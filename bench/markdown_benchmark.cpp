// The Markdown import of block-content:from-markdown on its cheapest blocks, one-letter
// paragraphs with blank lines between them (the shape with the most blocks per byte): the
// conversion, and each converted block read back and indented as the command writes it. The
// counters are the most heap held at once per byte of input (peak_bytes_per_input_byte,
// counted as malloc chunks: usable size plus glibc's 8-byte header) and the peak itself in
// MiB. 8 MiB of input must stay under 200 MB resident in the release binary; the peak here
// is that run's heap.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "app/types/markdown_content.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "testing/heap_counter.h"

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
  vorn::testing::HeapCounter heap;
  const std::size_t written = ConvertAndIndent(markdown);
  heap.Stop();
  const auto peak_bytes = static_cast<double>(heap.peak_bytes());
  if (written == 0) state.SkipWithError("the conversion failed");
  const auto size = static_cast<double>(markdown.size());
  state.counters["peak_bytes_per_input_byte"] = peak_bytes / size;
  state.counters["peak_MiB"] = peak_bytes / (1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(ConvertAndIndent(markdown));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * markdown.size()));
}
BENCHMARK(BM_MarkdownParagraphs)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
