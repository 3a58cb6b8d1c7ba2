// Reading and writing a JSON document of about 1 MB: records with strings (some needing
// escapes), integers, fractions and nested arrays and objects.

#include <string>

#include <benchmark/benchmark.h>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace {

using vorn::json::Array;
using vorn::json::Object;
using vorn::json::Value;

std::string MakeDocument() {
  Array records;
  for (int i = 0; records.size() < 4500; ++i) {
    Object record;
    record.push_back({"id", Value(i)});
    record.push_back({"name", Value("record <" + std::to_string(i) + "> & \"friends\"")});
    record.push_back({"ratio", *Value::FromDouble(i / 7.0)});
    record.push_back({"text", Value("caf\xc3\xa9 \xe2\x82\xac line\nbreak\ttab")});
    record.push_back({"active", Value(i % 3 == 0)});
    record.push_back({"tags", Value(Array{Value("alpha"), Value("beta"), Value(i * 31)})});
    record.push_back(
        {"nested", Value(Object{{"x", Value(i)}, {"y", Value(Array{})}, {"z", Value()}})});
    records.emplace_back(std::move(record));
  }
  return vorn::json::WriteIndented(Value(std::move(records)));
}

void BM_Parse(benchmark::State& state) {
  const std::string text = MakeDocument();
  for (auto _ : state) {
    auto value = vorn::json::Parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse);

void BM_WriteCompact(benchmark::State& state) {
  const Value value = *vorn::json::Parse(MakeDocument());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = vorn::json::WriteCompact(value);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteCompact);

void BM_WriteIndented(benchmark::State& state) {
  const Value value = *vorn::json::Parse(MakeDocument());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = vorn::json::WriteIndented(value);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteIndented);

void BM_SortKeysDeep(benchmark::State& state) {
  const Value value = *vorn::json::Parse(MakeDocument());
  for (auto _ : state) {
    Value copy = value;
    copy.SortKeysDeep();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_SortKeysDeep);

}  // namespace
