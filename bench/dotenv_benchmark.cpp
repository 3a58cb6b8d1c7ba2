// Throughput of dotenv parsing with reference expansion, for files of growing size: the time
// per byte of input (or of expanded output) should stay flat as the size grows.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/dotenv/dotenv.h"

namespace {

// Ordinary settings: bare, quoted and single-quoted values, comments and references to
// earlier names.
std::string Settings(int64_t lines) {
  std::string text;
  for (int64_t i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: text += "# setting " + n + "\nHOST_" + n + "=db" + n + ".example.org\n"; break;
      case 1: text += "export URL_" + n + "=\"postgres://u@${HOST_" + std::to_string(i - 1) + "}/x\"\n"; break;
      case 2: text += "RAW_" + n + "='literal $NOT ${EXPANDED}'\n"; break;
      default: text += "PATHS_" + n + " = $HOST_" + std::to_string(i - 3) + ":/srv/" + n + " # note\n";
    }
  }
  return text;
}

// One variable extended line after line, as PATH-style settings are: "A=${A}:more".
std::string Appends(int64_t lines) {
  std::string text = "A=start\n";
  for (int64_t i = 0; i < lines; ++i) text += "A=${A}:/opt/tool" + std::to_string(i) + "/bin\n";
  return text;
}

// A long value referenced by many later lines, each with several references.
std::string FanOut(int64_t lines) {
  std::string text = "BASE=" + std::string(256, 'x') + "\n";
  for (int64_t i = 0; i < lines; ++i) {
    text += "V" + std::to_string(i) + "=\"$BASE-${BASE}-$BASE\"\n";
  }
  return text;
}

template <std::string (*Generate)(int64_t)>
void BM_Parse(benchmark::State& state) {
  const std::string text = Generate(state.range(0));
  size_t output = 0;
  for (auto _ : state) {
    auto entries = vorn::dotenv::Parse(text, ".env");
    if (!entries) {
      state.SkipWithError(entries.error().message().c_str());
      return;
    }
    output = 0;
    for (const auto& entry : *entries) output += entry.value.size();
    benchmark::DoNotOptimize(entries);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["output_bytes"] = static_cast<double>(output);
}
BENCHMARK(BM_Parse<Settings>)->Arg(1 << 8)->Arg(1 << 10)->Arg(1 << 12);
BENCHMARK(BM_Parse<Appends>)->Arg(1 << 8)->Arg(1 << 11)->Arg(1 << 14);
BENCHMARK(BM_Parse<FanOut>)->Arg(1 << 7)->Arg(1 << 9)->Arg(1 << 11);

}  // namespace
