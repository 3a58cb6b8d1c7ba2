// Model loads of a project whose model files are the input: the texts between NUL bytes are
// herd/_model.vorn, then herd/m1.vorn, herd/m2.vorn and so on, in the sandbox root (see
// fuzz_support.h) with its links inside, outside, through /proc, dangling and looping. Whatever
// the files say, the load returns, and unless the input spells the outside secret no error
// shows it: nothing outside the load root and no symbolic link is ever read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/working_dir.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/confined_file_system.h"
#include "scripts/sservices/smodel/provider.h"
#include "testing/files.h"

namespace {

using vorn::fuzz::Sandbox;

Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

vorn::fs::FileSystem& TheDisk() {
  static vorn::fs::FileSystem* const disk = [] {
    auto opened = vorn::fs::ConfinedFileSystem::Open("/");
    VORN_CHECK(opened.has_value(), "the disk opens");
    return opened->release();
  }();
  return *disk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = vorn::terminal;
  Sandbox& sandbox = TheSandbox();
  sandbox.ResetIfChanged();
  const std::string& root = sandbox.root();
  const std::string_view input = vorn::fuzz::AsText(data, size);
  const std::vector<std::string> texts = vorn::fuzz::SplitOnNul(input);
  vorn::testing::WriteFile(root + "/go.mod", "module fuzz\n");
  vorn::testing::WriteFile(root + "/version", "1.0.0\n");
  for (std::size_t i = 0; i < texts.size() && i < 8; ++i) {
    const std::string name = i == 0 ? "_model" : "m" + std::to_string(i);
    vorn::testing::WriteFile(root + "/herd/" + name + ".vorn", texts[i]);
  }

  const vorn::Context ctx =
      t::WithWorkingDirectory(t::WithFileSystem(vorn::Context::Background(), TheDisk()), root);
  vorn::smodel::Provider provider;
  const vorn::Expected<vorn::appdef::Model> model = provider.Get(ctx);
  if (!model && input.find(Sandbox::kSecret) == std::string_view::npos) {
    VORN_CHECK(model.error().message().find(Sandbox::kSecret) == std::string::npos,
               "a model error shows the outside secret");
  }

  std::filesystem::remove_all(root + "/herd");
  std::filesystem::remove(root + "/go.mod");
  std::filesystem::remove(root + "/version");
  sandbox.CheckOutsideUntouched();
  return 0;
}
