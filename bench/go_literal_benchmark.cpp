// Writing about 1 MB of Go literal from bound records: lists of records with texts (some
// needing escapes), integers, floats, flags, a nested record behind a pointer, a map of
// strings and dynamic values, the shape of a compiled release's catalogue. Throughput is
// counted in bytes of the written expression.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/gotemplate/binding.h"
#include "scripts/scommands/genc/commands/go_literal.h"

namespace bench {

using vorn::gotemplate::Binding;
using vorn::gotemplate::Value;

struct Detail {
  std::string Label;
  double Ratio = 0;
};
void BindRecord(Binding<Detail>& b) {
  b.Name("records.Detail").Package("example.test/records").Field("Label", &Detail::Label)
      .Field("Ratio", &Detail::Ratio);
}

struct Item {
  std::string ID;
  std::string Text;
  std::int64_t Count = 0;
  long long Size = 0;
  bool Active = false;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  std::optional<Detail> Extra;
  Value Any;
};
void BindRecord(Binding<Item>& b) {
  b.Name("records.Item").Package("example.test/records").Field("ID", &Item::ID)
      .Field("Text", &Item::Text).Field("Count", &Item::Count).Field("Size", &Item::Size)
      .Field("Active", &Item::Active).Field("Tags", &Item::Tags).Field("Labels", &Item::Labels)
      .Field("Extra", &Item::Extra).Field("Any", &Item::Any);
}

std::vector<Item> MakeItems() {
  std::vector<Item> items;
  for (int i = 0; i < 3000; ++i) {
    Item item;
    item.ID = "item-" + std::to_string(i);
    item.Text = "caf\xc3\xa9 \"quoted\" line\nbreak\ttab <" + std::to_string(i) + ">";
    item.Count = i;
    item.Size = i * 1000LL;
    item.Active = i % 3 == 0;
    item.Tags = {"alpha", "beta", "gamma"};
    item.Labels = {{"en", "Label " + std::to_string(i)}, {"de", "Beschriftung"}};
    if (i % 2 == 0) item.Extra = Detail{"detail", i / 7.0};
    item.Any = Value::Float(i * 0.25);
    items.push_back(std::move(item));
  }
  return items;
}

void BM_GoLiteral(benchmark::State& state) {
  const std::vector<Item> items = MakeItems();
  const Value value = Value::Borrow(items);
  std::size_t size = 0;
  for (auto _ : state) {
    auto source = vorn::commands::GoLiteral(value);
    if (!source) {
      state.SkipWithError(source.error().message().c_str());
      return;
    }
    size = source->Expression.size();
    benchmark::DoNotOptimize(source);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["expression_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GoLiteral)->Unit(benchmark::kMillisecond);

}  // namespace bench
