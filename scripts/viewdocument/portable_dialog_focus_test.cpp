/*
 * Runs the renaming and the check of dialog focus references over tables of small inputs. A check
 * row pairs a label and a document, nested from node builders, with the outcome expected; a
 * failing row spells out the whole error text and so pins which dialog and which rule are
 * reported. Since the check stops at its first failure, some rows break a later rule too and show
 * the order. The last test leaves the tables for one very deep tree.
 */
#include "scripts/viewdocument/portable_dialog_focus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "scripts/viewdocument/portable_node_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

TEST(RemapPortableDialogFocusReference, RenamesOnlyTheFocusReferencesOfADialog) {
  const PortableRenameMap renames = {{"save", "p--save"}, {"panel", "p--panel"}};
  struct Case {
    std::string type;
    std::string property;
    std::string value;
    std::string want;
  };
  // The first three rows rename and come back without quotes. In the next three the decoded id, or
  // for the array its whole text, is not a key, so the value returns exactly as written. Two rows
  // name save in properties that hold no focus reference. The last three have another type: the
  // comparison is exact, so the capital D in core.Dialog is enough to miss.
  const Case cases[] = {
      {"core.dialog", "returnFocus", "\"save\"", "p--save"},
      {"core.dialog", "returnFocus", "save", "p--save"},
      {"core.dialog", "returnFocusDialog", "\"panel\"", "p--panel"},
      {"core.dialog", "returnFocus", "\"other\"", "\"other\""},
      {"core.dialog", "returnFocus", "\"p--save\"", "\"p--save\""},
      {"core.dialog", "returnFocus", "[\"save\"]", "[\"save\"]"},
      {"core.dialog", "initialFocus", "\"save\"", "\"save\""},
      {"core.dialog", "label", "save", "save"},
      {"core.text", "returnFocus", "\"save\"", "\"save\""},
      {"", "returnFocus", "save", "save"},
      {"core.Dialog", "returnFocus", "save", "save"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.property + " " + c.value);
    EXPECT_EQ(RemapPortableDialogFocusReference(c.type, c.property, c.value, renames), c.want);
  }
}

}  // namespace
}  // namespace vorn::viewdocument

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

// A dialog whose focus returns to `target`.
TestNode Returning(std::string id, json::Value target) {
  // The target is a JSON value and not a string, so that a row can pass the number 5.
  return Dialog(std::move(id)).Prop("returnFocus", std::move(target));
}
// A dialog whose focus returns to `target` inside the dialog `into`.
TestNode ReturningInto(std::string id, json::Value target, json::Value into) {
  return Returning(std::move(id), std::move(target)).Prop("returnFocusDialog", std::move(into));
}
TestNode Button(std::string id) { return TestNode(std::move(id), "core.button"); }

PortableDocument OneScreen(const std::vector<TestNode>& content) {
  return Document({Screen("s", content)});
}

// A row gives its document only what the tests before the failing one need: a number fails before
// any lookup, so no target node is there. With b on screens s and t, the last b found is the one
// on t, yet the message is about uniqueness because the count of 2 is tested before the screens
// are compared.
TEST(CheckPortableDialogReturnFocus, TheTargetIsOneLiteralNodeOutsideDialogs) {
  // One length on each side of the limit. Both rows also hold a button with that very id, so the
  // refusal of 101 characters cannot be mistaken for an unknown node.
  const std::string id100(100, 'b');
  const std::string id101(101, 'b');
  // In the collection row the target sits in card i inside c, so the repeated mark must pass down
  // through the card. The last row puts the target and the closing dialog in the same dialog a:
  // sharing it is no excuse when no return dialog is named.
  ExpectCheckRows(
      CheckPortableDialogReturnFocus,
      {
          {"neither property", OneScreen({Dialog("d")}), ""},
          {"a target outside every dialog", OneScreen({Returning("d", "b"), Button("b")}), ""},
          {"a return dialog without a target",
           OneScreen({Dialog("d").Prop("returnFocusDialog", "e"), Dialog("e")}),
           "component d: returnFocus returnFocusDialog requires a returnFocus target"},
          {"a bound target", OneScreen({Dialog("d").Bound("returnFocus"), Button("b")}),
           "component d: returnFocus must be a literal node reference"},
          {"a bound target beside a literal one",
           OneScreen({Returning("d", "b").Bound("returnFocus"), Button("b")}),
           "component d: returnFocus must be a literal node reference"},
          {"a bound return dialog",
           OneScreen({Returning("d", "b").Bound("returnFocusDialog"), Button("b")}),
           "component d: returnFocus returnFocusDialog must be a literal dialog reference"},
          {"a number", OneScreen({Returning("d", 5)}),
           "component d: returnFocus requires a nonempty node ID"},
          {"an empty text", OneScreen({Returning("d", "")}),
           "component d: returnFocus requires a nonempty node ID"},
          {"101 characters", OneScreen({Returning("d", id101), Button(id101)}),
           "component d: returnFocus requires a nonempty node ID"},
          {"100 characters", OneScreen({Returning("d", id100), Button(id100)}), ""},
          {"an unknown node", Document({Screen("s", {Returning("d", "x")})}, {{"d", 7}}),
           "component d at line 7: returnFocus references an unknown node x"},
          {"an id also used on another screen",
           Document({Screen("s", {Returning("d", "b"), Button("b")}), Screen("t", {Button("b")})}),
           "component d: returnFocus requires a unique target node"},
          {"a target on another screen",
           Document({Screen("s", {Returning("d", "b")}), Screen("t", {Button("b")})}),
           "component d: returnFocus must reference the same screen"},
          {"a target inside a collection",
           OneScreen(
               {Returning("d", "b"), Collection("c").Holds({Card("i").Holds({Button("b")})})}),
           "component d: returnFocus cannot reference a collection or repeated item"},
          {"a collection as the target", OneScreen({Returning("d", "c"), Collection("c")}),
           "component d: returnFocus cannot reference a collection or repeated item"},
          {"a dialog as the target", OneScreen({Returning("d", "e"), Dialog("e")}),
           "component d: returnFocus cannot reference a dialog as the target"},
          {"the closing dialog as the target", OneScreen({Returning("d", "d")}),
           "component d: returnFocus cannot reference a dialog as the target"},
          {"a target inside a dialog, no return dialog",
           OneScreen({Returning("d", "b"), Dialog("a").Holds({Button("b")})}),
           "component d: returnFocus must reference a node outside every dialog"},
          {"a target inside the enclosing dialog, no return dialog",
           OneScreen({Dialog("a").Holds({Button("b"), Returning("d", "b")})}),
           "component d: returnFocus must reference a node outside every dialog"},
      });
}

// A card between a and b changes nothing, while a dialog e between them makes a the wrong return
// dialog. The return dialog may enclose the closing one but not lie inside it: in the deepest row
// e is enclosed by f and f by d, so InsideDialog finds d on its second step.
TEST(CheckPortableDialogReturnFocus, TheReturnDialogHoldsTheTargetDirectly) {
  // Some rows pin which rule comes first. The dialog on screen t does not hold b either, yet the
  // screen is reported. Where the named dialog is d itself or lies within d, b does belong
  // directly to it, so the membership test would not catch these rows.
  ExpectCheckRows(
      CheckPortableDialogReturnFocus,
      {
          {"a sibling dialog holding the target",
           OneScreen(
               {ReturningInto("d", "b", "a"), Dialog("a").Holds({Card("c").Holds({Button("b")})})}),
           ""},
          {"the dialog enclosing the closing one",
           OneScreen({Dialog("a").Holds({Button("b"), ReturningInto("d", "b", "a")})}), ""},
          {"a dialog enclosing the target's dialog",
           OneScreen({ReturningInto("d", "b", "a"),
                      Dialog("a").Holds({Dialog("e").Holds({Button("b")})})}),
           "component d: returnFocus target must belong directly to returnFocusDialog"},
          {"a dialog beside the target",
           OneScreen({ReturningInto("d", "b", "a"), Dialog("a"), Button("b")}),
           "component d: returnFocus target must belong directly to returnFocusDialog"},
          {"a number", OneScreen({ReturningInto("d", "b", 5), Button("b")}),
           "component d: returnFocus returnFocusDialog requires a nonempty dialog ID"},
          {"an empty text", OneScreen({ReturningInto("d", "b", ""), Button("b")}),
           "component d: returnFocus returnFocusDialog requires a nonempty dialog ID"},
          {"an unknown node", OneScreen({ReturningInto("d", "b", "x"), Button("b")}),
           "component d: returnFocus returnFocusDialog references an unknown node x"},
          {"a node that is not a dialog",
           OneScreen({ReturningInto("d", "b", "c"), Card("c").Holds({Button("b")})}),
           "component d: returnFocus returnFocusDialog must reference a unique core.dialog"},
          {"an id of two dialogs",
           Document({Screen("s", {ReturningInto("d", "b", "a"), Dialog("a").Holds({Button("b")})}),
                     Screen("t", {Dialog("a")})}),
           "component d: returnFocus returnFocusDialog must reference a unique core.dialog"},
          {"a dialog on another screen",
           Document({Screen("s", {ReturningInto("d", "b", "a"), Button("b")}),
                     Screen("t", {Dialog("a")})}),
           "component d: returnFocus returnFocusDialog must reference the same screen"},
          {"a closing dialog inside a collection",
           OneScreen({Collection("c").Holds({ReturningInto("d", "b", "a")}),
                      Dialog("a").Holds({Button("b")})}),
           "component d: returnFocus returnFocusDialog cannot cross a collection or repeated item"},
          {"the closing dialog itself",
           OneScreen({ReturningInto("d", "b", "d").Holds({Button("b")})}),
           "component d: returnFocus returnFocusDialog cannot reference the closing dialog"},
          {"a dialog nested inside the closing one",
           OneScreen({ReturningInto("d", "b", "e")
                          .Holds({Card("c").Holds({Dialog("e").Holds({Button("b")})})})}),
           "component d: returnFocus returnFocusDialog cannot reference a descendant of the "
           "closing "
           "dialog"},
          {"a dialog two dialogs down inside the closing one",
           OneScreen({ReturningInto("d", "b", "e")
                          .Holds({Dialog("f").Holds({Dialog("e").Holds({Button("b")})})})}),
           "component d: returnFocus returnFocusDialog cannot reference a descendant of the "
           "closing "
           "dialog"},
      });
}

// In the first row the chain from d goes to a and back to d, which is already in the set. In the
// second it goes a, e, a and never returns to d, so remembering only the closing dialog would loop
// forever. There a and e lack a target and would fail on their own, but d is reached first.
TEST(CheckPortableDialogReturnFocus, TheChainOfReturnDialogsEnds) {
  // The last two rows give a the valid target t outside every dialog, so that its own check gets
  // as far as the return dialog.
  ExpectCheckRows(
      CheckPortableDialogReturnFocus,
      {
          {"two dialogs naming each other",
           OneScreen({ReturningInto("d", "b", "a").Holds({Button("c")}),
                      ReturningInto("a", "c", "d").Holds({Button("b")})}),
           "component d: returnFocus returnFocusDialog references form a cycle"},
          {"a cycle further along the chain",
           OneScreen({ReturningInto("d", "b", "a"),
                      Dialog("a").Prop("returnFocusDialog", "e").Holds({Button("b")}),
                      Dialog("e").Prop("returnFocusDialog", "a")}),
           "component d: returnFocus returnFocusDialog references form a cycle"},
          {"a chain ending where a dialog names no return dialog",
           OneScreen({ReturningInto("d", "b", "a"), Dialog("a").Holds({Button("b")})}), ""},
          // The chain stops at "a"; "a" fails only when its own turn comes.
          {"a chain ending at a return dialog that is not a text",
           OneScreen({ReturningInto("d", "b", "a"), ReturningInto("a", "t", 5).Holds({Button("b")}),
                      Button("t")}),
           "component a: returnFocus returnFocusDialog requires a nonempty dialog ID"},
          {"a chain ending at an unknown return dialog",
           OneScreen({ReturningInto("d", "b", "a"),
                      ReturningInto("a", "t", "x").Holds({Button("b")}), Button("t")}),
           "component a: returnFocus returnFocusDialog references an unknown node x"},
      });
}

// The ordering rows hold two faulty dialogs, named so that sorting by id would report a while the
// walk reaches z first.
TEST(CheckPortableDialogReturnFocus, DialogsAreCheckedInTheOrderTheyAreReached) {
  // In the slots row n is written before m, but m comes first in byte order, so z with its unknown
  // y is reported. In the last row the second b comes after d; counting it needs the whole walk to
  // finish before d is judged.
  ExpectCheckRows(
      CheckPortableDialogReturnFocus,
      {
          {"a nested dialog before the dialog after its parent",
           OneScreen({Dialog("p").Holds({Returning("z", "x")}), Returning("a", "y")}),
           "component z: returnFocus references an unknown node x"},
          {"slots in byte order",
           OneScreen({Card("c").Slot("n", {Returning("a", "x")}).Slot("m", {Returning("z", "y")})}),
           "component z: returnFocus references an unknown node y"},
          {"a later screen after an earlier one",
           Document({Screen("s", {Returning("z", "x")}), Screen("t", {Returning("a", "y")})}),
           "component z: returnFocus references an unknown node x"},
          {"every id counted before the first dialog is checked",
           OneScreen({Returning("d", "b"), Button("b"), Card("c").Holds({Button("b")})}),
           "component d: returnFocus requires a unique target node"},
      });
}

// A recursive walk would need a stack frame per level here, 50000 of them. The dialogs of the
// chain are reached before d and must all pass.
TEST(CheckPortableDialogReturnFocus, WalksTreesDeeperThanTheParserAllows) {
  PortableDocument document =
      Document({Screen("s", {Chain(50000, "core.dialog", Button("b")), Returning("d", "b")})});
  // Declared after `document`, so it is destroyed before it; the name keeps it alive until the
  // assertion has run.
  const NodeRelease release(document);
  EXPECT_THAT(CheckPortableDialogReturnFocus(document),
              ErrorIs("component d: returnFocus must reference a node outside every dialog"));
}

}  // namespace
}  // namespace vorn::viewdocument
