// Parsing a typical command line of about ten options with FlagSet, including building the
// set as every command invocation does.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/flagset/flagset.h"

namespace {

// Times parsing from scratch: each iteration makes a new FlagSet and GenOptions, binds one to the
// other through Declare, then parses a fixed argument list. One benchmark uses a full set of
// options, the other a list with a name that Declare doesn't register.
struct GenOptions {
  std::string out_dir;
  std::string module;
  std::string remote_host;
  int64_t jobs = 0;
  int64_t retries = 0;
  bool verbose = false;
  bool force = false;
  bool dry_run = false;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> tags;
};

// The set is given addresses inside o, and the tag callback captures o by reference, so o must
// stay alive and in place until parsing is done.
void Declare(vorn::flagset::FlagSet& fs, GenOptions& o) {
  fs.StringVar(&o.out_dir, "out", "build", "output `directory`");
  fs.StringVar(&o.module, "module", "", "module to generate");
  fs.StringVar(&o.remote_host, "remote.host", "localhost", "remote host");
  fs.IntVar(&o.jobs, "module-jobs", 4, "parallel jobs");
  fs.IntVar(&o.retries, "retries", 0, "retries");
  fs.BoolVar(&o.verbose, "v", false, "verbose");
  fs.BoolVar(&o.force, "force", false, "overwrite");
  fs.BoolVar(&o.dry_run, "dry-run", false, "only print");
  fs.DurationVar(&o.timeout, "timeout", std::chrono::seconds(30), "give up after");
  fs.Func("tag", "tag (repeatable)", [&o](std::string_view v) {
    o.tags.emplace_back(v);
    return vorn::Ok();
  });
}

// Mixes the spellings: one or two dashes, values after "=" or as the next argument, bare booleans,
// a repeated tag and two trailing positionals.
const std::vector<std::string> kArgs = {
    "--out=dist",  "--module", "api",       "--remote.host=example.test", "-module-jobs", "0x10",
    "--retries=3", "-v",       "--force",   "--dry-run=false",            "--timeout",    "1m30s",
    "--tag=a",     "--tag",    "b",         "target1",                    "target2"};

void BM_ParseTypicalCommandLine(benchmark::State& state) {
  for (auto _ : state) {
    vorn::flagset::FlagSet fs("gen");
    // Fresh for each iteration; a reused one would gain the tags "a" and "b" again on every pass.
    GenOptions o;
    Declare(fs, o);
    const vorn::Status parsed = fs.Parse(kArgs);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_ParseTypicalCommandLine);

void BM_ParseFailureWithUsage(benchmark::State& state) {
  // Built outside the loop, so its allocations aren't timed. "--out" is declared, "--bogus" isn't.
  const std::vector<std::string> args = {"--out=dist", "--bogus"};
  for (auto _ : state) {
    vorn::flagset::FlagSet fs("gen");
    GenOptions o;
    Declare(fs, o);
    const vorn::Status parsed = fs.Parse(args);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(fs.output().data());
  }
}
BENCHMARK(BM_ParseFailureWithUsage);

}  // namespace
