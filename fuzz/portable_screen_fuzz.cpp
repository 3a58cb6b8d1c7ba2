// Portable screens: ParsePortableScreen over any body text fails only with a message, and a
// screen it gives keeps the rules it was read by: layouts that pass their checks again, unique
// guard forms with valid ids, enter and leave events only, node trees at most 41 levels deep
// with each node held by one parent list, and fields without presentation properties or a bound
// value.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/portable_presentation.h"

namespace {

namespace vd = vorn::viewdocument;

void CheckScreen(const vd::PortableScreen& screen) {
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
  if (!screen.Content) return;

  // The trees, walked with a stack of their own: a node and its depth.
  std::vector<std::pair<const vd::PortableNode*, int>> pending;
  for (const auto& node : *screen.Content) {
    VORN_CHECK(node.use_count() == 1, "a node held by more than one list");
    pending.emplace_back(node.get(), 0);
  }
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    VORN_CHECK(node != nullptr, "a missing node");
    VORN_CHECK(depth <= vd::kMaxPortableContentDepth, "a node below the deepest level");
    VORN_CHECK(vd::ValidatePortableLayout(node->Layout).has_value(),
               "a node layout that fails its check");
    for (const auto& entry : node->Conditions) {
      VORN_CHECK(entry.first == "visible" || entry.first == "enabled", "a condition of another key");
    }
    if (node->Type == "field") {
      for (const auto& entry : node->Properties) {
        VORN_CHECK(entry.first == "level" || entry.first == "validationTiming",
                   "a presentation property on a field");
      }
      VORN_CHECK(!node->Bindings.contains("value"), "a bound field value");
    }
    for (const auto& slot : node->Slots) {
      for (const auto& child : slot.second) {
        VORN_CHECK(child.use_count() == 1, "a node held by more than one list");
        pending.emplace_back(child.get(), depth + 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = vorn::fuzz::AsText(data, size);
  const vorn::Expected<vd::PortableScreen> screen = vd::ParsePortableScreen("main", body);
  if (!screen) {
    VORN_CHECK(!screen.error().message().empty(), "a failure without a message");
    return 0;
  }
  VORN_CHECK(screen->ID == "main", "a screen that lost its id");
  CheckScreen(*screen);
  return 0;
}
