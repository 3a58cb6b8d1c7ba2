#include "scripts/viewdocument/portable_presentation.h"

#include <array>
#include <span>
#include <string_view>

#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

// One option of a layout:set with the values it may take.
struct LayoutRow {
  std::string_view option;
  std::span<const std::string_view> values;
};

constexpr std::string_view kFlows[] = {"vertical", "horizontal", "adaptive"};
constexpr std::string_view kSpacings[] = {"none", "small", "normal", "large"};
constexpr std::string_view kWidths[] = {"content", "reading", "available"};
constexpr std::string_view kGroupings[] = {"none", "section", "card"};
constexpr std::string_view kAlignments[] = {"spread"};
constexpr LayoutRow kLayoutRows[] = {
    {"flow", kFlows},         {"spacing", kSpacings}, {"width", kWidths},
    {"grouping", kGroupings}, {"align", kAlignments},
};

// The options an illustrated screen layout manages, and the focus values of its image.
constexpr std::array<std::string_view, 3> kIllustratedOptions = {"variant", "illustration",
                                                                 "illustration-focus"};
constexpr std::array<std::string_view, 3> kIllustrationFocus = {"upper", "center", "lower"};

bool AllowedLayout(std::string_view option, std::string_view value) {
  for (const LayoutRow& row : kLayoutRows) {
    if (row.option == option) return OneOf(value, row.values);
  }
  return false;
}

// The text of option `name`; empty when the layout does not give it.
std::string_view LayoutOption(const NameMap<std::string>& layout, std::string_view name) {
  const auto it = layout.find(name);
  return it == layout.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

Status ValidatePortableLayout(const NameMap<std::string>& layout) {
  // The map is ordered, so of several faulty options the first in byte order is reported.
  for (const auto& [option, value] : layout) {
    if (!AllowedLayout(option, value))
      return FailInvalid("unsupported layout {}={}", option, value);
  }
  if (LayoutOption(layout, "align") == "spread" && LayoutOption(layout, "flow") != "horizontal") {
    return FailInvalid("layout align=spread requires horizontal flow");
  }
  return Ok();
}

Status ValidatePortableScreenLayout(const NameMap<std::string>& layout) {
  if (LayoutOption(layout, "variant") != "illustrated") return ValidatePortableLayout(layout);
  if (!Matches(StaticImagePathPattern(), LayoutOption(layout, "illustration"))) {
    return FailInvalid("illustrated layout requires a local raster image under /static/");
  }
  for (const auto& entry : layout) {
    if (!OneOf(entry.first, kIllustratedOptions)) {
      return FailInvalid("illustrated layout manages {}", entry.first);
    }
  }
  const std::string_view focus = LayoutOption(layout, "illustration-focus");
  if (!OneOf(focus, kIllustrationFocus)) {
    return FailInvalid("invalid illustration focus {}", gosem::Quoted(focus));
  }
  return Ok();
}

}  // namespace vorn::viewdocument
