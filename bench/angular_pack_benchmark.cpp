// PackAngularJSON over definitions of 512 KiB to 4 MiB shaped like a published view: node
// objects whose keys repeat throughout, ids and message keys that repeat a few times, and
// free texts that occur once.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/angular_views.h"

namespace {

namespace json = vorn::json;

// Builds a JSON text of roughly the requested size and times how long packing it takes. Definition
// appends generated nodes until their running size reaches the request, then writes them as one
// array under a single key. BM_PackAngularJSON calls it once before the timed loop, so the loop
// measures packing alone and each iteration packs the same text.
std::string Definition(std::size_t bytes) {
  json::Array nodes;
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    // Integer division gives three neighbours one id (i = 0, 1, 2 all get node0), the message key
    // starts again after 400 nodes and the code after 97, while the note holds i itself and so
    // never repeats.
    json::Value node = json::Object{
        {"id", json::Value(fmt::format("node{}", i / 3))},
        {"type", json::Value(i % 2 == 0 ? "core.text" : "core.action")},
        {"texts", json::Object{{"label", json::Object{{"key", json::Value(fmt::format(
                                                                   "app.label.{}", i % 400))}}}}},
        {"properties", json::Object{{"note", json::Value(fmt::format("free text {} ~ once", i))},
                                    {"weight", json::Value(i)}}},
        {"$vorn:code", json::Value(i % 97)},
    };
    // The extra byte stands for the comma between array elements. The size must be taken before
    // the node is moved away on the next step.
    size += json::WriteCompact(node).size() + 1;
    nodes.push_back(std::move(node));
  }
  return json::WriteCompact(json::Value(json::Object{{"nodes", json::Value(std::move(nodes))}}));
}

void BM_PackAngularJSON(benchmark::State& state) {
  // The argument is in KiB: 512 << 10 asks for 524288 bytes.
  const std::string text = Definition(static_cast<std::size_t>(state.range(0)) << 10);
  for (auto _ : state) {
    vorn::commands::PackedAngularJSON packed = vorn::commands::PackAngularJSON(text);
    benchmark::DoNotOptimize(packed);
  }
  // Throughput uses the real length of the text, which runs past the request because the last node
  // is added whole.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_PackAngularJSON)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(
    benchmark::kMillisecond);

}  // namespace
