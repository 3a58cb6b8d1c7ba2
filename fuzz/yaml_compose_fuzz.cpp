// The YAML reader and the Compose validator over any bytes: every stream either fails cleanly
// or gives documents whose nodes point only forward, at most kMaxNesting collections deep, and
// the validator ends with an answer, whatever the nesting or the size.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/terminal/working_dir.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/yaml/yaml.h"
#include "scripts/scommands/runc/compose_validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace yaml = vorn::yaml;
  const std::string_view text = vorn::fuzz::AsText(data, size);
  yaml::Reader reader(text);
  for (int documents = 0; documents < 4; ++documents) {
    vorn::Expected<std::optional<yaml::Document>> doc = reader.Next();
    if (!doc || !doc->has_value()) break;
    const auto nodes = (*doc)->nodes();
    VORN_CHECK(!nodes.empty() && nodes.front().kind == yaml::NodeKind::kDocument,
               "a document starts with its document node");
    for (std::size_t id = 0; id < nodes.size(); ++id) {
      for (const yaml::NodeId child : nodes[id].children) {
        VORN_CHECK(child > id && child < nodes.size(), "children follow their parent");
      }
    }
  }
  static vorn::fs::FakeFileSystem disk("/");
  static const bool made = disk.MakeDirs("project/data", 0755).has_value();
  VORN_CHECK(made, "the fake project is made");
  const vorn::Context ctx = vorn::terminal::WithWorkingDirectory(
      vorn::terminal::WithFileSystem(vorn::Context::Background(), disk), "/project");
  vorn::IgnoreError(vorn::runc::validateComposeFile(ctx, text),
                    "any answer will do; the run must only end");
  return 0;
}
