// Reading a model file of the largest size allowed (512 KiB) as a model document: one
// declaration whose heredoc body fills it to the 4000-line limit, and thousands of small
// declarations. Gathering a declaration must stay linear in its length; an iteration that
// takes longer than the bound fails the benchmark.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "scripts/modeldocument/document.h"

namespace {

namespace md = vorn::modeldocument;

// Well under what a user notices when a project loads, and far below what parsing the gathered
// lines again after every line takes (seconds for the heredoc).
constexpr std::chrono::milliseconds kBound{100};

// A type:simple:add whose body is a heredoc of 3998 lines (4000 with the marker and the
// terminator), padded to 524,288 bytes.
std::string OneLongHeredoc() {
  std::string text = "type:simple:add --name=padded --body=<<EOF\n";
  const std::string terminator = "EOF\n";
  constexpr int kBodyLines = 3998;
  const std::size_t room = md::kMaxModelFileBytes - text.size() - terminator.size();
  const std::size_t line_bytes = room / kBodyLines;
  for (int i = 0; i < kBodyLines; ++i) {
    std::string line = "constraint:add --kind max-length --value " + std::to_string(i) + " ";
    const std::size_t extra = i == kBodyLines - 1 ? room - line_bytes * kBodyLines : 0;
    line.append(line_bytes + extra - line.size() - 1, 'x');
    text += line + "\n";
  }
  return text + terminator;
}

// Entities with a property heredoc each and plain type declarations, up to 524,288 bytes.
std::string ManySmallDeclarations() {
  std::string text;
  for (int i = 0;; ++i) {
    std::string declaration =
        i % 2 == 0 ? "entity:add --name=e" + std::to_string(i) +
                         " --properties=<<P\ndef --read-for=staff\nadd --name=title "
                         "--type=short_text\nP\n"
                   : "type:list:add --name=l" + std::to_string(i) + " --element-type=short_text\n";
    if (text.size() + declaration.size() > md::kMaxModelFileBytes) break;
    text += declaration;
  }
  text.append(md::kMaxModelFileBytes - text.size() - 1, '#');
  return text + "\n";
}

void ParseDocument(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto document = md::Parse(vorn::Context::Background(), source);
    const auto took = std::chrono::steady_clock::now() - start;
    if (!document) {
      state.SkipWithError(document.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(document);
    if (took > kBound) {
      state.SkipWithError("parsing the model file took longer than the bound of 100 ms");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(source.size()));
}

void BM_ParseOneLongHeredoc(benchmark::State& state) {
  static const std::string source = OneLongHeredoc();
  ParseDocument(state, source);
}
BENCHMARK(BM_ParseOneLongHeredoc)->Unit(benchmark::kMillisecond);

void BM_ParseManySmallDeclarations(benchmark::State& state) {
  static const std::string source = ManySmallDeclarations();
  ParseDocument(state, source);
}
BENCHMARK(BM_ParseManySmallDeclarations)->Unit(benchmark::kMillisecond);

}  // namespace
