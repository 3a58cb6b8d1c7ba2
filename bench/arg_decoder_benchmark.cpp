// Decoding a typical command line: ten options declared, eight given.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/terminal/arg_decoder.h"

namespace {

using vorn::terminal::ArgDecoder;
using vorn::terminal::ArgDecoderOptions;

// Times one whole life of a decoder: constructing it, declaring its options with their target
// variables, and parsing a fixed argument list. The list is built once outside the loop, while
// decoder and targets are new in each iteration, so nothing parsed earlier carries over. Options
// are declared before Parse, which is given only the arguments and reaches the variables through
// the pointers registered with them.
void BM_DecodeCommandLine(benchmark::State& state) {
  const std::vector<std::string> args = {
      "--remote.host=example.org", "--remote.port", "2222",     "--refresh", "--module-jobs=8",
      "--item=a",                  "--item=b",      "--wait=1m30s", "--tags=x,y,z", "positional"};
  for (auto _ : state) {
    // The lookup answers nullopt for every name, so no value can come from it.
    ArgDecoder d(ArgDecoderOptions{.set_name = "gen", .prefix = "VORN",
                                   .env = [](std::string_view) { return std::nullopt; }});
    std::string host, stage;
    int64_t port = 22, jobs = 4;
    bool refresh = false, force = false;
    std::vector<std::string> items, tags;
    std::chrono::nanoseconds wait{};
    std::string user;
    d.StringVar(&host, {"remote", "host"}, "", "host");
    d.IntVar(&port, {"remote", "port"}, 22, "port");
    d.StringVar(&user, {"remote", "user"}, "root", "user");
    d.BoolVar(&refresh, {"refresh"}, false, "refresh");
    d.BoolVar(&force, {"force"}, false, "force");
    d.IntVar(&jobs, {"module-jobs"}, 4, "jobs");
    d.StringListVar(&items, {"item"}, {}, "items");
    d.StringSliceVar(&tags, {"tags"}, {}, "tags");
    d.DurationVar(&wait, {"wait"}, std::chrono::seconds(1), "wait");
    d.StringVar(&stage, {"stage"}, "dev", "stage");
    // Passing the result and one target to DoNotOptimize keeps the compiler from discarding them
    // as unused.
    benchmark::DoNotOptimize(d.Parse(args));
    benchmark::DoNotOptimize(host);
  }
}
BENCHMARK(BM_DecodeCommandLine);

}  // namespace
