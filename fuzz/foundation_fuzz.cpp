// foundation.vorn compiled against one small project (a crud, an owner surface, a nested child,
// a password and media and block-content fields): compilation fails only with a message, and a
// text that compiles gives the same catalogue, views and hash the second time.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/confined_file_system.h"
#include "scripts/viewdocument/foundation_compile.h"
#include "scripts/viewdocument/model_documents.h"

namespace vd = vorn::viewdocument;

namespace {

// A raw string keeps each backslash and line break, so the model reader sees the continuation
// lines as written here. The here-documents nest: KIDS has to close before END. The crud of order
// names order_line as its child although that entity is added only by the last command, while
// story uses my_crud and member after their definitions.
constexpr std::string_view kModel = R"(app --name=shop --go-prefix=example.com/shop
role:add --name=admin --super
role:add --name=user
entity:module:def --type=crud --property:list:list= --property:list:persist= \
  --relation:list:list= --relation:list:persist= --children=
entity:module:def --type=my_crud --owner:relation="def --required" --property:list:list= \
  --property:list:persist=
entity:add --name=member --properties="id:id, email:email, secret:password, level:role" \
  --system="module:add --name=crud --property:list:list=email --property:list:persist=email,secret,level"
entity:add --name=story --relations=owner:member \
  --properties="id:id, title:short_text, cover:image, text:block_content" --system=<<END
module:add --name=crud --property:list:list=title --property:list:persist=title,cover,text
module:add --name=mine --type=my_crud --owner:relation=owner --property:list:list=title \
  --property:list:persist=title
END
entity:add --name=order --properties="id:id, number:short_text" --system=<<END
module:add --name=crud --property:list:list=number --property:list:persist=number --children=<<KIDS
add --name=lines --entity=order_line --relation=order --property:list:list=quantity \
  --property:list:persist=quantity
KIDS
END
entity:add --name=order_line --relations=order:order --properties="id:id, quantity:quantity"
)";

// The project, read once from a model file in a scratch directory.
const vd::Project& FuzzProject() {
  // The lambda runs once, on the first call, and the reference returned stays valid until the
  // process exits. A failed check in it points to the setup or the model text, not to the fuzz
  // input.
  static const vd::Project project = [] {
    const char* tmp = ::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern would start at the file system's
    // root.
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                      "/foundation-fuzz-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so from here on dir holds the real name that the
    // following lines build on.
    VORN_CHECK(::mkdtemp(dir.data()) != nullptr, "cannot make a scratch directory");
    VORN_CHECK(::mkdir((dir + "/herd").c_str(), 0755) == 0, "cannot make herd");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadModelDocuments opens it.
    std::ofstream(dir + "/herd/_model.vorn") << kModel;
    auto tree = vorn::fs::ConfinedFileSystem::Open(dir);
    VORN_CHECK(tree.has_value(), "cannot open the scratch project");
    // The path is relative to the tree opened on dir, and the same path is listed in
    // LocalModelPaths below.
    auto documents = vd::ReadModelDocuments(vorn::Context::Background(), **tree,
                                            "herd/_model.vorn", false);
    VORN_CHECK(documents.has_value(), "the fuzz model does not read");
    vd::Project built;
    built.ResolvedModels = std::move(*documents);
    built.LocalModelPaths = {"herd/_model.vorn"};
    // Repeats the --go-prefix value of kModel; keep the two equal.
    built.GoPrefix = "example.com/shop";
    return built;
  }();
  return project;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  // Every input compiles against this one const object, so the cost of reading the model is paid
  // once.
  const vd::Project& project = FuzzProject();
  const vorn::Expected<vd::GeneratedFoundation> first = vd::CompileFoundation(project, text);
  if (!first) {
    VORN_CHECK(!first.error().message().empty(), "a failure without a message");
    return 0;
  }
  // Same project and same text again: a result that depends on state kept from the first run, or
  // on an unstable iteration order, shows up as a difference below.
  const vorn::Expected<vd::GeneratedFoundation> second = vd::CompileFoundation(project, text);
  VORN_CHECK(second.has_value(), "a foundation that compiled once fails the second time");
  // The hash is compared beside the catalogue and views, so a hash that varies while the output
  // stays equal is caught too.
  VORN_CHECK(first->Catalogue == second->Catalogue && first->Views == second->Views &&
                 first->ConfigHash == second->ConfigHash,
             "two compilations of one foundation differ");
  return 0;
}
