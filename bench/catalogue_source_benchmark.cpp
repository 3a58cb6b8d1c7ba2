// The catalogue source reader on the source of a large project's catalogue: one catalog with
// 200 object types, a permission and 200 operations, and translations of 500 messages in the
// four default languages, read, imported, bound and checked as a whole.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "scripts/viewdocument/portable_contracts.h"

namespace {

namespace vd = vorn::viewdocument;

std::string LargeSource() {
  std::string source = "catalog:define --id=shop --body=<<EOF\npermission:define --name=read\n";
  for (int i = 0; i < 200; ++i) {
    source += fmt::format(
        "type:object:add --name=item{} --fields=\"add --name=id --type=short_text --required\"\n",
        i);
  }
  for (int i = 0; i < 200; ++i) {
    source += fmt::format(
        "operation:define --name=op{0} --kind=read --result=shop.item{0} "
        "--authorization=shop.read --input=\"add --name=id --type=short_text --required\"\n",
        i);
  }
  source += "EOF\ntranslations:define --body=<<EOF\n";
  for (int i = 0; i < 500; ++i) {
    source += fmt::format(
        "message:add --key=shop.message{} --parameters=\"add --name=name --type=short_text\" "
        "--body=<<L\n",
        i);
    for (const char* language : {"pl", "en", "de", "zh"}) {
      source += fmt::format("locale:add --language={} --text=\"Item {{{{name}}}} number {}\"\n",
                            language, i);
    }
    source += "L\n";
  }
  source += "EOF\n";
  return source;
}

void BM_ParseLargeCatalogueSource(benchmark::State& state) {
  const std::string source = LargeSource();
  for (auto _ : state) {
    vd::PortableCatalogue catalogue;
    const vorn::Status status = vd::ParsePortableCatalogue(source, {}, nullptr, true, catalogue);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(catalogue.ContractSetID);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ParseLargeCatalogueSource)->Unit(benchmark::kMillisecond);

}  // namespace
