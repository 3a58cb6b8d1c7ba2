// Portable screens: ParsePortableScreen over any body text fails only with a message, and a
// screen it gives keeps the rules it was read by: layouts that pass their checks again, unique
// guard forms with valid ids, enter and leave events only, node trees at most 41 levels deep
// with each node held by one parent list, fields without presentation properties or a bound
// value, and JSON that writes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/portable_node_walk.h"
#include "scripts/viewdocument/portable_presentation.h"
#include "scripts/viewdocument/portable_view.h"

namespace {

namespace vd = vorn::viewdocument;

void CheckScreen(vd::PortableScreen read) {
  // The walk goes over a document, which takes the screen (so each node keeps its one holder).
  vd::PortableDocument document;
  document.Screens.push_back(std::move(read));
  const vd::PortableScreen& screen = document.Screens.front();
  VORN_CHECK(vd::ValidatePortableScreenLayout(screen.Layout).has_value(),
             "a screen layout that fails its check");
  for (const auto& entry : screen.Events) {
    VORN_CHECK(entry.first == "enter" || entry.first == "leave", "a screen event of another name");
  }
  VORN_CHECK(!screen.Guard.contains("forms"), "forms kept among the guard options");
  for (std::size_t i = 0; i < screen.GuardForms.size(); ++i) {
    VORN_CHECK(vd::Matches(vd::IdentifierPattern(), screen.GuardForms[i]), "an invalid guard form");
    for (std::size_t j = 0; j < i; ++j) {
      VORN_CHECK(screen.GuardForms[j] != screen.GuardForms[i], "a repeated guard form");
    }
  }

  // Each node with its depth: the walk hands a node's depth to its children as their
  // enclosing handle.
  const auto held_once = [](const vd::PortableNodes& nodes) {
    for (const auto& node : nodes) {
      VORN_CHECK(node != nullptr, "a missing node");
      VORN_CHECK(node.use_count() == 1, "a node held by more than one list");
    }
  };
  if (screen.Content) held_once(*screen.Content);
  vd::WalkPortableNodes(
      document,
      [&](const vd::PortableScreen&, const vd::PortableNode& node,
          std::size_t enclosing) -> std::size_t {
        const std::size_t depth = enclosing == vd::kNoEnclosingNode ? 0 : enclosing + 1;
        VORN_CHECK(depth <= vd::kMaxPortableContentDepth, "a node below the deepest level");
        VORN_CHECK(vd::ValidatePortableLayout(node.Layout).has_value(),
                   "a node layout that fails its check");
        for (const auto& entry : node.Conditions) {
          VORN_CHECK(entry.first == "visible" || entry.first == "enabled",
                     "a condition of another key");
        }
        if (node.Type == "field") {
          for (const auto& entry : node.Properties) {
            VORN_CHECK(entry.first == "level" || entry.first == "validationTiming",
                       "a presentation property on a field");
          }
          VORN_CHECK(!node.Bindings.contains("value"), "a bound field value");
        }
        for (const auto& slot : node.Slots) held_once(slot.second);
        return depth;
      });
  VORN_CHECK(vd::ToJson(screen).has_value(), "a screen whose JSON does not write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = vorn::fuzz::AsText(data, size);
  vorn::Expected<vd::PortableScreen> screen = vd::ParsePortableScreen("main", body);
  if (!screen) {
    VORN_CHECK(!screen.error().message().empty(), "a failure without a message");
    return 0;
  }
  VORN_CHECK(screen->ID == "main", "a screen that lost its id");
  CheckScreen(std::move(*screen));
  return 0;
}
