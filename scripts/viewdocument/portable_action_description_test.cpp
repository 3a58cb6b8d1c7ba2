/*
 * Runs the check over small documents built from test nodes and compares the error text with the
 * expected one. Many rows put an action a on screen s and vary what it names and where the named
 * node sits, so that a single rule decides. Others break two rules at once and pin which is
 * reported. The last test uses one very deep tree in place of a table.
 */
#include "scripts/viewdocument/portable_action_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripts/viewdocument/portable_node_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using testing::Card;
using testing::Chain;
using testing::Collection;
using testing::Dialog;
using testing::Document;
using testing::ExpectCheckRows;
using testing::NodeRelease;
using testing::Screen;
using testing::TestNode;
using ::vorn::testing::ErrorIs;

TestNode Action(std::string id) { return TestNode(std::move(id), "core.action"); }
// Takes a JSON value rather than a string so that a row can also give a number or null as the
// reference.
TestNode DescribedAction(std::string id, json::Value target) {
  return Action(std::move(id)).Prop("describedBy", std::move(target));
}
TestNode Text(std::string id) { return TestNode(std::move(id), "core.text"); }
TestNode Group(std::string id) { return TestNode(std::move(id), "core.group"); }
TestNode Tab(std::string id) { return TestNode(std::move(id), "core.tab"); }

// The action "a" describedBy `target`, beside `others` on the screen "s".
PortableDocument Beside(json::Value target, std::vector<TestNode> others = {}) {
  others.insert(others.begin(), DescribedAction("a", std::move(target)));
  return Document({Screen("s", others)});
}

// Covers the form of the reference and its lookup. A binding is refused before the literal is
// looked at: the row with both names an existing b, which alone would pass.
TEST(CheckPortableActionDescriptions, TheReferenceIsALiteralNodeID) {
  // Each length is also the id of a node beside the action, as is the id with the leading hyphen.
  // A lookup would find the target, so only the form of the id can decide.
  const std::string id100(100, 'b');
  const std::string id101(101, 'b');
  // In the line row both a and x have a recorded line, 7 and 3; the message must carry 7, the line
  // of the action holding the reference.
  ExpectCheckRows(
      CheckPortableActionDescriptions,
      {
          {"no describedBy", Document({Screen("s", {Action("a")})}), ""},
          {"a binding alone",
           Document({Screen("s", {Action("a").Bound("describedBy"), Text("b")})}),
           "component a: describedBy must be a literal node reference"},
          {"a binding beside a literal",
           Document({Screen("s", {DescribedAction("a", "b").Bound("describedBy"), Text("b")})}),
           "component a: describedBy must be a literal node reference"},
          {"an empty text", Beside(""), "component a: describedBy requires a nonempty node ID"},
          {"a number", Beside(5), "component a: describedBy requires a nonempty node ID"},
          {"null", Beside(json::Value()), "component a: describedBy requires a nonempty node ID"},
          {"a leading hyphen", Beside("-b", {Text("-b")}),
           "component a: describedBy requires a nonempty node ID"},
          {"101 characters", Beside(id101, {Text(id101)}),
           "component a: describedBy requires a nonempty node ID"},
          {"100 characters", Beside(id100, {Text(id100)}), ""},
          {"an unknown node", Beside("x", {Text("b")}),
           "component a: describedBy references an unknown node x"},
          {"the line of the action",
           Document({Screen("s", {DescribedAction("a", "x")})}, {{"a", 7}, {"x", 3}}),
           "component a at line 7: describedBy references an unknown node x"},
      });
}

// Some rows fix the order of the rules: an action in a collection naming itself reports the
// collection, and a dialog holding the action is reported as a matter of dialog scope, not as an
// ancestor.
TEST(CheckPortableActionDescriptions, TheDescribedNodeSharesScreenDialogAndItems) {
  // With b in dialog d and the action beside d, the scopes are d and none; in the nested row they
  // are d for b and e for the action. A dialog beside the action shares its scope, so only the
  // type refuses it. A card adds no scope, so an action in card c inside d may name b in d. The
  // card o around c is found two steps up from the action.
  ExpectCheckRows(
      CheckPortableActionDescriptions,
      {
          {"a sibling", Beside("b", {Text("b")}), ""},
          {"another screen",
           Document({Screen("s", {DescribedAction("a", "b")}), Screen("t", {Text("b")})}),
           "component a: describedBy must reference the same screen"},
          {"from outside into a dialog", Beside("b", {Dialog("d").Holds({Text("b")})}),
           "component a: describedBy must remain in the same dialog scope"},
          {"the dialog that holds the action",
           Document({Screen("s", {Dialog("d").Holds({DescribedAction("a", "d")})})}),
           "component a: describedBy must remain in the same dialog scope"},
          {"a dialog beside the action", Beside("d", {Dialog("d")}),
           "component a: describedBy must remain in the same dialog scope"},
          {"out of a nested dialog into the outer one",
           Document({Screen("s", {Dialog("d").Holds({Text("b"), Dialog("e").Holds({DescribedAction(
                                                                    "a", "b")})})})}),
           "component a: describedBy must remain in the same dialog scope"},
          {"both in one dialog, the dialog inside a card",
           Document({Screen("s", {Dialog("d").Holds(
                                     {Card("c").Holds({DescribedAction("a", "b")}), Text("b")})})}),
           ""},
          {"an action in a collection naming itself",
           Document({Screen("s", {Collection("c").Holds({DescribedAction("a", "a")})})}),
           "component a: describedBy cannot reference from or into a collection or repeated item"},
          {"into a collection",
           Beside("b", {Collection("c").Holds({Card("i").Holds({Text("b")})})}),
           "component a: describedBy cannot reference from or into a collection or repeated item"},
          {"the collection itself", Beside("c", {Collection("c")}),
           "component a: describedBy cannot reference from or into a collection or repeated item"},
          {"itself", Beside("a"), "component a: describedBy cannot reference itself"},
          {"an enclosing card",
           Document({Screen("s", {Card("c").Holds({DescribedAction("a", "c")})})}),
           "component a: describedBy cannot reference an ancestor containing itself"},
          {"a card enclosing the card around the action",
           Document(
               {Screen("s", {Card("o").Holds({Card("c").Holds({DescribedAction("a", "o")})})})}),
           "component a: describedBy cannot reference an ancestor containing itself"},
      });
}

// The nodes governing the target must be a subset of those governing the action, or the action
// could show while its description is hidden. The reverse is allowed: an action with its own
// condition may name a text that nothing governs.
TEST(CheckPortableActionDescriptions, EveryVisibilityOfTheTargetGovernsTheAction) {
  // With two tabs the action is governed by t1 and the target by t2, so the check fails. A group
  // without a condition has nothing on its own list and may be named from outside; with a
  // condition it carries itself and may not. A conditional tab t is linked twice for its children,
  // once for the condition and once as a tab, which changes nothing as only ids are compared.
  ExpectCheckRows(
      CheckPortableActionDescriptions,
      {
          {"a target with its own visible condition", Beside("b", {Text("b").Visible()}),
           "component a: describedBy target visibility must be shared by the source"},
          {"a target inside a conditional card",
           Beside("b", {Card("c").Visible().Holds({Text("b")})}),
           "component a: describedBy target visibility must be shared by the source"},
          {"both inside the conditional card",
           Document(
               {Screen("s", {Card("c").Visible().Holds({DescribedAction("a", "b"), Text("b")})})}),
           ""},
          {"only the action conditional",
           Document({Screen("s", {DescribedAction("a", "b").Visible(), Text("b")})}), ""},
          {"only the action inside a tab",
           Document({Screen("s", {Tab("t").Holds({DescribedAction("a", "b")}), Text("b")})}), ""},
          {"two tabs",
           Document({Screen("s", {Tab("t1").Holds({DescribedAction("a", "b")}),
                                  Tab("t2").Holds({Text("b")})})},
                    {{"a", 7}}),
           "component a at line 7: describedBy target visibility must be shared by the source"},
          {"one tab",
           Document({Screen("s", {Tab("t").Holds({DescribedAction("a", "b"), Text("b")})})}), ""},
          {"a target inside a group", Beside("b", {Group("g").Holds({Text("b")})}),
           "component a: describedBy target visibility must be shared by the source"},
          {"the group itself, without a condition", Beside("g", {Group("g").Holds({Text("b")})}),
           ""},
          {"the group itself, with a condition", Beside("g", {Group("g").Visible()}),
           "component a: describedBy target visibility must be shared by the source"},
          {"a conditional tab and the action in it describing a node in it",
           Document({Screen("s", {Tab("t").Visible().Holds(
                                     {Card("c").Holds({DescribedAction("a", "b")}), Text("b")})})}),
           ""},
      });
}

// The index keeps the last node reached with an id, and this decides both which actions are
// examined and which node a reference means. The action a on screen s goes unexamined once the
// text a on screen t takes its entry.
TEST(CheckPortableActionDescriptions, OnlyTheIndexedActionsAreExamined) {
  ExpectCheckRows(
      CheckPortableActionDescriptions,
      {
          {"a text with a faulty describedBy",
           Document({Screen("s", {Text("t").Prop("describedBy", 5).Bound("describedBy")})}), ""},
          {"a dialog with a faulty describedBy",
           Document({Screen("s", {Dialog("d").Prop("describedBy", "x")})}), ""},
          {"an action replaced in the index by a later node with its id",
           Document({Screen("s", {DescribedAction("a", "x")}), Screen("t", {Text("a")})}), ""},
          {"a later node replacing the described node",
           Document(
               {Screen("s", {DescribedAction("a", "b"), Text("b")}), Screen("t", {Text("b")})}),
           "component a: describedBy must reference the same screen"},
          {"the later of two nodes in the slots of one node, slots in byte order",
           Beside(
               "b",
               {Card("c").Slot("z", {Collection("l").Holds({Text("b")})}).Slot("m", {Text("b")})}),
           "component a: describedBy cannot reference from or into a collection or repeated item"},
          {"actions in byte order of their ids, not in the order reached",
           Document({Screen("s", {DescribedAction("b", "x"), DescribedAction("a", "y")})},
                    {{"b", 2}}),
           "component a: describedBy references an unknown node y"},
      });
}

// With 50000 nested cards, a walk or a climb through the enclosing nodes that recursed once per
// level could exhaust the call stack. The expected message shows that n0 was found among the cards
// above the action.
TEST(CheckPortableActionDescriptions, WalksTreesDeeperThanTheParserAllows) {
  PortableDocument document =
      Document({Screen("s", {Chain(50000, "core.card", DescribedAction("a", "n0")), Text("b")})});
  const NodeRelease release(document);
  EXPECT_THAT(CheckPortableActionDescriptions(document),
              ErrorIs("component a: describedBy cannot reference an ancestor containing itself"));
}

}  // namespace
}  // namespace vorn::viewdocument
