// The catalogue check with its contract set id on the default catalogue grown by 200
// operations and 500 messages, the size of a large project's catalogue.

#include <benchmark/benchmark.h>

#include <string>

#include "scripts/viewdocument/portable_components.h"

namespace {

namespace vd = vorn::viewdocument;

// Builds a large catalogue in memory, without parsing any source, and times Check on it.
// LargeCatalogue starts from the default catalogue and adds entries under numbered keys, so no
// added entry replaces another. BM_CheckLargeCatalogue builds it once and then checks the same
// object in every iteration, reading ContractSetID after each check.
vd::PortableCatalogue LargeCatalogue() {
  vd::PortableCatalogue catalogue = vd::NewPortableCatalogue();
  for (int i = 0; i < 200; ++i) {
    catalogue.Operations["shop.op" + std::to_string(i)] = vd::PortableOperation{
        .Access = "public",
        .Kind = "read",
        .Input = std::vector<vd::Field>{{.Name = "id", .Type = "short_text", .Required = true}},
        .Result = "short_text"};
  }
  for (int i = 0; i < 500; ++i) {
    vd::PortableMessage message{.Parameters =
                                    std::vector<vd::Field>{{.Name = "name", .Type = "short_text"}}};
    for (const char* language : {"pl", "en", "de", "zh"}) {
      // The double braces stay in the text as written, since this is a plain string and not a
      // format string. Four languages for 500 messages make 2000 texts.
      message.Locales[language]["other"] = "Item {{name}} number " + std::to_string(i);
    }
    catalogue.Messages["shop.message" + std::to_string(i)] = std::move(message);
  }
  return catalogue;
}

void BM_CheckLargeCatalogue(benchmark::State& state) {
  vd::PortableCatalogue catalogue = LargeCatalogue();
  for (auto _ : state) {
    const vorn::Status status = catalogue.Check();
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(catalogue.ContractSetID);
  }
}
BENCHMARK(BM_CheckLargeCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
