// The portable view compiler on large inputs: a generated view of 100 screens and 5,000 nodes
// (with states, resources and their bindings) against a catalogue of 200 read operations, and
// a view whose 30 named actions each use the next one twice.

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"

namespace {

namespace vd = vorn::viewdocument;

constexpr int kOperations = 200;
constexpr int kScreens = 100;
constexpr int kStacksPerScreen = 10;
constexpr int kTextsPerStack = 4;
constexpr int kResources = 20;
constexpr int kChain = 30;

// The shop catalogue: a home destination, a permission and 200 read operations.
vd::PortableCatalogue LargeCatalogue() {
  std::string source =
      "catalog:define --id=shop --body=<<EOF\n"
      "destination:define --name=home --view=home\n"
      "permission:define --name=read\n";
  for (int i = 0; i < kOperations; ++i) {
    source += "operation:define --name=op" + std::to_string(i) +
              " --kind=read --result=short_text --authorization=shop.read\n";
  }
  source += "EOF\n";
  vd::PortableCatalogue catalogue;
  const vorn::Status status = vd::ParsePortableCatalogue(source, {}, nullptr, true, catalogue);
  if (!status) return vd::PortableCatalogue();
  return catalogue;
}

std::string ViewOf(std::string_view body) {
  return "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
         "context:use --destination=shop.home\n" +
         std::string(body) + "EOF\n";
}

// 100 screens of 10 stacks holding 4 texts each: 5,000 nodes, every text shown when a state
// holds, and 20 resources over the catalogue's operations.
std::string LargeView() {
  std::string body = "state:add --name=shown --type=bool --initial-value=true\n";
  for (int r = 0; r < kResources; ++r) {
    body += "resource:add --name=r" + std::to_string(r) + " --operation=shop.op" +
            std::to_string(r) + " --load=on-enter --concurrency=latest\n";
  }
  for (int s = 0; s < kScreens; ++s) {
    const std::string screen = "s" + std::to_string(s);
    body += "screen:add --id=" + screen + " --body=<<S\n";
    body += "text:set --role=title --key=core.action.save\ncontent:set --body=<<C\n";
    for (int k = 0; k < kStacksPerScreen; ++k) {
      const std::string stack = screen + "-k" + std::to_string(k);
      body += "component:add --id=" + stack +
              " --type=core.stack --body=<<B\ncontent:set --body=<<T\n";
      for (int t = 0; t < kTextsPerStack; ++t) {
        body += "component:add --id=" + stack + "-t" + std::to_string(t) +
                " --type=core.text --body=<<X\n"
                "text:set --role=content --key=core.action.save\n"
                "visible:when --from=state.shown --equals=true\nX\n";
      }
      body += "T\nB\n";
    }
    body += "C\nS\n";
  }
  return ViewOf(body);
}

// Actions a0 to a29, each using the next one twice; the last sets a state. The screen runs a0
// when it is entered.
std::string ChainView() {
  std::string body = "state:add --name=flag --type=bool --initial-value=false\n";
  for (int i = 0; i < kChain; ++i) {
    body += "action:define --name=a" + std::to_string(i) + " --body=<<A\n";
    if (i + 1 < kChain) {
      const std::string next = "action:use --name=a" + std::to_string(i + 1) + "\n";
      body += next + next;
    } else {
      body += "state:set --name=flag --value=true\n";
    }
    body += "A\n";
  }
  body +=
      "screen:add --id=main --body=<<S\n"
      "text:set --role=title --key=core.action.save\n"
      "on:enter --body=\"action:use --name=a0\"\nS\n";
  return ViewOf(body);
}

void Compile(benchmark::State& state, const std::string& source) {
  const vd::PortableCatalogue catalogue = LargeCatalogue();
  for (auto _ : state) {
    vorn::Expected<vd::View> view = vd::ParsePortableWithReader(source, {}, catalogue);
    if (!view) {
      state.SkipWithError(view.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(view->ArtifactID);
  }
  state.counters["source_bytes"] = static_cast<double>(source.size());
}

void BM_CompileLargeView(benchmark::State& state) { Compile(state, LargeView()); }
BENCHMARK(BM_CompileLargeView)->Unit(benchmark::kMillisecond);

void BM_CompileActionChain(benchmark::State& state) { Compile(state, ChainView()); }
BENCHMARK(BM_CompileActionChain)->Unit(benchmark::kMillisecond);

}  // namespace
