/*
 * Checks ParseLayout by feeding it whole layout texts and comparing what comes out as plain
 * strings. Screens and behaviour are compared as compact JSON, which pins key order and left-out
 * keys, and the shape of a tree as a short outline of ids and slots. The early tests look at
 * successful results, a table then pairs small layout bodies with the fault each must give, and
 * the last test drives the depth bound with a long chain. Every call gets a Document of its own,
 * because ParseLayout appends to the one it is handed.
 */
#include "scripts/viewdocument/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::IsEmpty;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// EXPECT_THAT records a failure but lets the function go on, so the value is tested again before
// it is dereferenced. A failed conversion gives the empty string, which then fails the caller's
// comparison as well.
std::string Compact(const Expected<json::Value>& value) {
  EXPECT_THAT(value, IsOk());
  return value ? json::WriteCompact(*value) : "";
}

// The ids of a tree, depth first, each followed by its slots.
std::string Outline(const Node& node) {
  // A leaf gives its bare id. Each child is preceded by a space and each slot is closed by " ]",
  // so a node p with f in slot footer reads "p footer[ f ]".
  std::string text = node.ID;
  // Slots come in the order the map yields them, not in the order of the node:add lines; children
  // within a slot keep their vector order.
  for (const auto& [slot, children] : node.Slots) {
    text += " " + slot + "[";
    for (const Node& child : children) text += " " + Outline(child);
    text += " ]";
  }
  return text;
}

TEST(ParseLayout, EmptyLayoutKeepsTheStates) {
  Document document{.Version = 1};
  const std::vector<State> states = {
      {.Name = "count", .Type = "integer", .Initial = json::Value(0)}};
  const Expected<Behavior> behavior = ParseLayout(document, "", states);
  ASSERT_THAT(behavior, IsOk());
  EXPECT_THAT(document.Screens, IsEmpty());
  EXPECT_THAT(document.Exposed, IsEmpty());
  // With no node bound or given a condition, the JSON has no "nodes" key at all, while the initial
  // value 0 is written out and not dropped as a default.
  EXPECT_EQ(Compact(ToJson(*behavior)),
            R"({"state":[{"name":"count","type":"integer","initial":0}]})");
}

// The lines run against the tree: c2, f and c1 precede their parent p, p precedes r, and c3
// follows both. A parser that looked up parents line by line would refuse c2, so this holds it to
// declaring all nodes before attaching them.
TEST(ParseLayout, ChildrenKeepTheirDeclarationOrder) {
  Document document{.Version = 1};
  const Expected<Behavior> behavior = ParseLayout(document, R"(
node:add --id=c2 --type=text --parent=p --slot=main
node:add --id=f --type=text --parent=p --slot=footer
node:add --id=c1 --type=text --parent=p --slot=main
node:add --id=p --type=card --parent=r --slot=body
node:add --id=r --type=page
node:add --id=c3 --type=text --parent=p --slot=main
screen:add --id=s --title=Home --root=r
)",
                                                  {});
  ASSERT_THAT(behavior, IsOk());
  ASSERT_EQ(document.Screens.size(), 1u);
  // Slot main holds c2 c1 c3, the order of their lines and not of their ids. Slot footer comes
  // before main by name, although the first line is for main.
  EXPECT_EQ(Outline(document.Screens[0].Root), "r body[ p footer[ f ] main[ c2 c1 c3 ] ]");
}

// Shows where each command lands. Properties, overrides, UI actions and legacy bindings go into
// the props of a node on the screen, bindings and conditions into the behaviour, exposures into
// the document's own list. The first line sets a property of b before b is declared, which works
// because node commands are applied after all nodes exist.
TEST(ParseLayout, FillsNodesExposuresAndBehavior) {
  Document document{.Version = 1};
  const Expected<Behavior> behavior = ParseLayout(document, R"(
prop:set --node=b --name=label --value-json='"Save"'
node:add --id=r --type=page
node:add --id=b --type=button --parent=r --slot=content
node:add --id=t --type=text --parent=r --slot=content
on:ui --node=b --action=navigate --target=next --value=0
on:ui --node=t --action=open
override:set --node=r --target=b --prop=label --value-json='"Go"'
override:set --node=t --target=b --prop=label --value-json=2.5
bind:add --node=t --prop=text --from=state.name --write-back=true
bind:add --node=t --prop=title --from=state.title
bind:legacy --node=t --prop=text --from=$.customer.name
visible:when --node=b --from=state.ready --equals-json=true
enabled:when --node=b --from=state.count --equals-json=3
expose:add --node=t --prop=text
screen:add --id=home --title=Home --root=r
)",
                                                  {});
  ASSERT_THAT(behavior, IsOk());
  ASSERT_EQ(document.Screens.size(), 1u);
  // The action of b keeps its value 0, so a given zero is not taken for an absent one; the action
  // of t has no "value" key but an empty "target". Overrides are keyed target:prop, and r and t
  // each hold the key b:label with a value of their own, a string and a number.
  EXPECT_EQ(Compact(ToJson(document.Screens[0])),
            R"({"id":"home","title":"Home","root":{"id":"r","type":"page",)"
            R"("props":{"overrides":{"b:label":"Go"}},"slots":{"content":[)"
            R"({"id":"b","type":"button","props":{"action":{"target":"next","type":"navigate",)"
            R"("value":0},"label":"Save"},"slots":{}},)"
            R"({"id":"t","type":"text","props":{"action":{"target":"","type":"open"},)"
            R"("model_bindings":{"text":"$.customer.name"},"overrides":{"b:label":2.5}},)"
            R"("slots":{}}]}}})");
  ASSERT_EQ(document.Exposed.size(), 1u);
  EXPECT_EQ(document.Exposed[0].NodeID, "t");
  EXPECT_EQ(document.Exposed[0].Property, "text");
  // Node r has an override but neither binding nor condition, so it gets no entry here. Property
  // text of t has both a bind:add and a bind:legacy line: the two do not clash, one going to the
  // behaviour and the other to "model_bindings" on the screen.
  EXPECT_EQ(Compact(ToJson(*behavior)),
            R"({"nodes":{"b":{"visible":{"from":"state.ready","equals":true},)"
            R"("enabled":{"from":"state.count","equals":3}},)"
            R"("t":{"bindings":{"text":{"from":"state.name","write_back":true},)"
            R"("title":{"from":"state.title"}}}}})");
}

TEST(ParseLayout, Faults) {
  struct Case {
    std::string name;
    std::string body;  // below a page r shown on screen s
    // Empty when the layout must parse. A text ending in ": " is matched as a part of the message,
    // since the JSON reader's own words follow it; any other text goes to ErrorIs.
    std::string want;
  };
  // Appended after each body, so a screen:add in the body is built before screen s. In "root used
  // twice" screen t therefore takes r first and the fault is reported on s.
  const std::string screen = "screen:add --id=s --title=S --root=r\n";
  std::string deep_41;
  std::string deep_42;
  // n1 hangs below r and each later node below the one before it, so node number i sits i levels
  // below the root.
  for (int i = 1; i <= 41; ++i) {
    const std::string parent = i == 1 ? "r" : "n" + std::to_string(i - 1);
    const std::string line =
        "node:add --id=n" + std::to_string(i) + " --type=card --parent=" + parent + " --slot=x\n";
    // Stops at n40, the deepest place allowed. The variable names count the root too: deep_41 is r
    // plus 40 nodes, deep_42 is r plus 41.
    if (i <= 40) deep_41 += line;
    deep_42 += line;
  }
  // Some rows hold two faults at once and pin which is found first. In "bad property json" the
  // name action would be refused too, but the value is read before the name is judged. "node pass
  // before command pass" reports the bad id on its second line, not the unknown node on its first.
  // In "own parent" the parent check passes because a is declared, yet no root leads to a, so it
  // ends as unattached.
  const std::vector<Case> cases = {
      {"fine", "", ""},
      {"unknown command", "widget:add --id=a",
       "command widget:add is unavailable in this subterminal"},
      {"unknown option", "node:add --id=a --kind=x", "node:add: unknown argument --kind=x"},
      {"id with a leading hyphen", "node:add --id=-x --type=text",
       R"(invalid or duplicate node "-x")"},
      {"repeated id", "node:add --id=r --type=text", R"(invalid or duplicate node "r")"},
      {"typeless node", "node:add --id=a --parent=r --slot=x", R"(invalid or duplicate node "a")"},
      {"undeclared parent", "node:add --id=a --type=text --parent=zz --slot=x",
       "invalid parent or slot for a"},
      {"parent without slot", "node:add --id=a --type=text --parent=r",
       "invalid parent or slot for a"},
      {"slot without parent", "node:add --id=a --type=text --slot=x",
       "invalid parent or slot for a"},
      {"undeclared node", "prop:set --node=zz --name=a --value-json=1",
       R"(prop:set: unknown node "zz")"},
      {"node pass before command pass",
       "prop:set --node=zz --name=a --value-json=1\nnode:add --id=-x --type=text",
       R"(invalid or duplicate node "-x")"},
      {"ui value 0", "on:ui --node=r --action=a --value=0", ""},
      {"ui value -1", "on:ui --node=r --action=a --value=-1", "invalid UI action value"},
      {"ui value 1.5", "on:ui --node=r --action=a --value=1.5", "invalid UI action value"},
      {"ui bare value", "on:ui --node=r --action=a --value", "invalid UI action value"},
      {"ui empty value", "on:ui --node=r --action=a --value=", "invalid UI action value"},
      {"second ui action", "on:ui --node=r --action=a\non:ui --node=r --action=b",
       "duplicate UI action on r"},
      {"second binding",
       "bind:add --node=r --prop=text --from=a\nbind:add --node=r --prop=text --from=b",
       "duplicate binding r.text"},
      {"write-back yes", "bind:add --node=r --prop=text --from=a --write-back=yes",
       "invalid --write-back"},
      {"write-back false", "bind:add --node=r --prop=text --from=a --write-back=false", ""},
      {"bad property json", "prop:set --node=r --name=action --value-json={",
       "invalid JSON value: "},
      {"property action", "prop:set --node=r --name=action --value-json=1",
       "invalid or repeated property r.action"},
      {"property overrides", "prop:set --node=r --name=overrides --value-json={}",
       "invalid or repeated property r.overrides"},
      {"property model_bindings", "prop:set --node=r --name=model_bindings --value-json={}",
       "invalid or repeated property r.model_bindings"},
      {"repeated property",
       "prop:set --node=r --name=a --value-json=1\nprop:set --node=r --name=a --value-json=2",
       "invalid or repeated property r.a"},
      {"repeated override",
       "override:set --node=r --target=b --prop=label --value-json=1\n"
       "override:set --node=r --target=b --prop=label --value-json=2",
       "invalid or repeated override b:label"},
      {"same override on two nodes",
       "node:add --id=a --type=text --parent=r --slot=x\n"
       "override:set --node=r --target=b --prop=label --value-json=1\n"
       "override:set --node=a --target=b --prop=label --value-json=2",
       ""},
      {"override target -x", "override:set --node=r --target=-x --prop=label --value-json=1",
       "invalid or repeated override -x:label"},
      {"override without prop", "override:set --node=r --target=b --value-json=1",
       "invalid or repeated override b:"},
      {"override json first", "override:set --node=r --target=-x --value-json=nope",
       "invalid JSON value: "},
      {"second legacy binding",
       "bind:legacy --node=r --prop=text --from=$\nbind:legacy --node=r --prop=text --from=item",
       "duplicate legacy binding"},
      {"second visible condition",
       "visible:when --node=r --from=a --equals-json=1\nvisible:when --node=r --from=b "
       "--equals-json=2",
       "duplicate condition on r"},
      {"second enabled condition",
       "enabled:when --node=r --from=a --equals-json=1\nenabled:when --node=r --from=b "
       "--equals-json=2",
       "duplicate condition on r"},
      {"visible and enabled",
       "visible:when --node=r --from=a --equals-json=1\nenabled:when --node=r --from=b "
       "--equals-json=2",
       ""},
      {"condition json first",
       "visible:when --node=r --from=a --equals-json=1\nvisible:when --node=r --from=b "
       "--equals-json=",
       "invalid JSON value: "},
      {"root used twice", "screen:add --id=t --title=T --root=r",
       R"(invalid screen "s": invalid or repeated node "r" in screen tree)"},
      {"child used as a root",
       "node:add --id=a --type=text --parent=r --slot=x\nscreen:add --id=t --title=T --root=a",
       R"(invalid screen "s": invalid or repeated node "a" in screen tree)"},
      {"unknown root", "screen:add --id=t --title=T --root=zz",
       R"(invalid screen "t": invalid or repeated node "zz" in screen tree)"},
      {"screen id -x", "node:add --id=q --type=page\nscreen:add --id=-x --title=T --root=q",
       R"(invalid screen "-x": invalid screen id)"},
      {"blank title", "node:add --id=q --type=page\nscreen:add --id=t --title='  ' --root=q",
       R"(invalid screen "t": blank screen title)"},
      {"unattached root candidate", "node:add --id=q --type=page",
       "layout contains unattached nodes"},
      {"child of an unplaced parent",
       "node:add --id=q --type=card\nnode:add --id=a --type=text --parent=q --slot=x",
       "layout contains unattached nodes"},
      {"own parent", "node:add --id=a --type=text --parent=a --slot=x",
       "layout contains unattached nodes"},
      {"depth 40", deep_41, ""},
      {"depth 41", deep_42, R"(invalid screen "s": invalid or repeated node "n41" in screen tree)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each row: screens built before a fault stay in it and would carry over
    // into the next row.
    Document document{.Version = 1};
    // Page r comes first, so in "repeated id" it is the body's line that is the duplicate.
    const Expected<Behavior> behavior =
        ParseLayout(document, "node:add --id=r --type=page\n" + c.body + "\n" + screen, {});
    if (c.want.empty()) {
      EXPECT_THAT(behavior, IsOk());
    } else if (c.want.ends_with(": ")) {
      EXPECT_THAT(behavior, ErrorContains(c.want));
    } else {
      EXPECT_THAT(behavior, ErrorIs(c.want));
    }
  }
}

// A chain far below the depth bound ends at the bound, whatever its length.
TEST(ParseLayout, LongChainEndsAtTheDepthBound) {
  // The screen line may stand before the nodes it will hold, since trees are built after all nodes
  // are declared and attached.
  std::string text = "node:add --id=n0 --type=page\nscreen:add --id=s --title=S --root=n0\n";
  for (int i = 1; i <= 2000; ++i) {
    text += "node:add --id=n" + std::to_string(i) + " --type=card --parent=n" +
            std::to_string(i - 1) + " --slot=x\n";
  }
  Document document{.Version = 1};
  // n41 is 41 levels below n0, one past kMaxLayoutTreeDepth. It is named instead of n2000, so the
  // walk goes down from the root and stops there, and this fault wins over the nodes left unplaced
  // below it.
  EXPECT_THAT(ParseLayout(document, text, {}),
              ErrorIs(R"(invalid screen "s": invalid or repeated node "n41" in screen tree)"));
}

}  // namespace
}  // namespace vorn::viewdocument
