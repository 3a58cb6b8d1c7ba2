/*
 * Checks the layout rules and the two parsers by feeding them command texts and comparing the
 * records or the error messages they give. Most refusals and many accepted inputs sit in tables of
 * named cases, run in a loop with a trace that tells which case failed. Small helpers parse a text
 * that is expected to be valid and hand back the record, or an empty one after noting the failure,
 * so tests can inspect fields directly. Many cases combine two faults to pin down which is
 * reported first; reordering checks in the parsers shows up here.
 */
#include "scripts/viewdocument/portable_presentation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/method_bindings.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Pair;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// One layout:set option map and what its check gives.
struct LayoutCase {
  // Shown by SCOPED_TRACE when the case fails; it has no effect on the check.
  std::string name;
  NameMap<std::string> layout;
  std::string error;  // empty: accepted
};

// Takes the check as a function pointer, so the node rules and the screen rules run through the
// same loop. An empty `error` selects the success matcher, which means a case cannot expect a
// failure with an empty message.
void ExpectLayouts(Status (*check)(const NameMap<std::string>&),
                   const std::vector<LayoutCase>& cases) {
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_THAT(check(c.layout), IsOk());
    } else {
      EXPECT_THAT(check(c.layout), ErrorIs(c.error));
    }
  }
}

// Besides accepted values, the table fixes the order of reports. With width, align and flow all
// wrong, align is named because it sorts first, whatever the written order. With align=spread and
// spacing=huge, the value fault wins over the missing horizontal flow, because the spread rule is
// tested only after all values passed.
TEST(ValidatePortableLayout, AcceptsTheValuesOfEachOption) {
  ExpectLayouts(
      ValidatePortableLayout,
      {
          {"none", {}, ""},
          {"every option",
           {{"flow", "horizontal"},
            {"spacing", "large"},
            {"width", "reading"},
            {"grouping", "card"},
            {"align", "spread"}},
           ""},
          {"adaptive flow", {{"flow", "adaptive"}}, ""},
          {"no spacing", {{"spacing", "none"}}, ""},
          {"available width", {{"width", "available"}}, ""},
          {"section grouping", {{"grouping", "section"}}, ""},
          {"unknown value", {{"flow", "diagonal"}}, "unsupported layout flow=diagonal"},
          {"value of another option", {{"width", "card"}}, "unsupported layout width=card"},
          {"empty value", {{"spacing", ""}}, "unsupported layout spacing="},
          {"values are case sensitive", {{"flow", "Vertical"}}, "unsupported layout flow=Vertical"},
          {"unknown option", {{"gap", "small"}}, "unsupported layout gap=small"},
          {"screen options are not node options",
           {{"variant", "illustrated"}},
           "unsupported layout variant=illustrated"},
          {"first faulty option in byte order",
           {{"width", "x"}, {"align", "y"}, {"flow", "z"}},
           "unsupported layout align=y"},
          {"values before the spread rule",
           {{"align", "spread"}, {"spacing", "huge"}},
           "unsupported layout spacing=huge"},
          {"spread with vertical flow",
           {{"align", "spread"}, {"flow", "vertical"}},
           "layout align=spread requires horizontal flow"},
          {"spread without flow",
           {{"align", "spread"}},
           "layout align=spread requires horizontal flow"},
          {"spread with horizontal flow", {{"align", "spread"}, {"flow", "horizontal"}}, ""},
      });
}

// The checks run in the order image, foreign options, focus, and the cases with two faults hold
// them to it: a gif beside a flow option reports the image, and focus "top" beside spacing reports
// spacing. The line feed case shows that the path must match as a whole, not just up to its
// extension. A missing focus is reported as a quoted empty text, since it has no default.
TEST(ValidatePortableScreenLayout, ChecksTheIllustratedLayout) {
  // One valid path shared by the cases whose fault lies elsewhere, so that the image check passes
  // and the later checks are reached.
  const std::string image = "/static/hero/welcome.webp";
  ExpectLayouts(
      ValidatePortableScreenLayout,
      {
          {"illustrated",
           {{"variant", "illustrated"}, {"illustration", image}, {"illustration-focus", "center"}},
           ""},
          {"upper focus",
           {{"variant", "illustrated"},
            {"illustration", "/static/a.png"},
            {"illustration-focus", "upper"}},
           ""},
          {"lower focus, jpeg",
           {{"variant", "illustrated"},
            {"illustration", "/static/a_b-c/d.jpeg"},
            {"illustration-focus", "lower"}},
           ""},
          {"jpg and avif",
           {{"variant", "illustrated"},
            {"illustration", "/static/x/y/z.avif"},
            {"illustration-focus", "center"}},
           ""},
          {"gif",
           {{"variant", "illustrated"},
            {"illustration", "/static/hero/welcome.gif"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"outside /static/",
           {{"variant", "illustrated"},
            {"illustration", "/images/a.png"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"climbing segment",
           {{"variant", "illustrated"},
            {"illustration", "/static/../a.png"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"trailing line feed",
           {{"variant", "illustrated"},
            {"illustration", "/static/a.png\n"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"remote image",
           {{"variant", "illustrated"},
            {"illustration", "https://example.com/static/a.png"},
            {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"no image",
           {{"variant", "illustrated"}, {"illustration-focus", "center"}},
           "illustrated layout requires a local raster image under /static/"},
          {"image before other options",
           {{"variant", "illustrated"}, {"illustration", "/static/a.gif"}, {"flow", "vertical"}},
           "illustrated layout requires a local raster image under /static/"},
          {"flow beside it",
           {{"variant", "illustrated"},
            {"illustration", image},
            {"illustration-focus", "center"},
            {"flow", "vertical"}},
           "illustrated layout manages flow"},
          {"first managed option in byte order",
           {{"variant", "illustrated"},
            {"illustration", image},
            {"illustration-focus", "center"},
            {"width", "reading"},
            {"align", "spread"}},
           "illustrated layout manages align"},
          {"other options before the focus",
           {{"variant", "illustrated"},
            {"illustration", image},
            {"illustration-focus", "top"},
            {"spacing", "small"}},
           "illustrated layout manages spacing"},
          {"focus top",
           {{"variant", "illustrated"}, {"illustration", image}, {"illustration-focus", "top"}},
           R"(invalid illustration focus "top")"},
          {"focus quoted with escapes",
           {{"variant", "illustrated"}, {"illustration", image}, {"illustration-focus", "a\"b\n"}},
           R"(invalid illustration focus "a\"b\n")"},
          {"no focus",
           {{"variant", "illustrated"}, {"illustration", image}},
           R"(invalid illustration focus "")"},
      });
}

// Without the exact word "illustrated" the three illustration options are unknown. In the case
// with variant "Illustrated" the message names illustration, not variant, because "illustration"
// sorts before "variant" and the first faulty option ends the check.
TEST(ValidatePortableScreenLayout, AppliesTheNodeRulesOtherwise) {
  ExpectLayouts(
      ValidatePortableScreenLayout,
      {
          {"none", {}, ""},
          {"node options", {{"flow", "vertical"}, {"width", "reading"}}, ""},
          {"spread with horizontal flow", {{"align", "spread"}, {"flow", "horizontal"}}, ""},
          {"spread with vertical flow",
           {{"align", "spread"}, {"flow", "vertical"}},
           "layout align=spread requires horizontal flow"},
          {"another variant", {{"variant", "hero"}}, "unsupported layout variant=hero"},
          {"illustration without the variant",
           {{"illustration", "/static/a.png"}},
           "unsupported layout illustration=/static/a.png"},
          {"focus without the variant",
           {{"illustration-focus", "center"}},
           "unsupported layout illustration-focus=center"},
          {"variant is case sensitive",
           {{"variant", "Illustrated"}, {"illustration", "/static/a.png"}},
           "unsupported layout illustration=/static/a.png"},
      });
}

// A body text and the message of its first failure.
struct FailureCase {
  std::string name;
  // May hold several commands, one per line, when the case is about a repeat or about which of two
  // faults is reported.
  std::string body;
  std::string error;
};

// Parses a body that must be valid, under the fixed id "main". It uses EXPECT because the ASSERT
// macros need a function that returns void; after a failure the caller gets an empty record and
// carries on, so a later mismatch may only be a consequence.
PortableScreen Screen(std::string_view body) {
  Expected<PortableScreen> screen = ParsePortableScreen("main", body);
  EXPECT_THAT(screen, IsOk()) << body;
  return screen ? std::move(*screen) : PortableScreen();
}

// Reads at depth 0, the level of a screen's own content. A failure is noted along with the body
// text, and an empty list is returned.
PortableNodes Content(std::string_view body) {
  Expected<PortableNodes> nodes = ParsePortableContent(body, 0);
  EXPECT_THAT(nodes, IsOk()) << body;
  return nodes ? std::move(*nodes) : PortableNodes();
}

// The one node of a content body.
PortableNode OneNode(std::string_view body) {
  // The node is copied out, since the list that owns it ends with this function. The copy is
  // shallow for nested slots: their nodes are held by shared pointers, which keep them alive.
  PortableNodes nodes = Content(body);
  EXPECT_EQ(nodes.size(), 1u) << body;
  return nodes.size() == 1 ? *nodes.front() : PortableNode();
}

// Reduces commands to their names in execution order, for tests that care about which commands an
// event holds and not about their arguments.
std::vector<std::string> Names(const std::vector<PortableCommand>& commands) {
  std::vector<std::string> names;
  for (const PortableCommand& command : commands) names.push_back(command.Name);
  return names;
}

// Keeps the order of the list, so ElementsAre on the result also checks that nodes stay in written
// order.
std::vector<std::string> Ids(const PortableNodes& nodes) {
  std::vector<std::string> ids;
  for (const auto& node : nodes) ids.push_back(node->ID);
  return ids;
}

// A chain of boxes from depth 0 down to `deepest`, each holding the next in its content slot.
// Every body ends in a line feed, so the writer gives each one as a heredoc.
std::string NestedBoxes(int deepest) {
  // Built from the inside out. For `deepest` 2, the first round writes n2 without a body, the next
  // wraps it in n1, the last wraps that in n0. The result is always one top-level box and
  // `deepest` + 1 boxes in all.
  std::string body;
  for (int depth = deepest; depth >= 0; --depth) {
    std::vector<Option> options = {{"id", "n" + std::to_string(depth)}, {"type", "box"}};
    // Only the innermost box skips this step, because nothing has been written yet in the first
    // round.
    if (!body.empty()) {
      options.push_back({"body", Command("content:set", std::array{Option{"body", body}}) + "\n"});
    }
    body = Command("component:add", options) + "\n";
  }
  return body;
}

// One body with each kind of screen command, so a command that is dropped or sent to the wrong
// setter leaves its part of the record empty. Expected map entries are listed in key order, not in
// written order: the guard is written title-key first but compared stay-key first.
TEST(ParsePortableScreen, ReadsEachCommandOfTheBody) {
  const PortableScreen screen = Screen(R"(text:set --role=title --key=shop.title --parameters=<<EOF
bind --name=count --from=state.count
EOF
layout:set --flow=vertical --width=reading
content:set --body=<<EOF
component:add --id=intro --type=text
field:add --id=email --from=state.email
EOF
leave:guard --title-key=guard.title --stay-key=guard.stay --forms=<<EOF
form:use --id=profile
form:use --id=address
EOF
on:enter --body="resource:load --name=orders"
on:leave --body="feedback:clear"
)");
  EXPECT_EQ(screen.ID, "main");
  ASSERT_THAT(screen.Texts, ElementsAre(Key("title")));
  const PortableText& title = screen.Texts.at("title");
  EXPECT_EQ(title.Key, "shop.title");
  // The parameters come from the nested heredoc, which is parsed as a text of its own with bind
  // commands.
  ASSERT_THAT(title.Parameters, ElementsAre(Key("count")));
  EXPECT_EQ(title.Parameters.at("count").From, "state.count");
  EXPECT_THAT(screen.Layout, ElementsAre(Pair("flow", "vertical"), Pair("width", "reading")));
  ASSERT_TRUE(screen.Content.has_value());
  // A component and a field land in the same list, side by side in the order written.
  EXPECT_THAT(Ids(*screen.Content), ElementsAre("intro", "email"));
  // The forms option must be missing here, because the block moves to GuardForms as a list of ids.
  EXPECT_THAT(screen.Guard,
              ElementsAre(Pair("stay-key", "guard.stay"), Pair("title-key", "guard.title")));
  EXPECT_THAT(screen.GuardForms, ElementsAre("profile", "address"));
  ASSERT_THAT(screen.Events, ElementsAre(Key("enter"), Key("leave")));
  ASSERT_THAT(Names(screen.Events.at("enter")), ElementsAre("resource:load"));
  EXPECT_EQ(screen.Events.at("enter").front().Arguments.at("name"), "orders");
  EXPECT_THAT(Names(screen.Events.at("leave")), ElementsAre("feedback:clear"));
}

// Goes through the JSON writer to show differences that are easy to lose: a screen without
// content:set writes null, one with an empty content:set writes an empty list, and a heading level
// of 2 is written as a number under "level". The comparison is on text, so member order counts as
// well.
TEST(ParsePortableScreen, WritesWhatItReadAsJson) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // The last expected text is split over several literals, which the language joins into one;
  // there is no line break inside the JSON.
  const std::vector<Case> cases = {
      {"no content", "", R"({"id":"main","texts":{},"content":null})"},
      {"empty content", R"(content:set --body="")", R"({"id":"main","texts":{},"content":[]})"},
      {"a field with its heading level", R"(text:set --role=title --key=t
content:set --body="field:add --id=qty --from=state.qty --heading-level=2"
)",
       R"({"id":"main","texts":{"title":{"key":"t","parameters":{}}},"content":[{"id":"qty",)"
       R"("type":"field","from":"state.qty","properties":{"level":2},"bindings":{},"texts":{},)"
       R"("slots":{},"events":{},"conditions":{},"layout":{}}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing can fail on its own, so success is asserted before the value is read.
    const Expected<json::Value> written = ToJson(Screen(c.body));
    ASSERT_THAT(written, IsOk());
    EXPECT_EQ(DigestText(*written), c.want);
  }
}

// Text roles are replaced one by one, but a layout is replaced as a whole. After the second
// layout:set the earlier flow and spacing are gone and only the width is left.
TEST(ParsePortableScreen, LaterTextsAndLayoutsReplaceEarlierOnes) {
  const PortableScreen screen = Screen(R"(text:set --role=title --key=first
layout:set --flow=vertical --spacing=small
text:set --role=title --key=second
layout:set --width=available
)");
  ASSERT_THAT(screen.Texts, ElementsAre(Key("title")));
  EXPECT_EQ(screen.Texts.at("title").Key, "second");
  EXPECT_THAT(screen.Texts.at("title").Parameters, IsEmpty());
  EXPECT_THAT(screen.Layout, ElementsAre(Pair("width", "available")));
}

// Tells "never declared" from "declared empty": Content is an optional, unset in the first screen
// and holding an empty list in the second.
TEST(ParsePortableScreen, ContentIsMadeOnlyByContentSet) {
  const PortableScreen bare = Screen("text:set --role=title --key=t");
  EXPECT_FALSE(bare.Content.has_value());
  EXPECT_THAT(bare.Layout, IsEmpty());
  EXPECT_THAT(bare.Events, IsEmpty());
  EXPECT_THAT(bare.Guard, IsEmpty());
  EXPECT_THAT(bare.GuardForms, IsEmpty());

  // The optional has a value here although the list has no nodes, which is what makes the JSON
  // writer give a list instead of null.
  const PortableScreen empty = Screen(R"(content:set --body="")");
  ASSERT_TRUE(empty.Content.has_value());
  EXPECT_THAT(*empty.Content, IsEmpty());

  // An empty list is no content yet, so a later content:set still fills the screen.
  const PortableScreen filled = Screen(R"(content:set --body=""
content:set --body="component:add --id=a --type=text"
)");
  ASSERT_TRUE(filled.Content.has_value());
  EXPECT_THAT(Ids(*filled.Content), ElementsAre("a"));
}

// The two ways of naming forms are stored in different places. A single --form stays among the
// guard's options and leaves GuardForms empty; only the block fills GuardForms.
TEST(ParsePortableScreen, GuardTakesOneFormOrAFormsBlock) {
  const PortableScreen single = Screen("leave:guard --form=profile --message-key=m");
  EXPECT_THAT(single.Guard, ElementsAre(Pair("form", "profile"), Pair("message-key", "m")));
  EXPECT_THAT(single.GuardForms, IsEmpty());

  // An empty --form beside the block is no second source of forms.
  const PortableScreen block = Screen(R"(leave:guard --form="" --forms="form:use --id=a")");
  // The empty form option is still recorded in Guard. Only the forms option is taken out of the
  // map.
  EXPECT_THAT(block.Guard, ElementsAre(Pair("form", "")));
  EXPECT_THAT(block.GuardForms, ElementsAre("a"));
}

// Covers the faults of screen commands and shows that errors from nested texts come out without a
// prefix. Several cases depend on an exact boundary: content after a filled content:set is refused
// even when it is empty, a second leave:guard is refused even when neither has options, and a
// forms block with only a comment counts as having no form.
TEST(ParsePortableScreen, RefusesFaultyCommands) {
  // This id has only letters and occurs once, so it can only be refused for its length.
  const std::string id_101(101, 'f');
  // Bodies with heredocs or quotes use raw strings, so the text is read as written; a plain
  // literal serves where an explicit line feed separates two commands or a value is joined in.
  const std::vector<FailureCase> cases = {
      {"unknown command", "title:set --key=a",
       "command title:set is unavailable in this subterminal"},
      {"unknown layout option", "layout:set --flow=vertical --bogus=1",
       "layout:set: unknown argument --bogus=1"},
      {"bad text parameters", R"(text:set --role=title --key=t --parameters="bind --name=Count")",
       R"(invalid argument "Count")"},
      {"bad screen layout", "layout:set --flow=diagonal", "unsupported layout flow=diagonal"},
      {"illustrated with flow",
       "layout:set --variant=illustrated --illustration=/static/hero/a.webp "
       "--illustration-focus=center --flow=vertical",
       "illustrated layout manages flow"},
      {"illustrated gif",
       "layout:set --variant=illustrated --illustration=/static/hero/a.gif "
       "--illustration-focus=center",
       "illustrated layout requires a local raster image under /static/"},
      {"illustration focus",
       "layout:set --variant=illustrated --illustration=/static/a.png --illustration-focus=top",
       R"(invalid illustration focus "top")"},
      {"second content",
       "content:set --body=\"component:add --id=a --type=text\"\n"
       "content:set --body=\"component:add --id=b --type=text\"",
       "duplicate content"},
      {"second content even when empty",
       "content:set --body=\"component:add --id=a --type=text\"\ncontent:set --body=\"\"",
       "duplicate content"},
      {"content error unchanged", R"(content:set --body="component:add --id=a --kind=text")",
       "component:add: unknown argument --kind=text"},
      {"node error unchanged", R"(content:set --body=<<EOF
field:add --id=email --body="prop:set --name=a --value=b"
EOF
)",
       "field presentation comes from its type"},
      {"second guard", "leave:guard --form=a\nleave:guard --form=b", "duplicate leave guard"},
      {"second guard without options", "leave:guard\nleave:guard", "duplicate leave guard"},
      {"form and forms", R"(leave:guard --form=a --forms="form:use --id=b")",
       "guard requires form or forms, not both"},
      {"empty forms", R"(leave:guard --forms="")", "guard requires at least one form"},
      {"comment-only forms", R"(leave:guard --forms="# none")", "guard requires at least one form"},
      {"forms reading error", R"(leave:guard --forms="form:add --id=a")",
       "command form:add is unavailable in this subterminal"},
      {"repeated guard form", R"(leave:guard --forms=<<EOF
form:use --id=profile
form:use --id=address
form:use --id=profile
EOF
)",
       "invalid or duplicate guard form profile"},
      {"bad guard form", R"(leave:guard --forms="form:use --id=-profile")",
       "invalid or duplicate guard form -profile"},
      {"guard form without an id", R"(leave:guard --forms="form:use")",
       "invalid or duplicate guard form "},
      {"long guard form", "leave:guard --forms=\"form:use --id=" + id_101 + "\"",
       "invalid or duplicate guard form " + id_101},
      {"second enter", "on:enter --body=feedback:clear\non:enter --body=feedback:clear",
       "duplicate screen event enter"},
      {"second leave", "on:leave\non:leave", "duplicate screen event leave"},
      {"enter effects unchanged", R"(on:enter --body=<<EOF
navigate --destination=home
feedback:clear
EOF
)",
       "effects after navigation"},
      {"the first failure wins", "layout:set --flow=x\nleave:guard --forms=\"\"",
       "unsupported layout flow=x"},
  };
  // Each case parses from scratch, so no state is carried from one body to the next.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(ParsePortableScreen("main", c.body), ErrorIs(c.error));
  }
}

// Covers the options read from the declaration itself, without a node body. The four nodes differ
// in what they leave out, so the test also shows that absent options give empty texts and no
// property entries.
TEST(ParsePortableContent, ReadsTheFieldsOfEachNode) {
  const PortableNodes nodes =
      Content(R"(component:add --id=card --type=panel --validation-timing=blur
field:add --id=email --from=state.email --mode=edit --variant=compact --heading-level=2
field:add --id=name --heading-level=h2
component:add --id=plain --type=text
)");
  ASSERT_THAT(Ids(nodes), ElementsAre("card", "email", "name", "plain"));
  const PortableNode& card = *nodes[0];
  EXPECT_EQ(card.Type, "panel");
  // The timing option is stored under a property name of its own, validationTiming, and as text.
  EXPECT_THAT(card.Properties, ElementsAre(Pair("validationTiming", json::Value("blur"))));
  EXPECT_EQ(card.From, "");
  const PortableNode& email = *nodes[1];
  EXPECT_EQ(email.Type, "field");
  EXPECT_EQ(email.From, "state.email");
  EXPECT_EQ(email.Mode, "edit");
  EXPECT_EQ(email.Variant, "compact");
  ASSERT_THAT(email.Properties, ElementsAre(Key("level")));
  // Compared with the literal parser's result and then checked to be a number, so a heading level
  // left as the text "2" would fail.
  EXPECT_EQ(email.Properties.at("level"), PortableLiteral("2"));
  EXPECT_TRUE(email.Properties.at("level").is_number());
  // The heading level is a literal, so a word stays a text.
  EXPECT_THAT(nodes[2]->Properties, ElementsAre(Pair("level", json::Value("h2"))));
  const PortableNode& plain = *nodes[3];
  EXPECT_THAT(plain.Properties, IsEmpty());
  EXPECT_THAT(plain.Bindings, IsEmpty());
  EXPECT_THAT(plain.Texts, IsEmpty());
  EXPECT_THAT(plain.Slots, IsEmpty());
  EXPECT_THAT(plain.Events, IsEmpty());
  EXPECT_THAT(plain.Conditions, IsEmpty());
  EXPECT_THAT(plain.Layout, IsEmpty());
  EXPECT_THAT(plain.Guard, IsEmpty());
  // Nothing in this read sets the value type or the presentation of a node, so both must still
  // have their initial state.
  EXPECT_EQ(plain.ValueType, "");
  EXPECT_EQ(plain.Presentation, nullptr);
}

// An empty text, blank lines and a lone comment are all valid bodies without commands; they give
// an empty list and not an error.
TEST(ParsePortableContent, EmptyTextsGiveNoNodes) {
  for (const std::string_view body : {"", "\n\n", "# nothing here\n"}) {
    SCOPED_TRACE(body);
    Expected<PortableNodes> nodes = ParsePortableContent(body, 0);
    ASSERT_THAT(nodes, IsOk());
    EXPECT_THAT(*nodes, IsEmpty());
  }
}

// One component with the body commands a node accepts. It nests three kinds of quoting: the outer
// heredoc ends at EOF, the footer slot uses END so that it does not close the outer one, and short
// bodies are quoted on one line.
TEST(ParsePortableContent, ReadsNodeBodies) {
  const PortableNode node = OneNode(R"(component:add --id=card --type=panel --body=<<EOF
prop:set --name=count --value=3
prop:set --name=label --value=Hello
prop:set --name=count --value=4
text:set --role=title --key=card.title --parameters="value --name=n --value=1"
bind:add --property=items --from=state.items --mode=read
visible:when --from=state.open --equals=true
enabled:when --condition="present --from=state.user"
layout:set --flow=horizontal --align=spread
content:set --body="component:add --id=inner --type=text"
slot:set --name=footer --body=<<END
component:add --id=first --type=text
component:add --id=second --type=text
END
on:activate --body="message --key=card.hi"
on:event --name=row-selected --body="feedback:clear"
EOF
)");
  EXPECT_EQ(node.ID, "card");
  // The count is set twice and the later 4 wins, while label keeps its place as a word. Properties
  // are listed in key order.
  EXPECT_THAT(node.Properties, ElementsAre(Pair("count", PortableLiteral("4")),
                                           Pair("label", json::Value("Hello"))));
  ASSERT_THAT(node.Texts, ElementsAre(Key("title")));
  EXPECT_EQ(node.Texts.at("title").Key, "card.title");
  ASSERT_THAT(node.Texts.at("title").Parameters, ElementsAre(Key("n")));
  EXPECT_EQ(node.Texts.at("title").Parameters.at("n").Value, PortableLiteral("1"));
  ASSERT_THAT(node.Bindings, ElementsAre(Key("items")));
  const PortableBinding& items = node.Bindings.at("items");
  EXPECT_EQ(items.From, "state.items");
  EXPECT_EQ(items.Mode, "read");
  // No fallback option was written, so the flag must stay false.
  EXPECT_FALSE(items.HasFallback);
  EXPECT_EQ(items.Tree, nullptr);
  ASSERT_THAT(node.Conditions, ElementsAre(Key("enabled"), Key("visible")));
  EXPECT_EQ(node.Conditions.at("visible").Kind, "equals");
  EXPECT_EQ(node.Conditions.at("visible").From, "state.open");
  // The text true after --equals becomes a JSON boolean, not the word "true".
  EXPECT_EQ(node.Conditions.at("visible").Value, json::Value(true));
  EXPECT_EQ(node.Conditions.at("enabled").Kind, "present");
  EXPECT_EQ(node.Conditions.at("enabled").From, "state.user");
  EXPECT_THAT(node.Layout, ElementsAre(Pair("align", "spread"), Pair("flow", "horizontal")));
  // content:set and slot:set fill the same map: the former under the fixed key "content", the
  // latter under its --name.
  ASSERT_THAT(node.Slots, ElementsAre(Key("content"), Key("footer")));
  EXPECT_THAT(Ids(node.Slots.at("content")), ElementsAre("inner"));
  EXPECT_THAT(Ids(node.Slots.at("footer")), ElementsAre("first", "second"));
  // on:activate is stored without its prefix, and on:event under its --name, so built-in and
  // custom events share one map.
  ASSERT_THAT(node.Events, ElementsAre(Key("activate"), Key("row-selected")));
  EXPECT_THAT(Names(node.Events.at("activate")), ElementsAre("message"));
  EXPECT_THAT(Names(node.Events.at("row-selected")), ElementsAre("feedback:clear"));
}

// As for screens, the second layout:set drops the flow and spacing of the first instead of adding
// to them.
TEST(ParsePortableContent, LaterLayoutsReplaceEarlierOnes) {
  const PortableNode node = OneNode(R"(component:add --id=a --type=box --body=<<EOF
layout:set --flow=vertical --spacing=large
layout:set --grouping=card
EOF
)");
  EXPECT_THAT(node.Layout, ElementsAre(Pair("grouping", "card")));
}

// Separates "no fallback" from "a fallback that is null": both leave a null value, and only
// HasFallback differs. The table also shows that --fallback=empty overrides a literal, and that
// another word after --fallback neither creates a fallback nor removes one given by
// --fallback-value.
TEST(ParsePortableContent, ReadsBindingFallbacks) {
  struct Case {
    std::string name;
    std::string options;
    bool has_fallback;
    json::Value fallback;
  };
  // The options are spliced into a body that is already in double quotes, which is why the empty
  // value is written with escaped quotes.
  const std::vector<Case> cases = {
      {"none", "", false, json::Value()},
      {"a literal", "--fallback-value=3", true, PortableLiteral("3")},
      {"null", "--fallback-value=null", true, json::Value()},
      {"an empty value", R"(--fallback-value=\"\")", true, json::Value("")},
      {"empty", "--fallback=empty", true, json::Value(json::Array())},
      {"empty wins over a value", "--fallback-value=3 --fallback=empty", true,
       json::Value(json::Array())},
      {"another word is no fallback", "--fallback=none", false, json::Value()},
      {"another word keeps the value", "--fallback-value=x --fallback=zero", true,
       json::Value("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the options in a complete bind:add, so the cases differ only in what follows --from.
    const PortableNode node = OneNode(
        "component:add --id=a --type=list --body=\"bind:add --property=items --from=state.items " +
        c.options + "\"");
    ASSERT_THAT(node.Bindings, ElementsAre(Key("items")));
    const PortableBinding& binding = node.Bindings.at("items");
    EXPECT_EQ(binding.From, "state.items");
    EXPECT_EQ(binding.HasFallback, c.has_fallback);
    EXPECT_EQ(binding.Fallback, c.fallback);
    // The binding has a source, so its fixed value stays null whatever the fallback is.
    EXPECT_EQ(binding.Value, json::Value());
  }
}

// Shows what an event with --call becomes: one invoke command whose follow-up work sits in its
// success block. The submit event leaves the request name to be made up, while the activate event
// gives its own, which must be kept as written.
TEST(ParsePortableContent, CallShortcutMakesTheEventsInvoke) {
  const PortableNode node = OneNode(R"(component:add --id=save-btn --type=button --body=<<EOF
on:submit --call=orders.save --refresh="a  b" --apply-result=x
on:activate --call=orders.save --request=saving --concurrency=queue
EOF
)");
  ASSERT_THAT(node.Events, ElementsAre(Key("activate"), Key("submit")));
  const std::vector<PortableCommand>& submit = node.Events.at("submit");
  ASSERT_THAT(Names(submit), ElementsAre("invoke"));
  EXPECT_EQ(submit.front().Arguments.at("operation"), "orders.save");
  EXPECT_EQ(submit.front().Arguments.at("method"), "orders.save");
  // The request is named after the node that carries the event.
  EXPECT_EQ(submit.front().Arguments.at("request"), "call736176652d62746e");
  ASSERT_THAT(submit.front().Blocks, ElementsAre(Key("success")));
  // The success block stores the result first and then loads the two resources of "a  b"; the
  // double space between them does not count as a third, empty name.
  EXPECT_THAT(Names(submit.front().Blocks.at("success")),
              ElementsAre("state:set", "resource:load", "resource:load"));
  const std::vector<PortableCommand>& activate = node.Events.at("activate");
  ASSERT_THAT(Names(activate), ElementsAre("invoke"));
  EXPECT_EQ(activate.front().Arguments.at("request"), "saving");
  EXPECT_EQ(activate.front().Arguments.at("concurrency"), "queue");
}

// These options act only through --call, so on a plain event they are refused rather than ignored.
// The list repeats the order of the parser's own array; the two must agree for the combined cases
// to name the right option.
TEST(ParsePortableContent, RefusesCallOptionsWithoutCall) {
  // Each option alone names itself; written together, the first of this order is named.
  const std::vector<std::string> options = {"request", "concurrency",  "arguments",
                                            "refresh", "apply-result", "accept",
                                            "close",   "navigate",     "navigation-arguments",
                                            "errors",  "error-prefix"};
  std::string every;
  // Joined from last to first, so that "request" is written last. It must still be the one
  // reported, which shows that the fixed order decides and not the written order.
  for (auto it = options.rbegin(); it != options.rend(); ++it) every += " --" + *it + "=v";
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    // A valid --body stands beside the option, so the refusal can only come from the option
    // itself.
    EXPECT_THAT(ParsePortableContent("component:add --id=b --type=button --body=\"on:submit --" +
                                         option + "=v --body=feedback:clear\"",
                                     0),
                ErrorIs(option + " requires --call"));
  }
  EXPECT_THAT(
      ParsePortableContent("component:add --id=b --type=button --body=\"on:blur" + every + "\"", 0),
      ErrorIs("request requires --call"));
  // Here errors is written first, but navigate comes earlier in the fixed order and is therefore
  // the one named.
  EXPECT_THAT(
      ParsePortableContent(
          "component:add --id=b --type=button --body=\"on:change --errors=f --navigate=h\"", 0),
      ErrorIs("navigate requires --call"));
  // An option written empty does not count, nor does an empty --call.
  const PortableNode node = OneNode(
      R"(component:add --id=b --type=button --body="on:submit --call=\"\" --request=\"\" --body=feedback:clear")");
  ASSERT_THAT(node.Events, ElementsAre(Key("submit")));
  // The empty --call did not switch to the invoke form: the event holds the commands of its own
  // body.
  EXPECT_THAT(Names(node.Events.at("submit")), ElementsAre("feedback:clear"));
}

// Covers which failures carry a node id and which do not. A body that cannot be read gets the id
// of the node it belongs to, and only that one: for a fault inside "inner" the message does not
// mention "outer". A command that reads but is refused, such as a duplicate slot, comes out bare.
TEST(ParsePortableContent, RefusesFaultyNodes) {
  // For slots, two empty bodies already collide, in contrast to a screen's empty content. In the
  // last case the second node has an unreadable body, but nodes are finished one at a time, so the
  // first node's fault is reported.
  const std::vector<FailureCase> cases = {
      {"unknown content command", "text:set --role=a --key=b",
       "command text:set is unavailable in this subterminal"},
      {"unknown node option", "field:add --id=a --type=text",
       "field:add: unknown argument --type=text"},
      {"node body command prefixed with the node id",
       R"(component:add --id=card --type=panel --body="title:set --key=a")",
       "card: command title:set is unavailable in this subterminal"},
      {"node body option prefixed with the node id",
       R"(component:add --id=card --type=panel --body="prop:set --name=a --val=b")",
       "card: prop:set: unknown argument --val=b"},
      {"node body repeated option prefixed with the node id",
       R"(component:add --id=card --type=panel --body="prop:set --name=a --name=b")",
       "card: duplicate --name"},
      {"node body of a node without an id", R"(component:add --type=panel --body="nope")",
       ": command nope is unavailable in this subterminal"},
      {"nested body prefixed with the inner id only",
       R"(component:add --id=outer --type=box --body=<<EOF
slot:set --name=main --body="component:add --id=inner --type=box --body=\"nope\""
EOF
)",
       "inner: command nope is unavailable in this subterminal"},
      {"property on a field",
       R"(field:add --id=a --from=state.a --body="prop:set --name=x --value=1")",
       "field presentation comes from its type"},
      {"property on a component of type field",
       R"(component:add --id=a --type=field --body="prop:set --name=x --value=1")",
       "field presentation comes from its type"},
      {"second text role", R"(component:add --id=a --type=text --body=<<EOF
text:set --role=label --key=a
text:set --role=label --key=b
EOF
)",
       "duplicate text role"},
      {"text parameters error unchanged", R"(component:add --id=a --type=text --body=<<EOF
text:set --role=l --key=k --parameters=<<P
value --name=x
value --name=x
P
EOF
)",
       "duplicate argument x"},
      {"binding the value of a field",
       R"(field:add --id=a --from=state.a --body="bind:add --property=value --from=state.b")",
       "field value is bound by from"},
      {"binding the value of a component of type field",
       R"(component:add --id=a --type=field --body="bind:add --property=value --from=state.b")",
       "field value is bound by from"},
      {"second binding", R"(component:add --id=a --type=list --body=<<EOF
bind:add --property=items --from=state.a
bind:add --property=items --from=state.b
EOF
)",
       "duplicate binding"},
      {"second visible", R"(component:add --id=a --type=text --body=<<EOF
visible:when --from=state.a
visible:when --from=state.b
EOF
)",
       "duplicate condition visible:when; combine operands with all or any"},
      {"second enabled", R"(component:add --id=a --type=text --body=<<EOF
enabled:when --from=state.a
enabled:when --condition="present --from=state.b"
EOF
)",
       "duplicate condition enabled:when; combine operands with all or any"},
      {"condition error unchanged", R"(component:add --id=a --type=text --body=<<EOF
visible:when --condition=<<C
present --from=a
present --from=b
C
EOF
)",
       "one condition required"},
      {"bad node layout", R"(component:add --id=a --type=box --body="layout:set --width=wide")",
       "unsupported layout width=wide"},
      {"spread without horizontal flow",
       R"(component:add --id=a --type=box --body="layout:set --align=spread --flow=adaptive")",
       "layout align=spread requires horizontal flow"},
      {"content beside a slot named content", R"(component:add --id=a --type=box --body=<<EOF
content:set --body="component:add --id=b --type=text"
slot:set --name=content --body="component:add --id=c --type=text"
EOF
)",
       "duplicate slot"},
      {"slot named content beside content", R"(component:add --id=a --type=box --body=<<EOF
slot:set --name=content --body=""
content:set --body=""
EOF
)",
       "duplicate slot"},
      {"second slot", R"(component:add --id=a --type=box --body=<<EOF
slot:set --name=footer --body=""
slot:set --name=footer --body=""
EOF
)",
       "duplicate slot"},
      {"slot content error unchanged",
       R"(component:add --id=a --type=box --body="slot:set --name=s --body=\"field:add --id=b --type=x\"")",
       "field:add: unknown argument --type=x"},
      {"bad event name", R"(component:add --id=a --type=box --body="on:event --name=-x")",
       "invalid event name"},
      {"missing event name", R"(component:add --id=a --type=box --body="on:event")",
       "invalid event name"},
      {"second event", R"(component:add --id=a --type=box --body=<<EOF
on:submit --body=feedback:clear
on:submit --body=feedback:clear
EOF
)",
       "duplicate event"},
      {"custom event named like a built-in one", R"(component:add --id=a --type=box --body=<<EOF
on:submit --body=feedback:clear
on:event --name=submit --body=feedback:clear
EOF
)",
       "duplicate event"},
      {"request without call", R"(component:add --id=a --type=box --body="on:submit --request=r")",
       "request requires --call"},
      {"call with a body",
       R"(component:add --id=a --type=box --body="on:submit --call=orders.save --body=feedback:clear")",
       "--call cannot be combined with --body"},
      {"call error unchanged",
       R"(component:add --id=a --type=box --body="on:submit --call=orders.save --refresh=\"a b a\"")",
       "duplicate refresh resource a"},
      {"event effects unchanged", R"(component:add --id=a --type=box --body=<<EOF
on:submit --body=<<END
view:invalidate
feedback:clear
END
EOF
)",
       "effects after view invalidation"},
      {"the first node's failure wins",
       "component:add --id=a --type=field --body=\"prop:set --name=x\"\n"
       "field:add --id=b --body=\"nope\"",
       "field presentation comes from its type"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads at depth 0, so none of these cases can run into the depth limit first.
    EXPECT_THAT(ParsePortableContent(c.body, 0), ErrorIs(c.error));
  }
}

// Tests the limit from both sides: by passing a depth directly, and by nesting real text so that
// the count kept through the recursion is checked as well.
TEST(ParsePortableContent, NestsUpToFortyLevels) {
  EXPECT_THAT(ParsePortableContent("component:add --id=a --type=text", kMaxPortableContentDepth),
              IsOk());
  // Even a body without nodes is refused one level past the limit, because the depth is tested
  // before the text.
  EXPECT_THAT(ParsePortableContent("", kMaxPortableContentDepth + 1),
              ErrorIs("component depth exceeds 40"));
  // The box itself sits at the last allowed level, and its slot would be level 41; an empty slot
  // body does not get around that.
  EXPECT_THAT(ParsePortableContent(
                  R"(component:add --id=a --type=box --body="slot:set --name=s --body=\"\"")",
                  kMaxPortableContentDepth),
              ErrorIs("component depth exceeds 40"));

  // A text nesting boxes from depth 0 to 40 reads; one more level does not.
  Expected<PortableNodes> forty = ParsePortableContent(NestedBoxes(40), 0);
  ASSERT_THAT(forty, IsOk());
  // ASSERT stops the test here, since the next step dereferences the only node.
  ASSERT_EQ(forty->size(), 1u);
  // A plain pointer is enough for the walk, because `forty` owns the whole chain until the test
  // ends.
  const PortableNode* node = forty->front().get();
  int deepest = 0;
  // Follows the content slots down to the box that has none, counting one step per level.
  while (node->Slots.contains("content")) {
    ASSERT_EQ(node->Slots.at("content").size(), 1u);
    node = node->Slots.at("content").front().get();
    ++deepest;
  }
  // From n0 to n40 there are 40 steps through 41 boxes. The id check that follows shows that the
  // walk ended at the innermost box.
  EXPECT_EQ(deepest, 40);
  EXPECT_EQ(node->ID, "n40");
  EXPECT_THAT(ParsePortableContent(NestedBoxes(41), 0), ErrorIs("component depth exceeds 40"));
  // A screen's content is read at depth 0.
  const std::string screen = Command("content:set", std::array{Option{"body", NestedBoxes(41)}});
  // The same nest fails through the screen parser too, and with the same bare message, so neither
  // content:set nor the screen adds a level or a prefix.
  EXPECT_THAT(ParsePortableScreen("main", screen), ErrorIs("component depth exceeds 40"));
}

}  // namespace
}  // namespace vorn::viewdocument
