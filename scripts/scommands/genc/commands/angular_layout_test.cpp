/*
 * Runs the Angular layout compiler over a fixture template read from testdata and checks both what
 * it produces and how it fails. Documents are built in code with Node and LayoutDocument, wrapped
 * by PortableSelection and passed to AngularLayout; one golden file pins the whole result as Dump
 * prints it. The failure cases damage the fixture text one edit at a time, so each of them depends
 * on the exact wording and indentation of platform.html. Smaller tests call the fragment, case,
 * indent and outlet helpers directly.
 */
#include "scripts/scommands/genc/commands/angular_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scripts/scommands/genc/commands/angular_view_test.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::commands {
namespace {

using viewdocument::NameMap;
using viewdocument::PortableDocument;
using viewdocument::PortableNode;
using viewdocument::PortableNodes;
using ::vorn::testing::ErrorContains;

const std::filesystem::path kTestdata = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";

std::string Platform() { return vorn::testing::ReadFile(kTestdata / "angular/platform.html"); }

// The slots default to an empty map, so a leaf needs just an id and a type, and nested calls build
// a whole tree in one expression.
std::shared_ptr<PortableNode> Node(std::string id, std::string type,
                                   NameMap<PortableNodes> slots = {}) {
  return std::make_shared<PortableNode>(
      PortableNode{.ID = std::move(id), .Type = std::move(type), .Slots = std::move(slots)});
}

// Flattens a layout into labelled sections in field order, so that a change of numbering, order or
// text shows up as a difference in the golden file.
std::string Dump(const AngularLayoutData& layout) {
  std::string out = "== Preamble\n" + layout.Preamble + "\n== Status\n" + layout.Status +
                    "\n== Controls\n" + layout.Controls + "\n== NodeWrapper\n" +
                    layout.NodeWrapper + "\n";
  for (const AngularScreenLayout& screen : layout.Screens) {
    out += "== Screen " + std::to_string(screen.Index) + " " + screen.ID + "\n" + screen.Template +
           "\n";
  }
  for (const AngularSlotLayout& slot : layout.Slots) {
    // Unlike the other sections, a slot's content gets no line end added here; adding one would
    // change every slot section of the golden file.
    out += "== " + slot.Name + "\n" + slot.Content;
  }
  for (const AngularSlotLayout& control : layout.NodeTemplates) {
    out += "== " + control.Name + "\n" + control.Content + "\n";
  }
  return out;
}

// Nested slots, tabs, actions in a navigation slot and in a plain one, texts sharing one
// control template, a type without a case, and a screen without content.
PortableDocument LayoutDocument() {
  PortableDocument document;
  document.Screens = {
      {.ID = "main",
       .Layout = {{"variant", "illustrated"}},
       .Content =
           PortableNodes{
               Node("intro", "core.text"),
               Node("outer", "core.stack",
                    {{"content",
                      {Node("inner", "core.stack", {{"content", {Node("deep", "core.text")}}}),
                       Node("odd", "core.map")}}}),
               Node("tabs", "core.tabs",
                    {{"content",
                      {Node("first", "core.tab", {{"content", {Node("in-tab", "core.text")}}}),
                       Node("second", "core.tab")}}}),
               Node(
                   "menu", "core.navigation",
                   {{"content",
                     {Node("home", "core.action", {{"content", {Node("home-label", "core.text")}}}),
                      Node("note", "core.text")}}}),
               Node("save", "core.action"),
           }},
      {.ID = "empty", .Layout = {{"variant", "plain"}}},
  };
  return document;
}

TEST(AngularLayout, GoldenLayoutOfNestedSlotsTabsAndNavigation) {
  // The selection goes through the same AngularLayout call as in the failure cases, so the
  // unedited fixture is shown to compile before the edits below mean anything.
  Expected<AngularLayoutData> got = AngularLayout(PortableSelection(LayoutDocument()), Platform());
  ASSERT_TRUE(got) << got.error().message();
  vorn::testing::ExpectGolden(kTestdata, "angular/layout.golden.txt", Dump(*got));
}

TEST(AngularLayout, Failures) {
  const std::string platform = Platform();
  // Returns a copy of the fixture with the first occurrence of `from` replaced. When the fixture
  // no longer holds `from`, the test fails here and names the text, instead of leaving a puzzling
  // mismatch of error messages later.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = platform;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string controls_begin = "<!-- vorn:begin controls -->\n";
  // Cuts out the whole controls fragment with both marker lines; 27 is the length of the end
  // marker line including its line feed.
  const std::string controls =
      platform.substr(platform.find(controls_begin), platform.find("<!-- vorn:end controls -->\n") -
                                                         platform.find(controls_begin) + 27);
  // This document pairs with `tab_case`: the fixture gets an extra case for core.tabbed whose
  // outlet lists tab.content, an owner that is refused inside an ordinary component.
  PortableDocument tab_outlet = LayoutDocument();
  tab_outlet.Screens[0].Content = PortableNodes{Node("x", "core.tabbed")};
  const std::string tab_case =
      "@case ('core.tabbed') {\n<ng-container *ngTemplateOutlet=\"nodes; context: {list: "
      "tab.content, item}\" />\n}\n";
  // Each row gives a template, a document and the expected error text. The last rows show the
  // nesting of prefixes: a faulty outlet in the stack's own case fails at "node outer", while one
  // in the default case is reached through the child without a case and reads "node outer: node
  // odd".
  const struct {
    std::string name;
    std::string platform;
    PortableDocument document;
    std::string error;
  } cases[] = {
      {"controls missing", replaced(controls, ""), LayoutDocument(),
       "missing platform template fragment controls"},
      {"controls empty",
       replaced(controls, "<!-- vorn:begin controls -->\n  \n<!-- vorn:end controls -->\n"),
       LayoutDocument(), "missing platform template fragment controls"},
      {"controls left open", replaced("<!-- vorn:end controls -->\n", ""), LayoutDocument(),
       "missing platform template fragment controls"},
      {"required order", replaced("<!-- vorn:end tab -->\n", ""), LayoutDocument(),
       "missing platform template fragment tab"},
      {"duplicate begin",
       replaced("<!-- vorn:end tabs-close -->\n",
                "<!-- vorn:end tabs-close -->\n<!-- vorn:begin tabs-close -->\n"),
       LayoutDocument(), "duplicate platform template fragment tabs-close"},
      {"reopened while open", replaced("<!-- vorn:end tab -->\n", "<!-- vorn:begin tab -->\n"),
       LayoutDocument(), "duplicate platform template fragment tab"},
      {"end without begin", platform + "<!-- vorn:end stray -->\n", LayoutDocument(),
       "platform template fragment stray has no beginning"},
      {"unclosed case", replaced("  <p>{{ r.text(n, 'content') }}</p>\n}\n", "  <p>\n"),
       LayoutDocument(), R"(unclosed component fragment near "@case ('core.text') {")"},
      {"no default", replaced("@default {", "@case ('core.other') {"), LayoutDocument(),
       "platform template is missing its default component fragment"},
      {"action slot", replaced("{list: n.content, item", "{list: n.slots['icon'] ?? [], item"),
       LayoutDocument(), "unexpected action slot n.icon"},
      {"screen slot",
       replaced("{list: screen.content, item, collectionParents}\" />\n  </section>\n  <!-- "
                "vorn:end screen-illustrated",
                "{list: screen.slots['aside'] ?? [], item}\" />\n  </section>\n  <!-- vorn:end "
                "screen-illustrated"),
       LayoutDocument(), "unexpected screen slot screen.aside"},
      {"tab slot", replaced("{list: tab.content", "{list: n.content"), LayoutDocument(),
       "herd/views/v.view.vorn screen main: node tabs: unexpected tab slot n.content"},
      {"component slot of a tab", replaced("@default {", tab_case + "@default {"), tab_outlet,
       "herd/views/v.view.vorn screen main: node x: unexpected component slot tab.content"},
      {"nested node errors accumulate",
       replaced("{list: n.slots['content'] ?? [], item", "{list: tab.slots['content'] ?? [], item"),
       LayoutDocument(),
       "herd/views/v.view.vorn screen main: node outer: unexpected component slot "
       "tab.content"},
      {"uncompiled outlet",
       replaced("<span class=\"unknown\">", "<span *ngTemplateOutlet=\"nodes; context: {}\">"),
       LayoutDocument(),
       "herd/views/v.view.vorn screen main: node outer: node odd: uncompiled component slot in "
       "\"<span *ngTemplateOutlet=\\\"nodes; context: {}\\\">{{ n.type }}</span>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(AngularLayout(PortableSelection(c.document), c.platform), ErrorContains(c.error));
  }
  // A selection with just a file key has no portable document, so even the undamaged fixture must
  // be refused.
  EXPECT_THAT(AngularLayout(SelectedView{.File = "herd/views/r.view.vorn"}, platform),
              ErrorContains("herd/views/r.view.vorn: Angular layout requires a portable view"));
}

TEST(AngularLayout, Fragments) {
  Expected<viewdocument::NameMap<std::string>> fragments = RendererFragments(Platform());
  ASSERT_TRUE(fragments) << fragments.error().message();
  // This fragment lies inside node-wrapper. It is returned under its own name without indentation,
  // and its text also stays in the wrapper, where the markers are gone but the deeper indentation
  // remains.
  EXPECT_EQ(fragments->at("node-frame-note"), "<small>framed</small>");
  EXPECT_EQ(fragments->at("node-wrapper"),
            "<div class=\"node\" [class.blocked]=\"blocked\">\n    <small>framed</small>\n  "
            "<ng-content />\n</div>");
  // The cases are cut from the fragment already extracted above, so this part also relies on
  // "node-types" being present in the fixture.
  Expected<viewdocument::NameMap<std::string>> cases = RendererCases(fragments->at("node-types"));
  ASSERT_TRUE(cases) << cases.error().message();
  EXPECT_EQ(cases->at("core.text"), "<p class=\"text\">{{ r.text(n, 'content') }}</p>");
  EXPECT_EQ(cases->at("default"), "<span class=\"unknown\">{{ n.type }}</span>");
}

TEST(TrimAngularIndent, Lines) {
  // In the third row the common indent is four blanks, so "b" keeps two of its six, and the white
  // space after "b" and "c" goes. In the fifth row the line of two blanks neither lowers the
  // common indent to two nor loses its own blanks.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", ""},
      {"\n \t \n\n", ""},
      {"\r\n    a\n      b  \n\n    c\t\r\n", "a\n  b\n\nc"},
      {"\t\tx\n\t\t\ty", "x\n\ty"},
      {"    a\n  \n    b", "a\n  \nb"},
      {"a\n  b", "a\n  b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimAngularIndent(c.text), c.want);
  }
}

TEST(ReplaceAngularSlots, Outlets) {
  std::vector<std::string> calls;
  // Answers ref1, ref2 and so on while noting its arguments, so the output proves which call
  // filled which outlet and the list of calls proves the order from left to right.
  const AngularSlotCallback record = [&](std::string_view owner, std::string_view slot,
                                         bool navigation) -> Expected<std::string> {
    calls.push_back(std::string(owner) + "." + std::string(slot) + (navigation ? " nav" : ""));
    return "ref" + std::to_string(calls.size());
  };
  // The second outlet is written with different spacing and lists navigation nodes. Both come out
  // in one form: the list entry leaves the context, the other entries stay, and they are joined by
  // a comma and one blank.
  Expected<std::string> got = ReplaceAngularSlots(
      "<a *ngTemplateOutlet=\"nodes; context: {list: n.slots['icon'] ?? [], item, x}\" />"
      "<b *ngTemplateOutlet=\"navigationNodes;context:{list:tab.content,  item}\" />",
      record);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got,
            "<a *ngTemplateOutlet=\"ref1; context: {item, x}\" />"
            "<b *ngTemplateOutlet=\"ref2; context: {item}\" />");
  EXPECT_THAT(calls, ::testing::ElementsAre("n.icon", "tab.content nav"));
}

}  // namespace
}  // namespace vorn::commands
