// Proves the generated Go sources: a throw-away module under the model's prefix with stub core
// packages (testdata/gomodule), the generated value and contract packages, and Go tests of their
// behaviour (testdata/gomodule/tests), checked with go vet and go test. Nothing is downloaded.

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

appdef::Model CompileModel() {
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

TEST(GeneratedGo, VetsAndPassesItsTests) {
  process::PosixProcessLauncher launcher;
  process::Command probe;
  probe.program = "go";
  probe.args = {"version"};
  auto version = launcher.Run(Context::Background(), probe);
  if (!version) GTEST_SKIP() << "no Go toolchain: " << version.error().message();

  vorn::testing::ScopedTempDir dir;
  const stdfs::path module = stdfs::path(dir.path()) / "module";
  const stdfs::path source = stdfs::path(VORN_SOURCE_DIR) / "testdata/gomodule";
  stdfs::create_directories(module);
  stdfs::copy(source / "go.mod", module / "go.mod");
  stdfs::copy(source / "app", module / "app", stdfs::copy_options::recursive);

  appdef::Model model = CompileModel();
  model.OutDir = module.string();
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
    ASSERT_TRUE(gen->Wait().empty());
  }
  for (const auto& entry : stdfs::directory_iterator(source / "tests")) {
    const std::string name = entry.path().filename().string();
    const std::string package = name.substr(0, name.size() - std::string("_test.go").size());
    stdfs::copy(entry.path(), module / "app/valueobjects" / package / name);
  }

  const std::string cache = std::string(VORN_BINARY_DIR) + "/go-values";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vet", "./..."}, std::vector<std::string>{"test", "./..."}}) {
    SCOPED_TRACE(args[0]);
    process::Command command;
    command.program = "go";
    command.args = args;
    command.dir = module.string();
    command.env = {{"GOCACHE", cache + "/cache"}, {"GOPATH", cache + "/path"},
                   {"GOMODCACHE", cache + "/path/pkg/mod"}, {"GOPROXY", "off"},
                   {"GOFLAGS", "-mod=mod"}, {"GO111MODULE", "on"}, {"GOTOOLCHAIN", "local"},
                   {"GOWORK", "off"}, {"CGO_ENABLED", "0"}};
    command.exit_policy = process::ExitPolicy::kReturnAnyExit;
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
    auto result = launcher.Run(ctx, command);
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->exit_code, 0) << result->captured_stdout << result->captured_stderr;
  }
}

TEST(GeneratedTypeScript, SchemaModulesTypeCheck) {
  const stdfs::path tools = stdfs::path(VORN_SOURCE_DIR) / "../../../../tools/tscheck/node_modules";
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
  stdfs::create_directories(src / "lib/portable");
  stdfs::copy(stubs / "types.ts", src / "types.ts");
  stdfs::copy(stubs / "values.ts", src / "lib/portable/values.ts");
  vorn::testing::WriteFile(
      out / "tsconfig.json",
      R"({"compilerOptions":{"strict":true,"noEmit":true,"target":"ES2022","module":"ES2022",)"
      R"("moduleResolution":"node","skipLibCheck":true,"baseUrl":".","paths":{"zod":[")" +
          stdfs::canonical(tools / "zod").string() +
          R"("]}},"include":["web/projects/shared-api/src/**/*.ts"]})");

  process::Command command;
  command.program = "node";
  command.args = {stdfs::canonical(tools / "typescript/bin/tsc").string(), "-p", "tsconfig.json"};
  command.dir = out.string();
  command.exit_policy = process::ExitPolicy::kReturnAnyExit;
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
  auto result = launcher.Run(ctx, command);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->exit_code, 0) << result->captured_stdout << result->captured_stderr;
}

}  // namespace
}  // namespace vorn::commands
