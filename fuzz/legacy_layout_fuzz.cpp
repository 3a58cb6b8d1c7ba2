// Legacy layouts: ParseLayout over any layout text fails only with a message, and a layout it
// reads keeps its rules: screen and node ids of the id pattern, every node in exactly one
// screen tree at most 41 levels deep, a behaviour that holds the given states and an entry only
// for nodes with a binding or a condition, and JSON that writes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/layout.h"

namespace {

namespace vd = vorn::viewdocument;

// Walks a tree with an explicit stack, so a fault that built a deep tree is caught rather than
// exhausting the fuzzer's stack.
void CheckTree(const vd::Node& root, std::set<std::string>& seen) {
  std::vector<std::pair<const vd::Node*, int>> pending = {{&root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    VORN_CHECK(depth <= vd::kMaxLayoutTreeDepth, "a node below the deepest level");
    VORN_CHECK(vd::Matches(vd::IdentifierPattern(), node->ID), "a node id off the pattern");
    VORN_CHECK(!node->Type.empty(), "a node without a type");
    VORN_CHECK(seen.insert(node->ID).second, "a node placed twice");
    for (const auto& [slot, children] : node->Slots) {
      VORN_CHECK(!slot.empty(), "an empty slot name");
      for (const vd::Node& child : children) pending.emplace_back(&child, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  vd::Document document{.Version = 1};
  const std::vector<vd::State> states = {{.Name = "ready", .Type = "bool"}};
  vorn::Expected<vd::Behavior> behavior = vd::ParseLayout(document, text, states);
  if (!behavior) {
    VORN_CHECK(!behavior.error().message().empty(), "a failure without a message");
    return 0;
  }
  VORN_CHECK(behavior->State.size() == 1 && behavior->State[0].Name == "ready",
             "the states were not kept");
  std::set<std::string> seen;
  for (const vd::Screen& screen : document.Screens) {
    VORN_CHECK(vd::Matches(vd::IdentifierPattern(), screen.ID), "a screen id off the pattern");
    CheckTree(screen.Root, seen);
  }
  for (const auto& [id, node] : behavior->Nodes) {
    VORN_CHECK(seen.contains(id), "behaviour for a node in no screen");
    VORN_CHECK(!node.Bindings.empty() || node.Visible || node.Enabled, "an empty node entry");
  }
  document.Behavior = std::move(*behavior);
  VORN_CHECK(vd::ToJson(document).has_value(), "a document whose JSON does not write");
  return 0;
}
