// Compiling a generated release of portable views for generated code (CompileRelease: the
// release built and checked, every document encoded, cut around the shared catalogue,
// compressed and base64-encoded, the public projection of the views that have a guest route,
// routes sorted), at 100 and 200 views: the time per view should stay flat as the release
// grows. The same release written as one Go literal (GoRelease), likewise per view.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "scripts/scommands/genc/commands/view_release.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"
#include "scripts/viewdocument/publications.h"

namespace {

using vorn::viewdocument::PortableCatalogue;
using vorn::viewdocument::Project;
using vorn::viewdocument::PublishedRoute;
using vorn::viewdocument::View;

constexpr std::string_view kCatalogue = R"(catalog:define --id=shop --body=<<EOF
type:object:add --name=query --fields=<<F
add --name=text --type=short_text --required=true
F
destination:define --name=home --view=home
destination:define --name=front --view=home --path=/front --access=public
permission:define --name=read
operation:define --name=list --kind=read --result=short_text --authorization=shop.read
EOF
translations:define --body=<<EOF
message:add --key=shop.title --body=<<LOCALES
locale:add --language=en --text="Shop front"
locale:add --language=pl --text=Sklep
locale:add --language=de --text=Laden
locale:add --language=zh --text=Shop
LOCALES
EOF
service:define --name=orders --doc="Orders" --body=<<EOF
implementation:use --name=impl --go-package=example.com/orders --go-name=Orders --web-module=./orders --web-name=orders --mock-module=./orders.mock --mock-name=ordersMock
method:add --name=find --kind=read --input=shop.query --output=short_text --doc="Find orders" --body="mcp:publish --name=find_orders --scopes=orders:read"
EOF
)";

constexpr std::string_view kView =
    "view:add --id=home --format=portable-ui/1.0 --body=<<EOF\n"
    "context:use --destination=shop.front\n"
    "screen:add --id=main --body=<<S\n"
    "text:set --role=title --key=shop.title\n"
    "content:set --body=<<C\n"
    "component:add --id=greeting --type=core.text --body=<<T\n"
    "text:set --role=content --key=shop.title\n"
    "T\n"
    "C\n"
    "S\n"
    "EOF\n";

// A project of `views` portable views, one in ten also published for guests.
Project MakeProject(int views) {
  PortableCatalogue catalogue;
  if (!vorn::viewdocument::ParsePortableCatalogue(kCatalogue, {}, nullptr, true, catalogue)) return {};
  auto compiled = vorn::viewdocument::ParsePortable(kView, catalogue, {});
  if (!compiled) return {};
  Project project;
  project.Runtime.emplace().Portable = catalogue;
  for (int i = 0; i < views; ++i) {
    View view = *compiled;
    view.ID = "view" + std::to_string(i);
    std::vector<PublishedRoute> routes = {
        PublishedRoute{.Name = view.ID, .Path = "/" + view.ID, .Access = "authenticated"}};
    if (i % 10 == 0) {
      routes.push_back(PublishedRoute{.Name = view.ID + "-guest", .Path = "/guest/" + view.ID, .Access = "guest"});
    }
    view.Publication = vorn::viewdocument::Publication{.Routes = std::move(routes)};
    project.Files.emplace("herd/views/" + view.ID + ".view.vorn", std::move(view));
  }
  return project;
}

void BM_CompileRelease(benchmark::State& state) {
  const Project project = MakeProject(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto release = vorn::commands::CompileRelease(project);
    if (!release) {
      state.SkipWithError(release.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(release);
  }
  state.counters["per_view"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompileRelease)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The compiled release written as one Go literal (GoRelease): compiling it and writing every
// record of it, per view.
void BM_GoRelease(benchmark::State& state) {
  const Project project = MakeProject(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto source = vorn::commands::GoRelease(project);
    if (!source) {
      state.SkipWithError(source.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(source);
  }
  state.counters["per_view"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GoRelease)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The part of it that builds and checks the release (Publications), for comparison.
void BM_Publications(benchmark::State& state) {
  const Project project = MakeProject(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto release = vorn::viewdocument::Publications(project);
    benchmark::DoNotOptimize(release);
  }
}
BENCHMARK(BM_Publications)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
