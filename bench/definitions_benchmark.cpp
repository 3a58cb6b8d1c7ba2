// The definition pass over a view that uses a shared condition 200 times (each use binding a
// state) and repeats one condition with every over a group of 50 requests.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/definitions.h"

namespace {

namespace vd = vorn::viewdocument;

constexpr int kUses = 200;
constexpr int kRequests = 50;

constexpr std::string_view kShared =
    "condition:define --name=on --parameters=<<P\n"
    "parameter:add --name=flag --kind=state --type=bool\n"
    "P --body=<<B\n"
    "equals --from=parameter.flag --value=true\n"
    "B\n";

std::string View() {
  std::string body =
      "definitions:import --path=herd/shared/conditions.vorn --as=shared\n"
      "state:add --name=open --type=bool --initial-value=false\n"
      "request-group:define --name=loads --body=<<G\n";
  for (int i = 0; i < kRequests; ++i) body += fmt::format("request:use --name=load{}\n", i);
  body += "G\nscreen:add --id=main --body=<<S\ncontent:set --body=<<C\n";
  for (int i = 0; i < kRequests; ++i) {
    body += fmt::format(
        "component:add --id=load{0} --type=core.action --body=<<N\n"
        "on:activate --body=\"invoke --operation=shop.list --request=load{0}\"\n"
        "N\n",
        i);
  }
  for (int i = 0; i < kUses; ++i) {
    body += fmt::format(
        "component:add --id=t{} --type=core.text --body=<<N\n"
        "visible:when --condition=<<W\n"
        "condition:use --name=shared.on --arguments=\"bind --name=flag --from=state.open\"\n"
        "W\n"
        "N\n",
        i);
  }
  body +=
      "component:add --id=spinner --type=core.text --body=<<N\n"
      "visible:when --condition=<<W\n"
      "every --group=request-group.loads --as=r --condition=\"present --from=r.pending\"\n"
      "W\n"
      "N\n"
      "C\nS";
  return fmt::format("view:add --id=v --format=portable --body=<<BODY\n{}\nBODY\n", body);
}

void BM_CompileDefinitions(benchmark::State& state) {
  const std::string view = View();
  const vd::SourceReader reader = [](std::string_view path) -> vorn::Expected<std::string> {
    if (path != "herd/shared/conditions.vorn") return vorn::FailInvalid("no file {}", path);
    return std::string(kShared);
  };
  for (auto _ : state) {
    vorn::Expected<vd::CompiledDefinitions> compiled =
        vd::CompileDefinitions(view, "herd/views/v.vorn", reader, nullptr, true);
    if (!compiled) {
      state.SkipWithError(compiled.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(compiled->text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * view.size()));
}
BENCHMARK(BM_CompileDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace
