// Building the model template function table, as every template set and every inline template
// does, and the template data over a model of a few dozen entities, as every gen:for item does.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "scripts/appdef/model.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/scommands/genc/commands/data.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"

namespace {

using namespace vorn;

// Builds the input for both benchmarks, which call it before their timed loops, so its cost stays
// out of the figures. The result is shared as a pointer to const, and one model serves all
// iterations of a run.
std::shared_ptr<const appdef::Model> MakeModel(int entities) {
  auto model = std::make_shared<appdef::Model>();
  model->GO.Prefix = "acme/shop";
  for (int i = 0; i < entities; ++i) {
    std::vector<gentypes::Property> props;
    for (const char* name : {"id", "title", "created_at", "modified_at"}) {
      props.push_back(
          gentypes::Property{.Name = gencomm::NameFromUnderscore(name),
                             .Type = gentypes::Builtin(gentypes::BuiltinType::kNiceName)});
    }
    gentypes::Structure s = gentypes::NewStructure("entity_" + std::to_string(i), props);
    s.Modules["crud"] = gentypes::EntityModule{.Type = "crud"};
    // Indices divisible by 3 get a second module whose key differs from its type: with 10 entities
    // these are 0, 3, 6 and 9, with 50 there are 17.
    if (i % 3 == 0) s.Modules["mine"] = gentypes::EntityModule{.Type = "my_crud"};
    model->Entities.push_back(std::move(s));
  }
  return model;
}

void BM_NewGoTemplateFuncs(benchmark::State& state) {
  // The single entity has index 0, so it carries both modules.
  const auto model = MakeModel(1);
  for (auto _ : state) {
    // The table dies at the end of each iteration, so its destruction is timed too.
    gotemplate::FuncMap table = commands::NewGoTemplateFuncs(model);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_NewGoTemplateFuncs);

void BM_NewTemplateData(benchmark::State& state) {
  const auto model = MakeModel(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    commands::TemplateData data = commands::NewTemplateData(gotemplate::Value(), model);
    benchmark::DoNotOptimize(data);
  }
}
// Two sizes, so that growth with the number of entities shows.
BENCHMARK(BM_NewTemplateData)->Arg(10)->Arg(50);

}  // namespace
