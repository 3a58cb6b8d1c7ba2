// Running deeply nested blocks: 199 run:scope blocks in one another, around a block that holds
// a large payload, or in a script that has set a large variable. Besides the time,
// "held_bytes" reports the heap in use at the innermost line beyond what was in use before the
// run, which shows whether every level keeps its own copy of the text below it, or of the
// variables of the scope around it.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/command.h"
#include "app/terminal/terminal.h"
#include "bench/bench_world.h"

namespace {

using vorn::terminal::ArgDecoder;

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// "probe": records the heap in use when it runs.
class ProbeCommand : public vorn::terminal::Command, public vorn::terminal::ParsedCommand {
 public:
  explicit ProbeCommand(std::size_t* in_use) : in_use_(in_use) {}
  std::string Doc() const override { return "probe"; }
  std::string ShortDesc() const override { return "probe"; }
  vorn::Expected<std::unique_ptr<vorn::terminal::ParsedCommand>> Parse(
      ArgDecoder& decoder, std::span<const std::string> args) const override {
    VORN_TRY(decoder.Parse(args), "");
    return std::make_unique<ProbeCommand>(in_use_);
  }
  vorn::Status Run(const vorn::Context&) override {
    *in_use_ = HeapInUse();
    return vorn::Ok();
  }

 private:
  std::size_t* in_use_;
};

// `levels` nested blocks around a probe and a block (never run) of `payload_bytes`, after a
// variable doubled to `variable_bytes` (a power of two).
std::string NestedScript(std::size_t levels, std::size_t payload_bytes,
                         std::size_t variable_bytes) {
  std::string text = "set v = x\n";
  for (std::size_t n = 1; n < variable_bytes; n *= 2) text += "set v = {{v}}{{v}}\n";
  for (std::size_t i = 0; i < levels; ++i) text += "run:scope --body=<<E" + std::to_string(i) + "\n";
  text += "probe\nflow:if --test=eq --left=a --right=b --then=<<P\nunused\n";
  const std::string line(1023, 'x');
  for (std::size_t n = 0; n < payload_bytes; n += line.size() + 1) text += line + "\n";
  text += "P\n";
  for (std::size_t i = levels; i-- > 0;) text += "E" + std::to_string(i) + "\n";
  return text;
}

void BM_RunNestedBlocks(benchmark::State& state) {
  const std::string text = NestedScript(199, static_cast<std::size_t>(state.range(0)),
                                        static_cast<std::size_t>(state.range(1)));
  std::size_t at_probe = 0;
  auto terminal = vorn::terminal::NewTerminal(vorn::terminal::TerminalParams{.Outside = &BenchWorld()});
  terminal->SetCommand("probe", std::make_shared<ProbeCommand>(&at_probe));
  const vorn::Context ctx = vorn::Context::Background();
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    const vorn::Status result = terminal->RunCommandsStringAt(ctx, text, {"bench.vorn", 1});
    if (!result) state.SkipWithError(result.error().message().c_str());
    held = at_probe > before ? at_probe - before : 0;
  }
  state.counters["held_bytes"] = static_cast<double>(held);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RunNestedBlocks)
    ->ArgNames({"payload", "variable"})
    ->Args({1 << 20, 1})
    ->Args({0, 1 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
