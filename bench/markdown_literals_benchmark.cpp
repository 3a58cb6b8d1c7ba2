// The literal protection of the Markdown translator on one part that holds N protected
// literals (inline code spans, code fences, or link targets): protection, the check of the
// part returned unchanged (the review preparation and the structure checks) and the
// restoration of the whole document, as translate:markdown runs them for a model that
// answers at once. The work should grow with the text, not with the text times the number of
// literals.

#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "scripts/scommands/translatec/markdown_text.h"

namespace {

namespace t = vorn::translatec;

std::string InlineSpans(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "`c" + std::to_string(i) + "` ";
  return text;
}

// Links into the target language's documentation, which the structure check looks for.
std::string Links(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "[p](/doc/pl/p" + std::to_string(i) + ".md) ";
  return text;
}

std::string Fences(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "```\nf" + std::to_string(i) + "\n```\n";
  return text;
}

void ProtectCheckRestore(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    const t::ProtectedMarkdown got = t::ProtectMarkdownLiterals(text);
    const std::vector<std::string> chunks = t::SplitMarkdownChunks(got.text, 3500);
    std::size_t checked = 0;
    for (const std::string& chunk : chunks) {
      const vorn::Expected<t::MarkdownPair> pair =
          t::ValidateMarkdownPart(chunk, chunk, got.literals, "en", "pl");
      if (pair) checked += pair->translation.size();
    }
    const vorn::Expected<std::string> restored =
        t::RestoreMarkdownLiterals(got.text, got.literals);
    benchmark::DoNotOptimize(checked);
    benchmark::DoNotOptimize(restored);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MarkdownInlineLiterals(benchmark::State& state) {
  ProtectCheckRestore(state, InlineSpans(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MarkdownInlineLiterals)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MarkdownFenceLiterals(benchmark::State& state) {
  ProtectCheckRestore(state, Fences(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MarkdownFenceLiterals)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_MarkdownLinkLiterals(benchmark::State& state) {
  ProtectCheckRestore(state, Links(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MarkdownLinkLiterals)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
