// The interactive prompt collecting one long heredoc command: 20,000 and 40,000 body lines
// fed through a stream and through a descriptor (as the process's standard input is read).
// Collecting must stay linear in the input; an iteration that takes longer than a generous
// bound fails the benchmark.

#include <sys/mman.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "app/terminal/interactive.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "bench/bench_world.h"

namespace {

// Far above what linear collecting takes (a few milliseconds for 40,000 lines) and far below
// what parsing the collected lines again after every line takes (tens of seconds).
constexpr std::chrono::seconds kBound{2};

// One command whose value is a heredoc of `lines` body lines; flow:if compares it and does
// nothing else.
std::string HeredocCommand(std::int64_t lines) {
  std::string text = "flow:if --test=eq --right=x --then=never --left=<<EOF\n";
  for (std::int64_t i = 0; i < lines; ++i) {
    text += "  add --name=field" + std::to_string(i) + " --type=string --label=\"Field\"\n";
  }
  text += "EOF\n";
  return text;
}

// Runs the prompt on `input` through `run` once per iteration, failing the benchmark when it
// fails or takes longer than the bound.
template <class RunFn>
void RunPrompt(benchmark::State& state, const std::string& input, RunFn run) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const vorn::Status result = run();
    const auto took = std::chrono::steady_clock::now() - start;
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    if (took > kBound) {
      state.SkipWithError("collecting the heredoc took longer than the bound of 2 s");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

std::unique_ptr<vorn::terminal::Terminal> QuietTerminal(std::istream& in, std::ostream& out) {
  return vorn::terminal::NewTerminal(vorn::terminal::TerminalParams{
      .AppDef = {.Terminal = {"VORN"}}, .Stdin = &in, .Stdout = &out, .Outside = &BenchWorld()});
}

void BM_PromptCollectsHeredocFromStream(benchmark::State& state) {
  const std::string input = HeredocCommand(state.range(0));
  std::istringstream in;
  std::ostringstream out;
  const auto terminal = QuietTerminal(in, out);
  RunPrompt(state, input, [&] {
    in.clear();
    in.str(input);
    out.str("");
    return vorn::terminal::RunInteractiveWithIO(*terminal, vorn::Context::Background(), in, out,
                                                true);
  });
}

void BM_PromptCollectsHeredocFromDescriptor(benchmark::State& state) {
  const std::string input = HeredocCommand(state.range(0));
  const int fd = ::memfd_create("vorn-prompt-benchmark", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    state.SkipWithError("cannot make the input descriptor");
    return;
  }
  std::istringstream unused;
  std::ostringstream out;
  const auto terminal = QuietTerminal(unused, out);
  RunPrompt(state, input, [&] {
    out.str("");
    if (::lseek(fd, 0, SEEK_SET) != 0) return vorn::Status(vorn::Fail("lseek failed"));
    return vorn::terminal::RunInteractiveWithIO(*terminal, vorn::Context::Background(), fd, out,
                                                true);
  });
  ::close(fd);
}

BENCHMARK(BM_PromptCollectsHeredocFromStream)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PromptCollectsHeredocFromDescriptor)
    ->Arg(20'000)
    ->Arg(40'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
