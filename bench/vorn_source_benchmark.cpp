// The .vorn formatter and the definition test on sources at the view languages' 2 MiB limit:
// nested blocks with heredoc bodies, and a source without any definition marker word.

#include <string>

#include <benchmark/benchmark.h>

#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/format.h"

namespace {

// One view after another, each with two screens of nested content and a JSON heredoc, up to
// just under 2 MiB.
std::string NestedViews() {
  const std::string view =
      "   view:add --id=\"v\" --format=\"portable-ui/1.0\" --body=<<B\n"
      "  screen:add --id=\"list\" --body=<<S\n"
      "        content:set --body=<<C\n"
      "     component:add --id=\"title\" --type=\"core.text\" --body=<<N\n"
      "   prop:set --name=\"text\" --value=\"Orders\"\n"
      "   on:activate --body=<<A\n"
      "state:set --name=\"filter\" --value=<<J\n"
      "  {\"status\": \"open\",\n   \"page\": 1}\n"
      "J\n"
      "   A\n"
      "N\n"
      "\n"
      "C\n"
      "S\n"
      "screen:add --id=\"detail\" --body=<<S\n"
      "content:set --body=<<C\n"
      "field:add --id=\"name\" --from=\"state.order.name\"\n"
      "C\n"
      "S\n"
      "B\n"
      "\n";
  std::string source;
  while (source.size() + view.size() <= vorn::viewdocument::kMaxVornSourceBytes) source += view;
  return source;
}

std::string WithoutMarkers() {
  const std::string line = "view:add --id=\"v\" --body=\"screen:add --id=s --title=Orders\"\n";
  std::string source;
  while (source.size() + line.size() <= vorn::viewdocument::kMaxVornSourceBytes) source += line;
  return source;
}

void BM_FormatNestedSource2MiB(benchmark::State& state) {
  const std::string source = NestedViews();
  for (auto _ : state) {
    auto formatted = vorn::viewdocument::FormatVornSource(source, true);
    if (!formatted) state.SkipWithError(formatted.error().message().c_str());
    benchmark::DoNotOptimize(formatted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_FormatNestedSource2MiB)->Unit(benchmark::kMillisecond);

void BM_HasDefinitionsWithoutMarkers2MiB(benchmark::State& state) {
  const std::string source = WithoutMarkers();
  for (auto _ : state) benchmark::DoNotOptimize(vorn::viewdocument::HasDefinitions(source));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_HasDefinitionsWithoutMarkers2MiB)->Unit(benchmark::kMillisecond);

}  // namespace
