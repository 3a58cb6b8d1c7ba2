// Proves the generated Go sources: a throw-away module under the model's prefix with stub core
// packages (testdata/gomodule/app), the generated value and contract packages, and Go tests of
// their behaviour (testdata/gomodule/tests), checked with go vet and go test. Nothing is
// downloaded.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gofmt/formatter.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/testing/go_check.h"
#include "scripts/scommands/genc/commands/value_testing.h"
#include "scripts/scommands/genc/commands/value_types.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {
namespace {

namespace stdfs = std::filesystem;
using ::vorn::testing::IsOk;
using namespace ::vorn::commands::testing;

// The model both tests generate from. It mixes an object, a list, a type with only a contract and
// a value type that also has a contract. In contact, home is optional and nullable while work is
// required and nullable, so both cases of a nested nullable value are generated.
appdef::Model CompileModel() {
  // ContractType turns these two storage columns into the type's own, in place of the single
  // "value" column the other types keep.
  typecontract::Type price{
      .ID = "shop.price",
      .Kind = "object",
      .Fields = {{.Name = "amount", .Type = "integer", .Required = true},
                 {.Name = "currency", .Type = "short_text", .Required = true}},
      .Storage = typecontract::Storage{
          .Strategy = "columns",
          .Columns = {{.Suffix = "amount", .Path = "amount", .SQL = "BIGINT"},
                      {.Suffix = "currency", .Path = "currency", .SQL = "TEXT"}}}};
  return ModelOf(
      {Address(), ContractType("price", price), ValueType("id_list", List("id")),
       ValueType("contact",
                 Object({{.Name = "email", .Type = "email", .Required = true},
                         {.Name = "home", .Type = "address", .Nullable = true},
                         {.Name = "work", .Type = "address", .Required = true, .Nullable = true}})),
       WithContract(ValueType("money_range",
                              Object({{.Name = "low", .Type = "money", .Required = true},
                                      {.Name = "high", .Type = "money", .Nullable = true}})))});
}

// Two sources meet in one directory: the generator writes its packages straight to disk, while
// stubs and tests wait in `check.files` until RunGoCheck writes them over it.
TEST(GeneratedGo, VetsAndPassesItsTests) {
  process::PosixProcessLauncher launcher;
  vorn::testing::ScopedTempDir dir;
  const stdfs::path source = stdfs::path(VORN_SOURCE_DIR) / "testdata/gomodule";
  GoCheck check{.dir = stdfs::path(dir.path()) / "module",
                .module = "example.com/shop",
                .cache = stdfs::path(VORN_BINARY_DIR) / "go-values"};
  AddTree(check, source / "app", "app");
  for (const auto& entry : stdfs::directory_iterator(source / "tests")) {
    const std::string name = entry.path().filename().string();
    // The package is the file name without its suffix, so a contact_test.go lands in
    // app/valueobjects/contact, beside the generated code it tests. Every file in the tests
    // directory must end in "_test.go", as the length is cut without looking.
    const std::string package = name.substr(0, name.size() - std::string("_test.go").size());
    check.files["app/valueobjects/" + package + "/" + name] = vorn::testing::ReadFile(entry.path());
  }

  appdef::Model model = CompileModel();
  // Generated packages have to land inside the module, or the go commands run there would not see
  // them.
  model.OutDir = check.dir.string();
  // Opened at the root because the output directory is an absolute temporary path.
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  gofmt::Formatter formatter(launcher);
  const GoFormatFn format = [&](std::string_view text) {
    return formatter.Format(Context::Background(), text);
  };
  std::ostringstream warnings;
  {
    auto gen = gencommon::NewAppGen(**disk, {.RootDir = dir.path()}, warnings);
    ASSERT_THAT(GenerateValueTypes(*gen, model, format), IsOk());
    // Waiting inside the block, with the generator destroyed at its end, makes sure generation is
    // over before go reads the directory.
    ASSERT_TRUE(gen->Wait().empty());
  }

  const Expected<GoCheckResult> checked = RunGoCheck(launcher, check);
  ASSERT_THAT(checked, IsOk());
  // The skip stands after the generation checks, so a machine without Go still proves that the
  // sources are generated without error.
  if (!checked->go_found) GTEST_SKIP() << "no Go toolchain";
  EXPECT_EQ(checked->exit_code, 0) << checked->output;
}

// Runs the TypeScript compiler in strict mode over the generated schema modules, with stubs in
// place of the modules they import.
TEST(GeneratedTypeScript, SchemaModulesTypeCheck) {
  const stdfs::path tools = stdfs::path(VORN_SOURCE_DIR) / "../../../../tools/tscheck/node_modules";
  // Both packages are needed, the compiler to run and zod to resolve imports, so lacking either
  // one skips the test before anything is generated.
  if (!stdfs::exists(tools / "typescript/bin/tsc") || !stdfs::exists(tools / "zod")) {
    GTEST_SKIP() << "typescript and zod are not installed in tools/tscheck (tools/setup.sh)";
  }
  vorn::testing::ScopedTempDir dir;
  const stdfs::path out = stdfs::path(dir.path()) / "app";
  appdef::Model model = CompileModel();
  model.OutDir = out.string();
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  process::PosixProcessLauncher launcher;
  gofmt::Formatter formatter(launcher);
  const GoFormatFn format = [&](std::string_view text) {
    return formatter.Format(Context::Background(), text);
  };
  std::ostringstream warnings;
  {
    auto gen = gencommon::NewAppGen(**disk, {.RootDir = dir.path()}, warnings);
    ASSERT_THAT(GenerateValueTypes(*gen, model, format), IsOk());
    ASSERT_TRUE(gen->Wait().empty());
  }
  const stdfs::path src = out / "web/projects/shared-api/src";
  const stdfs::path stubs = stdfs::path(VORN_SOURCE_DIR) / "testdata/tsstub";
  // Copying does not create parent directories, so they are made first; this call also makes `src`
  // itself when it is missing. A plain copy fails on an existing target, so the generator must not
  // write either stub's path.
  stdfs::create_directories(src / "lib/portable");
  stdfs::copy(stubs / "types.ts", src / "types.ts");
  stdfs::copy(stubs / "values.ts", src / "lib/portable/values.ts");
  // The temporary directory has no node_modules, so "paths" sends the import of zod to the
  // installed copy by absolute path. With noEmit the compiler only checks and writes no
  // JavaScript.
  vorn::testing::WriteFile(
      out / "tsconfig.json",
      R"({"compilerOptions":{"strict":true,"noEmit":true,"target":"ES2022","module":"ES2022",)"
      R"("moduleResolution":"node","skipLibCheck":true,"baseUrl":".","paths":{"zod":[")" +
          stdfs::canonical(tools / "zod").string() +
          R"("]}},"include":["web/projects/shared-api/src/**/*.ts"]})");

  process::Command command;
  command.program = "node";
  // The script's path is absolute because the command runs in the output directory, where the
  // relative tsconfig.json is found.
  command.args = {stdfs::canonical(tools / "typescript/bin/tsc").string(), "-p", "tsconfig.json"};
  command.dir = out.string();
  // Type errors make the compiler exit with a nonzero code; accepting any exit keeps the result,
  // so its messages can be printed by the last check.
  command.exit_policy = process::ExitPolicy::kReturnAnyExit;
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
  auto result = launcher.Run(ctx, command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 0) << result->captured_stdout << result->captured_stderr;
}

}  // namespace
}  // namespace vorn::commands
