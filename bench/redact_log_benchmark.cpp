// Masking secrets in a captured script log: a 2 MiB log against a hundred secrets, for an
// ordinary log and for logs built to make a naive search quadratic (a log of one letter with
// secrets that repeat it, or that repeat it and end in another letter).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scripts/sservices/projectscript/redact.h"

namespace {

constexpr std::size_t kLogBytes = 2 << 20;
constexpr int kSecrets = 100;

// Lines of words from a small vocabulary, a pseudo-random generator choosing them, with every
// tenth secret written into the log now and then.
void Ordinary(std::string& log, std::vector<std::string>& secrets) {
  static const char* const kWords[] = {"deploy", "step",  "ok",    "pulling", "layer", "done",
                                       "error",  "retry", "token", "secret",  "value", "env"};
  std::uint64_t state = 42;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
  };
  for (int i = 0; i < kSecrets; ++i) {
    std::string secret = "s" + std::to_string(i) + "-";
    while (secret.size() < 24) secret.push_back(static_cast<char>('a' + next() % 26));
    secrets.push_back(secret);
  }
  while (log.size() < kLogBytes) {
    log.append(kWords[next() % std::size(kWords)]);
    const std::uint64_t r = next() % 64;
    if (r == 0) log.append(" ").append(secrets[next() % kSecrets]);
    log.push_back(r < 8 ? '\n' : ' ');
  }
}

// A log of "a" and secrets of runs of "a": every position is an occurrence.
void Runs(std::string& log, std::vector<std::string>& secrets) {
  log.assign(kLogBytes, 'a');
  for (int i = 1; i <= kSecrets; ++i) secrets.emplace_back(static_cast<std::size_t>(i) * 40, 'a');
}

// A log of "a" and secrets of runs of "a" ending in "b": none occurs, but every position
// matches all but the last byte.
void NearMisses(std::string& log, std::vector<std::string>& secrets) {
  log.assign(kLogBytes, 'a');
  for (int i = 1; i <= kSecrets; ++i) {
    secrets.push_back(std::string(static_cast<std::size_t>(i) * 40, 'a') + "b");
  }
}

template <void (*Make)(std::string&, std::vector<std::string>&)>
void BM_RedactLog(benchmark::State& state) {
  std::string log;
  std::vector<std::string> secrets;
  Make(log, secrets);
  for (auto _ : state) {
    std::string masked = vorn::projectscript::RedactLog(log, secrets);
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}

BENCHMARK(BM_RedactLog<Ordinary>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactLog<Runs>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedactLog<NearMisses>)->Unit(benchmark::kMillisecond);

}  // namespace
