// Throughput of the declaration script reader on generated model scripts: a file-sized one
// (64 KiB) and a large one (16 MiB), with and without locations.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "app/terminal/syntax/script_parser.h"

namespace {

// About `target_bytes` of model-like script: comments, blank lines, options with quoted
// values, continuation lines and heredoc bodies, in the proportions of real model files.
std::string GenerateScript(std::size_t target_bytes) {
  std::string text;
  text.reserve(target_bytes + 4096);
  for (int i = 0; text.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "# entity " + n + "\n";
    text += "entity:add --name=Post" + n + " --label=\"Blog post " + n + "\" --table=post_" + n +
            " \\\n";
    text += "    --doc='Posts written by authors' --module=blog\n";
    text += "entity:properties --entity=Post" + n + " --properties=<<EOF\n";
    text += "  add --name=title --type=string --required --max=200\n";
    text += "  add --name=body --type=text --label=\"Body text\"\n";
    text += "  add --name=published_at --type=time --nullable\n";
    text += "EOF --relations=<<REL\n";
    text += "  add --name=author --target=User --kind=many-to-one\n";
    text += "REL\n\n";
    text += "role:add --name=editor" + n + " --can=read,write --path=\"herd/roles/" + n + "\"\n";
  }
  return text;
}

void SetThroughput(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_ParseCommandsString(benchmark::State& state) {
  const std::string text = GenerateScript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto commands = vorn::terminal::ParseCommandsString(text);
    if (!commands) state.SkipWithError(commands.error().message().c_str());
    benchmark::DoNotOptimize(commands);
  }
  SetThroughput(state, text);
}

// With a path and a first line, so every command and option gets its location.
void BM_ParseDeclarationsString(benchmark::State& state) {
  const std::string text = GenerateScript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto declarations = vorn::terminal::ParseDeclarationsString(text, "herd/_model.vorn", 1);
    if (!declarations) state.SkipWithError(declarations.error().message().c_str());
    benchmark::DoNotOptimize(declarations);
  }
  SetThroughput(state, text);
}

// The same with the release of the result left out of the time.
void BM_ParseDeclarationsStringWithoutRelease(benchmark::State& state) {
  const std::string text = GenerateScript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto declarations = vorn::terminal::ParseDeclarationsString(text, "herd/_model.vorn", 1);
    if (!declarations) state.SkipWithError(declarations.error().message().c_str());
    benchmark::DoNotOptimize(declarations);
    state.PauseTiming();
    declarations = {};
    state.ResumeTiming();
  }
  SetThroughput(state, text);
}

void BM_ParseCommandsReader(benchmark::State& state) {
  const std::string text = GenerateScript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::istringstream in(text);
    state.ResumeTiming();
    auto commands = vorn::terminal::ParseCommandsReader(in);
    if (!commands) state.SkipWithError(commands.error().message().c_str());
    benchmark::DoNotOptimize(commands);
  }
  SetThroughput(state, text);
}

constexpr std::int64_t kFileSized = 64 << 10;
constexpr std::int64_t kLarge = 16 << 20;

BENCHMARK(BM_ParseCommandsString)->Arg(kFileSized)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseDeclarationsString)->Arg(kFileSized)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseDeclarationsStringWithoutRelease)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseCommandsReader)->Arg(kFileSized)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace
