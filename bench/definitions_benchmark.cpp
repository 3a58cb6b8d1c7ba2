// The definition pass over a view that uses a shared condition 200 times (each use binding a
// state) and repeats one condition with every over a group of 50 requests; and the time the
// pass takes to refuse texts whose uses double at every level (error sets in a view and in a
// catalogue source, 37 levels; fragments in a view, 38 levels).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/portable_contracts.h"

namespace {

namespace vd = vorn::viewdocument;

// Generates view and catalogue sources and times two outcomes of compiling them: success on a
// large but ordinary view, and refusal of small texts that would expand enormously. View writes
// the ordinary text, which pulls in kShared through a reader callback. Doubling writes the chains
// of definitions for the other three benchmarks, and these pass each result to ExpectRefused, so a
// text that compiles, or fails for another reason, is reported as an error.
constexpr int kUses = 200;
constexpr int kRequests = 50;

// The condition compares its own parameter with true, so it has no meaning until a use binds flag
// to a state.
constexpr std::string_view kShared =
    "condition:define --name=on --parameters=<<P\n"
    "parameter:add --name=flag --kind=state --type=bool\n"
    "P --body=<<B\n"
    "equals --from=parameter.flag --value=true\n"
    "B\n";

std::string View() {
  std::string body =
      "definitions:import --path=herd/shared/conditions.vorn --as=shared\n"
      "state:add --name=open --type=bool --initial-value=false\n"
      "request-group:define --name=loads --body=<<G\n";
  // The names load0 to load49 must match those the actions below invoke with --request.
  for (int i = 0; i < kRequests; ++i) body += fmt::format("request:use --name=load{}\n", i);
  body += "G\nscreen:add --id=main --body=<<S\ncontent:set --body=<<C\n";
  for (int i = 0; i < kRequests; ++i) {
    body += fmt::format(
        "component:add --id=load{0} --type=core.action --body=<<N\n"
        "on:activate --body=\"invoke --operation=shop.list --request=load{0}\"\n"
        "N\n",
        i);
  }
  for (int i = 0; i < kUses; ++i) {
    body += fmt::format(
        "component:add --id=t{} --type=core.text --body=<<N\n"
        "visible:when --condition=<<W\n"
        "condition:use --name=shared.on --arguments=\"bind --name=flag --from=state.open\"\n"
        "W\n"
        "N\n",
        i);
  }
  // One condition is written once for the whole group: r stands for a request of loads, so its
  // size in the source does not grow with kRequests.
  body +=
      "component:add --id=spinner --type=core.text --body=<<N\n"
      "visible:when --condition=<<W\n"
      "every --group=request-group.loads --as=r --condition=\"present --from=r.pending\"\n"
      "W\n"
      "N\n"
      "C\nS";
  // The body goes in as an argument, so fmt does not interpret its content. Its S marker closes
  // the screen before BODY closes the view.
  return fmt::format("view:add --id=v --format=portable --body=<<BODY\n{}\nBODY\n", body);
}

void BM_CompileDefinitions(benchmark::State& state) {
  const std::string view = View();
  // The reader serves the import from memory, keeping disk access out of the timing. The path must
  // equal the one in the definitions:import line of View, as any other path is an error.
  const vd::SourceReader reader = [](std::string_view path) -> vorn::Expected<std::string> {
    if (path != "herd/shared/conditions.vorn") return vorn::FailInvalid("no file {}", path);
    return std::string(kShared);
  };
  for (auto _ : state) {
    vorn::Expected<vd::CompiledDefinitions> compiled =
        vd::CompileDefinitions(view, "herd/views/v.vorn", reader, nullptr, true);
    if (!compiled) {
      state.SkipWithError(compiled.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(compiled->text);
  }
  // Counts the bytes of the source view, not those of the expanded text or of the shared file.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * view.size()));
}
BENCHMARK(BM_CompileDefinitions)->Unit(benchmark::kMillisecond);

// Definitions d0 .. d{levels}, each but the last using the next one twice, through `first`
// and `second`; the last holds `leaf`.
std::string Doubling(std::string_view define, std::string_view first, std::string_view second,
                     int levels, std::string_view leaf) {
  // The text grows by one short definition per level while its expansion doubles. With 2 levels,
  // d0 uses d1 twice and each d1 uses d2 twice, giving 4 leaves; with 37 levels it would be 2^37,
  // about 137 billion.
  std::string text;
  for (int i = 0; i < levels; ++i) {
    // Argument 4 is i + 1, so for i = 0 this defines d0 with two uses of d1.
    text += fmt::format("{0} --name=d{1} --body=<<E\n{2} --name=d{4}\n{3} --name=d{4}\nE\n",
                        define, i, first, second, i + 1);
  }
  // Closes the chain: the last turn of the loop refers to d{levels}, which is defined only here.
  text += fmt::format("{} --name=d{} --body=\"{}\"\n", define, levels, leaf);
  return text;
}

std::string DoublingErrorSets() {
  return Doubling("error-set:define", "error-set:use", "error-set:use", 37, "error:add --code=x");
}

// Fails the benchmark unless `status` is the refusal of the expansion bound.
void ExpectRefused(benchmark::State& state, const vorn::Status& status) {
  // A true status means the text compiled, which is a failure here. The message is compared
  // exactly, so changing its wording in the compiler makes these benchmarks report an error.
  if (status || status.error().message() != "expanded definitions exceed 2 MiB") {
    state.SkipWithError(status ? "compiled" : status.error().message().c_str());
  }
}

void BM_RefuseDoublingErrorSetsInAView(benchmark::State& state) {
  // Defining the chain expands nothing by itself in this text; the method's use of d0 is what asks
  // for the whole of it.
  const std::string view = fmt::format(
      "view:add --id=v --format=portable --body=<<BODY\n{}"
      "method:add --name=m --body=\"error-set:use --name=d0\"\nBODY\n",
      DoublingErrorSets());
  for (auto _ : state) {
    // No reader is passed, as this view imports nothing.
    const vorn::Expected<vd::CompiledDefinitions> compiled =
        vd::CompileDefinitions(view, "herd/views/v.vorn", nullptr, nullptr, true);
    // Keeps only success or the error, because ExpectRefused takes a Status and has no need of the
    // compiled value.
    ExpectRefused(state, compiled ? vorn::Ok() : vorn::Status(std::unexpected(compiled.error())));
  }
}
BENCHMARK(BM_RefuseDoublingErrorSetsInAView)->Unit(benchmark::kMillisecond);

void BM_RefuseDoublingErrorSetsInACatalogue(benchmark::State& state) {
  const std::string source =
      "catalog:define --id=shop\n" + DoublingErrorSets() +
      "service:define --name=orders --doc=Orders --body=<<EOF\n"
      "implementation:use --name=impl --go-package=example.com/orders --go-name=Orders "
      "--web-module=./orders --web-name=orders --mock-module=./orders.mock --mock-name=ordersMock\n"
      "method:add --name=get --kind=read --output=bool --doc=\"One order\" --body=<<M\n"
      "error-set:use --name=d0\nM\nEOF\n";
  for (auto _ : state) {
    // A new catalogue for each iteration, so a parse never starts from what the one before left
    // behind.
    vd::PortableCatalogue parsed;
    ExpectRefused(state, vd::ParsePortableCatalogue(source, {}, nullptr, true, parsed));
  }
}
BENCHMARK(BM_RefuseDoublingErrorSetsInACatalogue)->Unit(benchmark::kMillisecond);

void BM_RefuseDoublingContentInAView(benchmark::State& state) {
  // The two uses inside one body get different ids, a and b, which is why Doubling takes them as
  // separate arguments. The 38 levels stand for 2^38 leaf components.
  const std::string view = fmt::format(
      "view:add --id=v --format=portable --body=<<BODY\n{}content:use --id=top --name=d0\nBODY\n",
      Doubling("content:define", "content:use --id=a", "content:use --id=b", 38,
               "component:add --id=t --type=core.text"));
  for (auto _ : state) {
    const vorn::Expected<vd::CompiledDefinitions> compiled =
        vd::CompileDefinitions(view, "herd/views/v.vorn", nullptr, nullptr, true);
    ExpectRefused(state, compiled ? vorn::Ok() : vorn::Status(std::unexpected(compiled.error())));
  }
}
BENCHMARK(BM_RefuseDoublingContentInAView)->Unit(benchmark::kMillisecond);

}  // namespace
