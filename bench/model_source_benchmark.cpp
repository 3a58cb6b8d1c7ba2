// The model value pass over a view of about 1 MiB: one view:add whose body repeats states,
// screens with nested content, events, invocations and argument lists, once with model
// references in every allowed place and once with none (the source comes back untouched).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <utility>

#include "scripts/viewdocument/model_values.h"
#include "scripts/viewdocument/portable_components.h"

namespace {

namespace vd = vorn::viewdocument;

constexpr std::size_t kViewBytes = 1024 * 1024;

// Block's text leans on these entries: "signup" types the form states, and "limit" and "support"
// are what its model.limit and model.support name. The 25 equals the literal that Block writes in
// the form without references.
vd::PortableCatalogue Catalogue() {
  vd::PortableCatalogue catalogue = vd::NewPortableCatalogue();
  catalogue.Types.Put({.ID = "signup",
                       .Kind = "object",
                       .Fields = {{.Name = "email", .Type = "short_text", .Required = true}}});
  catalogue.Values["limit"] = {.Type = "integer", .Value = vorn::json::Value(25)};
  catalogue.Values["support"] = {.Type = "short_text",
                                 .Value = vorn::json::Value("help@example.com")};
  return catalogue;
}

// One block of the body; `references` puts model values where the other form has literals and
// state paths.
std::string Block(int i, bool references) {
  // Each of the three pairs fills the same slot of the block. With references the count starts
  // from model.limit, which is 25 in the catalogue, so both forms give the state the same starting
  // value.
  const std::string count =
      references ? "--initial-from=model.limit" : "--type=integer --initial-value=25";
  const std::string email =
      references ? "--from=model.support" : fmt::format("--from=state.form{}.email", i);
  const std::string limit =
      references ? "--from=model.limit" : fmt::format("--from=state.count{}", i);
  // Positions are numbered because {0} recurs, and the doubled braces come out as a literal {}.
  // Each heredoc must close inside the one that opened it: R, A, N, C, then S.
  return fmt::format(
      "state:add --name=count{0} {1}\n"
      "state:add --name=form{0} --type=signup --initial-value={{}}\n"
      "screen:add --id=s{0} --body=<<S\n"
      "  text:set --role=title --key=shop.title\n"
      "  content:set --body=<<C\n"
      "  component:add --id=t{0} --type=core.text --body=<<N\n"
      "    prop:set --name=text --value=Orders\n"
      "    visible:when --from=state.count{0} --equals=25\n"
      "    on:activate --body=<<A\n"
      "    state:set --name=form{0}.email {2}\n"
      "    invoke --operation=shop.list --arguments=<<R\n"
      "    bind --name=limit {3}\n"
      "    value --name=page --value=1\n"
      "    R\n"
      "    A\n"
      "  N\n"
      "  field:add --id=f{0} --from=state.form{0}.email\n"
      "  C\n"
      "S\n",
      i, count, email, limit);
}

// Whole blocks are added until the body reaches kViewBytes, so it can exceed that by up to one
// block less a byte. The index keeps state, screen, component and field names distinct between
// blocks.
std::string View(bool references) {
  std::string body;
  for (int i = 0; body.size() < kViewBytes; ++i) body += Block(i, references);
  return "view:add --id=orders --format=portable-ui/1.0 --body=<<VIEW\n" + body + "VIEW\n";
}

void RunPass(benchmark::State& state, bool references) {
  const vd::PortableCatalogue catalogue = Catalogue();
  const std::string source = View(references);
  const auto once = vd::CompileModelSource(source, catalogue);
  // Checks one untimed pass first. With references the result must differ from the source, without
  // them it must be equal; equal text with references gives false != true, which ends the run. The
  // test of `once` comes first, since the comparison dereferences it.
  if (!once || (*once != source) != references) {
    state.SkipWithError("the view is not rewritten as its form says");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The pass is given its string by move, so each iteration needs a fresh copy; making it while
    // the clock is paused keeps the copying of 1 MiB out of the result.
    std::string input = source;
    state.ResumeTiming();
    auto out = vd::CompileModelSource(std::move(input), catalogue);
    if (!out) state.SkipWithError(out.error().message().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_CompileModelSourceWithReferences1MiB(benchmark::State& state) { RunPass(state, true); }
BENCHMARK(BM_CompileModelSourceWithReferences1MiB)->Unit(benchmark::kMillisecond);

void BM_CompileModelSourceWithoutReferences1MiB(benchmark::State& state) { RunPass(state, false); }
BENCHMARK(BM_CompileModelSourceWithoutReferences1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
