// Expanding include patterns over a wide tree: 30 directories of 20 directories, each leaf
// with 30 files (18,630 entries and 631 directories, so that three "**"-reached positions
// stay within the 2000 walked pairs), 30 model files among them. "**" walks every directory;
// the patterns with several "**" segments must cost about the same, since each directory is
// listed once and each pair of directory and segment position walked once.

#include <string>

#include <benchmark/benchmark.h>

#include "scripts/modelinclude/model_include.h"
#include "scripts/modelinclude/testing/memory_tree.h"

namespace {

using vorn::modelinclude::testing::MemoryTree;

MemoryTree WideTree() {
  MemoryTree tree;
  for (int a = 0; a < 30; ++a) {
    for (int b = 0; b < 20; ++b) {
      const std::string leaf = "m/a" + std::to_string(a) + "/b" + std::to_string(b);
      for (int f = 0; f < 30; ++f) {
        const bool model = b == a % 20 && f == 0;  // one model file per top directory
        tree.AddFile(leaf + "/f" + std::to_string(f) + (model ? ".vorn" : ".txt"));
      }
    }
  }
  return tree;
}

void BM_Discover(benchmark::State& state, const char* pattern) {
  MemoryTree tree = WideTree();
  const vorn::modelinclude::ListFunction list = tree.Lister();
  for (auto _ : state) {
    auto files = vorn::modelinclude::Discover(pattern, list);
    if (!files) {
      state.SkipWithError(files.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(files);
  }
}

BENCHMARK_CAPTURE(BM_Discover, all_model_files, "m/**")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Discover, two_double_stars, "m/**/**/*.vorn")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Discover, classes_per_level, "m/a[0-9]*/b?*/f[0-4].vorn")
    ->Unit(benchmark::kMillisecond);

}  // namespace
