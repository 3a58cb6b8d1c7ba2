// Angular layouts: a platform template text cut into fragments and component cases and
// compiled over one small fixed portable view (nested slots, tabs, a navigation with actions, a
// type without a case, a screen without content) fails only with a message, and a text that
// compiles gives the same layout the second time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/scommands/genc/commands/angular_layout.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_view.h"

namespace {

namespace vc = vorn::commands;
namespace vd = vorn::viewdocument;

// The children go in by slot name, and the default empty map makes a leaf. Only ID, Type and Slots
// are set here, and the node is returned shared because slots hold their children as shared
// pointers.
std::shared_ptr<vd::PortableNode> Node(std::string id, std::string type,
                                       vd::NameMap<vd::PortableNodes> slots = {}) {
  return std::make_shared<vd::PortableNode>(
      vd::PortableNode{.ID = std::move(id), .Type = std::move(type), .Slots = std::move(slots)});
}

// Builds the one view that every input is compiled over. The deepest chain of stacks is outer,
// inner, deep, so slot content has to be rendered inside slot content. Some nodes come in pairs
// that differ only in having content: the tab "first" holds a text and "second" has no slots, the
// action "home" holds a label and "save" holds nothing.
vc::SelectedView MakeView() {
  vd::PortableDocument document;
  document.Format = std::string(vd::kPortableFormat);
  document.Context = "app.home";
  // The key is the same text as document.Context, so the context the document names is present in
  // its own catalogue.
  document.Catalogue.Edit().Destinations.try_emplace(
      "app.home", vd::PortableDestination{.Access = "authenticated", .Path = "/"});
  document.Catalogue.Edit().Types.Put({.ID = "short_text", .Kind = "string"});
  document.Screens = {
      {.ID = "main",
       .Layout = {{"variant", "illustrated"}},
       .Content =
           vd::PortableNodes{
               Node("intro", "core.text"),
               Node("outer", "core.stack",
                    {{"content",
                      {Node("inner", "core.stack", {{"content", {Node("deep", "core.text")}}}),
                       Node("odd", "core.map")}}}),
               Node("tabs", "core.tabs",
                    {{"content",
                      {Node("first", "core.tab", {{"content", {Node("in-tab", "core.text")}}}),
                       Node("second", "core.tab")}}}),
               Node("menu", "core.navigation",
                    {{"content",
                      {Node("home", "core.action",
                            {{"content", {Node("home-label", "core.text")}}}),
                       Node("note", "core.text")}}}),
               Node("save", "core.action"),
           }},
      {.ID = "empty", .Layout = {{"variant", "plain"}}},
  };
  vc::SelectedView view{.File = "herd/views/v.view.vorn"};
  view.View.ID = "v";
  view.View.Document.Format = std::string(vd::kPortableFormat);
  // The document is moved from here, so everything in it has to be filled in before this line.
  view.View.Document.Portable = std::make_shared<vd::PortableDocument>(std::move(document));
  return view;
}

// Slots are compared by position, so the same slots in another order count as a difference. The
// size test comes first because the loop indexes b with a's positions.
bool SameSlots(const std::vector<vc::AngularSlotLayout>& a,
               const std::vector<vc::AngularSlotLayout>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Content != b[i].Content) return false;
  }
  return true;
}

// Field-by-field equality of two layouts. The screen counts are compared in the first condition,
// which keeps b.Screens[i] in range below. A field that is not listed here can differ without
// being noticed.
bool Same(const vc::AngularLayoutData& a, const vc::AngularLayoutData& b) {
  if (a.Preamble != b.Preamble || a.Status != b.Status || a.Controls != b.Controls ||
      a.NodeWrapper != b.NodeWrapper || a.Screens.size() != b.Screens.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Screens.size(); ++i) {
    if (a.Screens[i].ID != b.Screens[i].ID || a.Screens[i].Template != b.Screens[i].Template ||
        a.Screens[i].Index != b.Screens[i].Index) {
      return false;
    }
  }
  return SameSlots(a.Slots, b.Slots) && SameSlots(a.NodeTemplates, b.NodeTemplates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and const afterwards, so the platform text is the only thing that
  // varies between runs.
  static const vc::SelectedView view = MakeView();
  const std::string_view platform = vorn::fuzz::AsText(data, size);

  // Kept for the whole function, because the result is compared with the layout's own outcome near
  // the end.
  vorn::Expected<vd::NameMap<std::string>> fragments = vc::RendererFragments(platform);
  if (!fragments) {
    VORN_CHECK(!fragments.error().message().empty(), "a fragment failure without a message");
  } else if (const auto types = fragments->find("node-types"); types != fragments->end()) {
    vorn::Expected<vd::NameMap<std::string>> cases = vc::RendererCases(types->second);
    if (!cases) {
      VORN_CHECK(!cases.error().message().empty(), "a case failure without a message");
    } else {
      // Cases that were cut successfully have to include the entry for types without a case of
      // their own.
      VORN_CHECK(cases->contains("default"), "cases without the default one");
    }
  }
  // The cases of the input read as the fragment itself, so that they are reached without the
  // eleven fragments around them.
  vorn::Expected<vd::NameMap<std::string>> cases = vc::RendererCases(platform);
  VORN_CHECK(cases || !cases.error().message().empty(), "a case failure without a message");

  vorn::Expected<vc::AngularLayoutData> first = vc::AngularLayout(view, platform);
  vorn::Expected<vc::AngularLayoutData> second = vc::AngularLayout(view, platform);
  // Past this check both results hold a value or both hold an error, which the reads of second
  // below depend on.
  VORN_CHECK(first.has_value() == second.has_value(), "a layout that fails only once");
  if (!first) {
    VORN_CHECK(!first.error().message().empty(), "a layout failure without a message");
    VORN_CHECK(first.error().message() == second.error().message(), "a failure that changes");
    return 0;
  }
  // This holds in one direction only: a layout implies that the fragments cut, while fragments
  // that cut may still give no layout.
  VORN_CHECK(fragments.has_value(), "a layout over fragments that do not cut");
  // The view has the screens "main" and "empty", so the one without content must appear in the
  // layout too.
  VORN_CHECK(first->Screens.size() == 2, "a screen lost or added");
  VORN_CHECK(Same(*first, *second), "a layout that changes");
  return 0;
}
