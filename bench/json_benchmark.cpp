// Reading and writing a JSON document of about 1 MB: records with strings (some needing
// escapes), integers, fractions and nested arrays and objects. The shape benchmarks read
// documents made of one small value repeated, the shapes that cost the tree the most memory
// per byte of text, and report that memory as counters: the heap the finished tree holds
// (tree_bytes_per_byte) and the most the parse held at once (peak_bytes_per_byte), counted
// as malloc chunks (usable size plus glibc's 8-byte header).

#include <algorithm>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "testing/heap_counter.h"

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

// About 4 MB of `open`, then `item` separated by commas until the size is reached, then `close`.
std::string Repeat(std::string_view open, std::string_view item, std::string_view close) {
  constexpr std::size_t kSize = 4 << 20;
  std::string text(open);
  while (text.size() < kSize) {
    if (text.size() > open.size()) text += ',';
    text += item;
  }
  text += close;
  return text;
}

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

void BM_ParseShape(benchmark::State& state, const std::string& text) {
  {
    // Heap accounting for the shape benchmarks; off while the timed loops run.
    vorn::testing::HeapCounter heap;
    auto value = vorn::json::Parse(text);
    const long long tree = heap.live_bytes();
    benchmark::DoNotOptimize(value);
    value = vorn::json::Value();
    heap.Stop();
    const long long peak_bytes = heap.peak_bytes();
    if (!value) state.SkipWithError("the document does not parse");
    const auto size = static_cast<double>(text.size());
    state.counters["tree_bytes_per_byte"] = static_cast<double>(tree) / size;
    state.counters["peak_bytes_per_byte"] = static_cast<double>(peak_bytes) / size;
  }
  for (auto _ : state) {
    auto value = vorn::json::Parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ParseShape, zeros, Repeat("[", "0", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, empty_arrays, Repeat("[", "[]", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, empty_strings, Repeat("[", R"("")", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, short_strings, Repeat("[", R"("abc")", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, long_strings, Repeat("[", R"("a string of twenty-four")", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, members, Repeat("{", R"("a":0)", "}"));
BENCHMARK_CAPTURE(BM_ParseShape, singletons, Repeat("[", "[0]", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, small_objects, Repeat("[", R"({"a":0})", "]"));
BENCHMARK_CAPTURE(BM_ParseShape, nested, Repeat("[", Nested(100), "]"));
BENCHMARK_CAPTURE(BM_ParseShape, records, MakeDocument());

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
