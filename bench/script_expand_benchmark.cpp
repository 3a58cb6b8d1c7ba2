// Throughput of placeholder expansion over the lines of a large generated script: every line
// holds script-variable, argument and host placeholders, and some lines hold none.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/script_parser.h"

namespace {

using vorn::terminal::ScriptScope;

// Adds rounds of three lines until the target is reached. The last round starts below the target
// and is far shorter than 1024 bytes, so the reserved space suffices without reallocation.
std::string GenerateScript(std::size_t target_bytes) {
  std::string text;
  text.reserve(target_bytes + 1024);
  for (int i = 0; text.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "entity:add --name={{prefix}}Post" + n + " --stage={{args.stage}} --os={{host.os}}\n";
    // The line without placeholders, one in three, so the cost of words with nothing to replace is
    // measured too.
    text += "entity:field --entity=Post" + n + " --name=title --type=string --max=200\n";
    text += "deploy:target --host={{arg.host}} --path=/srv/{{prefix}}/" + n + " {{args.stage}}\n";
  }
  return text;
}

void BM_ExpandScriptLines(benchmark::State& state) {
  const std::string text = GenerateScript(static_cast<std::size_t>(state.range(0)));
  // Parsed once ahead of the loop, so the time covers expansion alone.
  auto lines = vorn::terminal::ParseScript(text, "", 0);
  if (!lines) {
    state.SkipWithError(lines.error().message().c_str());
    return;
  }
  // Supplies stage as one joined word and host as an option followed by its value; prefix is set
  // as a script variable below.
  ScriptScope scope({"--stage=prod", "--host", "example.org"}, nullptr);
  scope.SetValue("prefix", "blog");
  const vorn::Context ctx = vorn::Context::Background();
  for (auto _ : state) {
    for (const auto& line : *lines) {
      auto words = vorn::terminal::ExpandScriptLine(ctx, scope, line.Words, {});
      if (!words) state.SkipWithError(words.error().message().c_str());
      benchmark::DoNotOptimize(words);
    }
  }
  // Counts the full script text per iteration, newlines included, although the loop works on
  // parsed words.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ExpandScriptLines)->Arg(1 << 20);

}  // namespace
