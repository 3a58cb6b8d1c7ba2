/*
 * Checks the generator at three levels: its exact text, its errors, and the behaviour of the Go
 * code it writes. Most tests take a fresh ShopProject, change one part and search the text from
 * Unformatted, so they need no gofmt and their expected strings have the tight spacing of the raw
 * assembly. Formatted sends the same text through gofmt and is called only after Gofmt has
 * returned a formatter. The last test places the formatted file in a Go module and runs the Go
 * tools on it, skipping itself where they are absent.
 */
#include "scripts/scommands/genc/commands/method_go.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/context.h"
#include "platform/gofmt/formatter.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/appdef/app_def.h"
#include "scripts/scommands/genc/commands/method_go_fixture.h"
#include "scripts/scommands/genc/commands/testing/go_check.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::commands {
namespace {

namespace stdfs = std::filesystem;

using ::testing::HasSubstr;
using ::testing::Not;
using viewdocument::PortableCatalogue;
using viewdocument::Project;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The assembled text before layout.
Expected<std::string> Unformatted(const Project& project) {
  // The layout step hands its input back unchanged, so expected strings must be written as
  // assembled, for example "import(" without a space.
  return MethodGoInterfaces(project, appdef::kCoreLibraryModulePath,
                            [](std::string_view source) { return std::string(source); });
}

std::string TestData(std::string_view name) {
  return (stdfs::path(VORN_SOURCE_DIR) / "testdata/methodgo" / name).string();
}

// A formatter over Debian's gofmt; null without one.
const gofmt::Formatter* Gofmt() {
  // The order of these statics matters: the launcher is constructed before the formatter that is
  // given it and destroyed after it. Initialization runs once per process, so the probe below
  // starts gofmt at most once however many tests ask.
  static process::PosixProcessLauncher launcher;
  static const gofmt::Formatter formatter(launcher);
  // Formatting the smallest valid Go file tells whether gofmt can really be run, not merely
  // whether a path exists.
  static const bool present = formatter.Format(Context::Background(), "package p\n").has_value();
  return present ? &formatter : nullptr;
}

// Call this only after Gofmt() has returned non-null, since the pointer is dereferenced without a
// check inside the layout callback.
Expected<std::string> Formatted(const Project& project) {
  const gofmt::Formatter* formatter = Gofmt();
  return MethodGoInterfaces(project, appdef::kCoreLibraryModulePath,
                            [formatter](std::string_view source) {
                              // The captured pointer refers to a function-local static, so it
                              // stays valid for as long as the callback can run.
                              return formatter->Format(Context::Background(), source);
                            });
}

// The golden file keeps the text before layout, so the comparison does not depend on which gofmt
// is installed. In the repeated call a failure turns into an empty string, which then differs from
// the first text.
TEST(MethodGoInterfaces, AssemblesTheFixtureAsKept) {
  const Expected<std::string> got = Unformatted(method_go_fixture::ShopProject());
  ASSERT_THAT(got, IsOk());
  vorn::testing::ExpectGolden(TestData(""), "methods.unformatted.go.golden", *got);
  // The same text on every call.
  EXPECT_EQ(Unformatted(method_go_fixture::ShopProject()).value_or(""), *got);
}

TEST(MethodGoInterfaces, WithoutAPortableCatalogueOnlyThePackageClause) {
  Project runtime_only;
  runtime_only.Runtime.emplace();
  // Two distinct absences are covered: no runtime at all, and a runtime whose portable catalogue
  // is unset. The callback fails whenever it is called, so a successful result proves that layout
  // was skipped.
  for (const Project& project : {Project{}, runtime_only}) {
    // The formatter is not asked.
    const Expected<std::string> got =
        MethodGoInterfaces(project, appdef::kCoreLibraryModulePath,
                           [](std::string_view) -> Expected<std::string> { return Fail("no"); });
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, "package generated\n");
  }
}

// The import group of an assembled text, between "import(" and its ")".
std::string ImportGroup(const std::string& source) {
  // The group ends at the first ")" followed by a newline, and the + 1 keeps that parenthesis. For
  // "import(\"a\")\n" start is 0 and end is 10, so 11 characters are returned. Without an import
  // group the result is empty, which no case expects.
  const std::size_t start = source.find("import(");
  const std::size_t end = source.find(")\n", start);
  return start == std::string::npos ? "" : source.substr(start, end - start + 1);
}

// Crosses the two independent sources of extra imports, implemented types and repositories, and
// adds an empty Go prefix. Each group is compared whole, so the order of imports and the
// separators count too, including the ";" left before ")" when native packages come last.
TEST(MethodGoInterfaces, NativeValidationAndImports) {
  const std::string contract = "example.test/shop/app/typecontract";
  struct Case {
    std::string name;
    bool implemented;
    bool repository;
    std::string go_prefix;
    std::string group;
  };
  // With an empty prefix the contract package path is built from the core module instead of the
  // project's own module.
  const std::string core_contract =
      std::string(appdef::kCoreLibraryModulePath) + "/app/typecontract";
  const Case cases[] = {
      {"plain", false, false, "example.test/shop",
       "import(\"context\";\"encoding/json\";\"fmt\";\"reflect\";\"bytes\")"},
      {"repository only", false, true, "example.test/shop",
       "import(\"context\";\"encoding/json\";\"fmt\";\"reflect\";\"bytes\";"
       "RepositoryBase0 \"example.test/shop/repo\")"},
      {"implemented only", true, false, "example.test/shop",
       "import(\"context\";\"encoding/json\";\"fmt\";\"reflect\";\"bytes\";typecontract \"" +
           contract + "\";PortableNative0 \"example.test/shop/price\";)"},
      {"both", true, true, "example.test/shop",
       "import(\"context\";\"encoding/json\";\"fmt\";\"reflect\";\"bytes\";typecontract \"" +
           contract +
           "\";PortableNative0 \"example.test/shop/price\";RepositoryBase0 "
           "\"example.test/shop/repo\")"},
      {"no prefix", true, false, "",
       "import(\"context\";\"encoding/json\";\"fmt\";\"reflect\";\"bytes\";typecontract \"" +
           core_contract + "\";PortableNative0 \"example.test/shop/price\";)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project project = method_go_fixture::ShopProject();
    project.GoPrefix = c.go_prefix;
    PortableCatalogue& catalogue = *project.Runtime->Portable;
    // shop.price is the only implemented type in the fixture, so erasing it turns native
    // validation off. Methods still name it as output, and generation must succeed regardless.
    if (!c.implemented) catalogue.Types.types().erase("shop.price");
    // Only Model is cleared; the implementation record stays, which shows that a service without a
    // model gets no repository base.
    if (!c.repository) catalogue.Services.at("orders").Model.clear();
    const Expected<std::string> got = Unformatted(project);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(ImportGroup(*got), c.group);
    if (c.implemented) {
      EXPECT_THAT(*got, HasSubstr("\nvar nativeRegistry=typecontract.Registry{\n"));
      EXPECT_THAT(*got,
                  HasSubstr("\nvar nativeValidators=typecontract.Validators{\"shop.price\":"));
    } else {
      EXPECT_THAT(*got, HasSubstr("\nfunc ValidateNative(string,any)error{return nil}\n"));
      // The word may not occur anywhere in the text, because Go rejects a reference to a package
      // that is not imported as well as an unused import.
      EXPECT_THAT(*got, Not(HasSubstr("typecontract")));
    }
    // Compares both directions at once: the line naming the base must be present with a repository
    // and absent without one. It has to agree with the import, since Go refuses an imported
    // package that nothing uses.
    EXPECT_EQ(c.repository, got->find("\nRepositoryBase0.OrderBase\n") != std::string::npos);
  }
}

TEST(MethodGoInterfaces, ModelConstantsOnlyWithDeclarationsOrSurfaces) {
  Project project = method_go_fixture::ShopProject();
  const Expected<std::string> with = Unformatted(project);
  ASSERT_THAT(with, IsOk());
  // Quotes inside the JSON are escaped because the constant is a Go string literal; the two
  // declarations below are likewise joined by an escaped newline.
  EXPECT_THAT(*with, HasSubstr("\nconst ModelNamesJSON=\"[\\\"order\\\",\\\"order\\\"]\"\n"));
  EXPECT_THAT(*with, HasSubstr("\nconst ModelTypeDescriptionsJSON=\"[{"));
  EXPECT_THAT(*with,
              HasSubstr("\nconst ModelMethodDeclarations=\"service:define --name=orders\\nservice:"
                        "define --name=orderLines\"\n"));

  // ModelNames and Types stay filled, yet the names become "[]" and the descriptions an empty
  // string, so it is the declarations that switch this content on. The constants themselves remain
  // declared.
  project.MethodDeclarations.clear();
  const Expected<std::string> bare = Unformatted(project);
  ASSERT_THAT(bare, IsOk());
  EXPECT_THAT(*bare, HasSubstr("\nconst ModelMethodDeclarations=\"\"\nconst "
                               "ModelTypeDescriptionsJSON=\"\"\nconst ModelNamesJSON=\"[]\"\n"));
  EXPECT_THAT(*bare, HasSubstr("\nconst FoundationCompilationJSON=\"\"\n"));
}

TEST(MethodGoInterfaces, DataTransferTypes) {
  // A chain of 40 links from t00 to the json type t40: t00 is mapped by the table alone, t01
  // (39 links) is an alias.
  Project project = method_go_fixture::ShopProject();
  PortableCatalogue& catalogue = *project.Runtime->Portable;
  // Pads to two digits, so id(1) is "t01" and id(40) is "t40"; the generated names then become
  // DTOT01 and DTOT40.
  const auto id = [](int i) { return "t" + std::string(i < 10 ? "0" : "") + std::to_string(i); };
  // Every type except the last names a base that is not registered yet, so Put must accept forward
  // references. The last round makes t39 point at t40, which is added after the loop.
  for (int i = 0; i < 40; ++i)
    catalogue.Types.Put({.ID = id(i), .Kind = "simple", .Base = id(i + 1)});
  catalogue.Types.Put({.ID = id(40), .Kind = "json"});
  // Data-transfer types are written only for ids that a method reaches, so without this the whole
  // chain would be missing from the text.
  catalogue.Services.at("orders").Methods.at("find").Input = id(0);
  // Ids the registry lacks: by the id table.
  catalogue.Types.types()
      .at("shop.order")
      .Fields.push_back({.Name = "weight", .Type = "number", .Required = true});
  catalogue.Types.types()
      .at("shop.order")
      .Fields.push_back({.Name = "stock_left", .Type = "stock_quantity", .Required = true});
  const Expected<std::string> got = Unformatted(project);
  ASSERT_THAT(got, IsOk());
  // The "=" separates a Go alias from a new defined type: DTOT01 is Opaque itself, while DTOT00 is
  // a distinct type over DTOT01. The last two lines show that a field's Go name is converted,
  // stock_left to StockLeft, while its JSON tag keeps the original spelling.
  for (const std::string_view line : {
           "\ntype DTOT00 DTOT01\n",
           "\ntype DTOT01 = Opaque\n",
           "\ntype DTOT40 = Opaque\n",
           "\ntype DTONumber float64\n",
           "\ntype DTOStockQuantity int64\n",
           "\ntype DTOShortText string\n",
           "\nWeight DTONumber `json:\"weight\"`\n",
           "\nStockLeft DTOStockQuantity `json:\"stock_left\"`\n",
       }) {
    EXPECT_THAT(*got, HasSubstr(line));
  }
}

// Both ids convert to "OrderLine", because "." and "_" are split points alike. In byte order "."
// comes before "_", so order_line is the later id and is named first. The fields are added in the
// opposite order, so a message that followed discovery order would fail the test.
TEST(MethodGoInterfaces, CollidingDataTransferNamesFail) {
  Project project = method_go_fixture::ShopProject();
  PortableCatalogue& catalogue = *project.Runtime->Portable;
  catalogue.Types.Put({.ID = "order.line", .Kind = "short_text"});
  catalogue.Types.Put({.ID = "order_line", .Kind = "short_text"});
  catalogue.Types.types().at("shop.order").Fields.push_back({.Name = "a", .Type = "order_line"});
  catalogue.Types.types().at("shop.order").Fields.push_back({.Name = "b", .Type = "order.line"});
  EXPECT_THAT(Unformatted(project), ErrorIs("Go DTO collision order_line and order.line"));
}

// The callback's error must come back word for word, with nothing put in front of it and no
// partial source returned.
TEST(MethodGoInterfaces, FormatterErrorsReturnNoText) {
  const Expected<std::string> got =
      MethodGoInterfaces(method_go_fixture::ShopProject(), appdef::kCoreLibraryModulePath,
                         [](std::string_view) -> Expected<std::string> {
                           return FailInvalid("<standard input>:1:1: broken");
                         });
  EXPECT_THAT(got, ErrorIs("<standard input>:1:1: broken"));
}

TEST(MethodGoInterfaces, LiteralWriterErrorsOnlyWithNativeValidation) {
  Project project = method_go_fixture::ShopProject();
  PortableCatalogue& catalogue = *project.Runtime->Portable;
  // NaN has no Go literal, so writing the type registry has to fail. It sits on shop.code, an
  // ordinary type, which shows that the whole registry is written once any implemented type
  // exists.
  catalogue.Types.types().at("shop.code").Constraints.push_back(
      {.Kind = "max-length", .Value = std::numeric_limits<double>::quiet_NaN()});
  EXPECT_THAT(Unformatted(project), ErrorContains("cannot write non-finite Go literal"));
  // Without implemented types the registry is not written.
  catalogue.Types.types().erase("shop.price");
  // The NaN is still in the catalogue; success here means the literal writer was never reached.
  EXPECT_THAT(Unformatted(project), IsOk());
}

// An empty catalogue is not the same as an absent one: it yields the complete file rather than the
// bare package clause. The dispatch switches then have no cases, and the return after each one
// keeps the functions valid Go.
TEST(MethodGoInterfaces, ACatalogueWithoutServicesStillLaysOut) {
  Project project;
  project.Runtime.emplace().Portable.emplace();
  const Expected<std::string> got = Unformatted(project);
  ASSERT_THAT(got, IsOk());
  EXPECT_THAT(*got, HasSubstr("\ntype Registry struct{AuthorizeReceipt "
                              "func(context.Context,string,json.RawMessage)error\n}\n"
                              "func(r Registry)Validate()error{return r.ValidateServices()}\n"));
  EXPECT_THAT(*got, HasSubstr("int64{switch name{\n};return 0}\n"));
  EXPECT_THAT(*got, HasSubstr("bool{switch name{\n};return false}\n"));
  // The gofmt check is an extra that also catches malformed syntax; the text checks above count
  // even where the tool is missing.
  if (Gofmt() != nullptr) {
    EXPECT_THAT(Formatted(project), IsOk());
  }
}

// Guards the promise that generation only reads the project: four threads share one const project
// and must each reproduce the text made beforehand on the main thread.
TEST(MethodGoInterfaces, ConcurrentCallsAgree) {
  const Project project = method_go_fixture::ShopProject();
  const Expected<std::string> first = Unformatted(project);
  ASSERT_THAT(first, IsOk());
  std::vector<std::string> got(4);
  {
    // The inner block makes the jthreads join at its end, so the comparison below reads the
    // strings only after every write has finished.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The index is captured by value because the loop variable changes while threads run. Each
      // thread writes only its own element of a vector that is never resized, so no lock is
      // needed.
      threads.emplace_back([&, i] { got[i] = Unformatted(project).value_or(""); });
    }
  }
  for (const std::string& text : got) EXPECT_EQ(text, *first);
}

// The fixture's source in a throw-away module of the build tree at the project's Go prefix,
// beside stand-ins of the contract type package, the implemented type's package and the
// repository's base package (testdata/methodgo/module), checked with go vet and the Go test of
// the registry's behaviour. Nothing is downloaded.
TEST(MethodGoInterfaces, CompilesAndServesInGo) {
  if (Gofmt() == nullptr) GTEST_SKIP() << "no gofmt";
  const Expected<std::string> source = Formatted(method_go_fixture::ShopProject());
  ASSERT_THAT(source, IsOk());

  const stdfs::path work = stdfs::path(VORN_BINARY_DIR) / "go-methods";
  // Only the module directory is removed, so files from an earlier run cannot mix with the new
  // ones while the cache beside it survives.
  stdfs::remove_all(work / "module");
  testing::GoCheck check{
      .dir = work / "module", .module = "example.test/shop", .cache = work / "cache"};
  // The tree goes in first; the assignments below then add to it, or replace an entry under the
  // same path.
  testing::AddTree(check, TestData("module"), "");
  // The contract records as the release's stand-ins hold them.
  check.files["app/typecontract/typecontract.go"] = vorn::testing::ReadFile(
      stdfs::path(VORN_SOURCE_DIR) /
      "testdata/releasemodule/core/app/typecontract/typecontract.go.txt");
  check.files["generated/methods.go"] = *source;
  process::PosixProcessLauncher launcher;
  const Expected<testing::GoCheckResult> checked = testing::RunGoCheck(launcher, check);
  ASSERT_THAT(checked, IsOk());
  // gofmt can be installed without the rest of the Go toolchain, so this is tested separately, and
  // before the exit code is judged.
  if (!checked->go_found) GTEST_SKIP() << "no Go toolchain";
  EXPECT_EQ(checked->exit_code, 0) << checked->output;
}

}  // namespace
}  // namespace vorn::commands
