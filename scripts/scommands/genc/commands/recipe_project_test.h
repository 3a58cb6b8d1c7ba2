#pragma once
// RecipeProjectTest: a project in a temporary directory with a writer, a model whose output
// directory is "app" and a context working there, for the tests of runtimes and recipes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::commands {

class RecipeProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, vorn::testing::IsOk());
    disk_ = std::move(*disk);
    root_ = dir_.path();
    NewWriter();
    auto model = std::make_shared<appdef::Model>();
    model->OutDir = "app";
    FillModel(*model);
    model_ = model;
    ctx_ = terminal::WithWorkingDirectory(terminal::WithFileSystem(Context::Background(), *disk_),
                                          root_);
  }

  // What a suite adds to the model before the runtimes see it.
  virtual void FillModel(appdef::Model&) {}

  // A fresh writer over the same project, as the next generation run has.
  void NewWriter() {
    if (gen_) gen_->Save();
    gen_ = gencommon::NewAppGen(*disk_, {.RootDir = root_}, warnings_);
  }
  Runtime::Env Env() {
    if (!confined_root_) {
      Expected<fs::ConfinedRoot> root = fs::ConfinedRoot::Resolve(*disk_, root_);
      VORN_CHECK(root.has_value(), "test project root cannot be resolved");
      confined_root_ = std::move(*root);
    }
    return {.gen = gen_.get(),
            .root = &*confined_root_,
            .formatter = &formatter_,
            .stdout_stream = &out_,
            .outside = &terminal::testing::RealOutside()};
  }
  std::shared_ptr<Runtime> Project() {
    auto rt = Runtime::NewRuntime(Env(), model_);
    EXPECT_THAT(rt, vorn::testing::IsOk());
    return rt ? *rt : nullptr;
  }
  void Write(const std::string& rel, std::string_view content) {
    vorn::testing::WriteFile(root_ + "/" + rel, content);
  }
  std::string Read(const std::string& rel) { return vorn::testing::ReadFile(root_ + "/" + rel); }
  bool Exists(const std::string& rel) { return std::filesystem::exists(root_ + "/" + rel); }
  Status Lines(Runtime& rt, std::string_view text) {
    return rt.terminal()->RunCommandsString(ctx_, text);
  }
  // The writer's collected errors, one per line.
  std::string WaitErrors() {
    std::string out;
    for (const Error& e : gen_->Wait()) out += e.message() + "\n";
    return out;
  }

  vorn::testing::ScopedTempDir dir_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::string root_;
  std::optional<fs::ConfinedRoot> confined_root_;
  std::ostringstream warnings_, out_;
  process::PosixProcessLauncher launcher_;
  gofmt::Formatter formatter_{launcher_};
  std::unique_ptr<gencommon::AppGen> gen_;
  std::shared_ptr<const appdef::Model> model_;
  Context ctx_ = Context::Background();
};

}  // namespace vorn::commands
