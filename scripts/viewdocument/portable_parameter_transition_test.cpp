// The navigation command of link and parameter-transition actions, and what a parameter
// transition may do besides navigating, over hand-built documents.

#include "scripts/viewdocument/portable_parameter_transition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_resolve_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using testing::Commands;
using testing::ExpectOutcome;
using ::vorn::testing::IsOk;

// A view of context "shop" (published at /shop) with resources over reads of each transport.
PortableDocument TransitionDocument() {
  PortableDocument document;
  document.Format = std::string(kPortableFormat);
  document.Context = "shop";
  document.Catalogue = NewPortableCatalogue();
  PortableCatalogue& catalogue = document.Catalogue.Edit();
  // The context tests turn on these two entries. "shop" has a path, so a view there counts as
  // published, while "hidden" is declared without one. A third context, "nowhere", is left out of
  // the catalogue altogether, and both it and "hidden" must be refused for a parameter transition.
  catalogue.Destinations["shop"] = {.Path = "/shop"};
  catalogue.Destinations["hidden"] = {};
  // This read has no transport at all, which a transition may load just like the json and
  // subscription reads below.
  catalogue.Operations["list"] = {.Kind = "read", .Result = "short_text"};
  catalogue.Operations["feed"] = {
      .Transport = protocol::MethodTransport{.Kind = "subscription"}, .Kind = "read"};
  catalogue.Operations["plain"] = {.Transport = protocol::MethodTransport{.Kind = "json"},
                                   .Kind = "read"};
  // A read by kind, yet its download transport makes it unacceptable to a transition. It shows
  // that checking the kind alone is not enough.
  catalogue.Operations["file"] = {.Transport = protocol::MethodTransport{.Kind = "download"},
                                  .Kind = "read"};
  catalogue.Operations["save"] = {.Kind = "write"};
  // Resource names match their operations, except "gone", which points at an operation the
  // catalogue lacks. Loading it therefore fails at the operation, whereas loading the name
  // "undeclared" fails because no such resource exists here.
  document.Resources = std::vector<PortableResource>{{.Name = "list", .Operation = "list"},
                                                     {.Name = "feed", .Operation = "feed"},
                                                     {.Name = "plain", .Operation = "plain"},
                                                     {.Name = "file", .Operation = "file"},
                                                     {.Name = "save", .Operation = "save"},
                                                     {.Name = "gone", .Operation = "missing"}};
  return document;
}

// A core.action `go` of `intent` whose activate list is `activate`.
PortableNode Action(std::string_view intent, std::string_view activate) {
  // The id "go" is what the expected messages name, as in "link action go requires ...".
  PortableNode node{.ID = "go", .Type = "core.action"};
  node.Properties.insert_or_assign("intent", json::Value(intent));
  // The text holds one command per line, so a row can build a longer list by joining commands with
  // a newline.
  node.Events["activate"] = Commands(activate);
  return node;
}

// Drops the command pointer and keeps success or the error, because ExpectOutcome compares a
// Status with an expected message, where the empty text stands for success.
Status Outcome(const Expected<const PortableCommand*>& effect) {
  if (!effect) return std::unexpected(effect.error());
  return Ok();
}

// Carries no blocks, so it is acceptable as the opening command of a transition and also as the
// sole command of a link.
constexpr std::string_view kReplace = "navigation:replace-parameters --history=replace";

// Runs the lookup over links, transitions and one foreign intent. Success rows leave the error
// empty and are checked by pointer identity, failure rows by the full message.
TEST(PortableActionNavigationEffect, FindsTheNavigationOfLinksAndTransitions) {
  const std::string link_error = "link action go requires one destination or parameter navigation";
  const std::string transition_error =
      "parameter transition go requires a first typed parameter navigation to its published "
      "current view";
  struct Row {
    std::string name;
    std::string intent;
    std::string activate;
    std::string error;
    // Rows that stop after the error keep "shop". The two rows about the view's context override
    // it.
    std::string context = "shop";
  };
  // The link rows probe the one-command rule: a valid navigate behind a message still fails, and
  // going back with a fallback destination does not count as having a destination. An intent such
  // as "primary" gets the link message even though its command would suit a link. In the last row
  // the navigation itself is fine, so the error comes from the effect check on the command after
  // it.
  const std::vector<Row> rows = {
      {"a link to a destination", "link", "navigate --destination=shop", ""},
      {"a link replacing parameters", "link", std::string(kReplace), ""},
      {"a link to a screen", "link", "navigate --screen=main", link_error},
      {"a link going back", "link", "navigate --back=true --fallback-destination=shop",
       link_error},
      {"a link with a second command", "link", "message --key=a\nnavigate --destination=shop",
       link_error},
      {"a link without commands", "link", "", link_error},
      {"another intent", "primary", "navigate --destination=shop", link_error},
      {"a transition", "parameter-transition", std::string(kReplace), ""},
      {"a transition with effects", "parameter-transition",
       std::string(kReplace) + "\nmessage --key=a\nstate:set --name=a --value=1", ""},
      {"a transition navigating first", "parameter-transition", "navigate --destination=shop",
       transition_error},
      {"a transition without commands", "parameter-transition", "", transition_error},
      {"a transition in an unpublished view", "parameter-transition", std::string(kReplace),
       transition_error, "hidden"},
      {"a transition in a view of no known context", "parameter-transition",
       std::string(kReplace), transition_error, "nowhere"},
      {"a transition that invokes", "parameter-transition",
       std::string(kReplace) + "\ninvoke --operation=save",
       "parameter transition go forbids effect invoke"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The context is changed per row, so each row starts from its own document.
    PortableDocument document = TransitionDocument();
    document.Context = row.context;
    PortableNode node = Action(row.intent, row.activate);
    // Action stores an "activate" entry even for empty text. Clearing the events turns these rows
    // into nodes with no such event, which must behave like an empty list.
    if (row.activate.empty()) node.Events.clear();
    const Expected<const PortableCommand*> effect = PortableActionNavigationEffect(document, node);
    if (!row.error.empty()) {
      // Moves on to the next row here, since a failed result holds no command to compare below.
      ExpectOutcome(Outcome(effect), row.error);
      continue;
    }
    // Stops the test on an unexpected error, because the next check dereferences the result.
    ASSERT_THAT(effect, IsOk());
    // The command is the node's own, the first of its list.
    EXPECT_EQ(*effect, &node.Events["activate"].front());
  }
}

// A boolean intent matches neither "link" nor "parameter-transition", so the action ends in the
// link error although its one command is a valid link navigation.
TEST(PortableActionNavigationEffect, IntentMustBeText) {
  const PortableDocument document = TransitionDocument();
  PortableNode node = Action("link", "navigate --destination=shop");
  node.Properties.insert_or_assign("intent", json::Value(true));
  ExpectOutcome(Outcome(PortableActionNavigationEffect(document, node)),
                "link action go requires one destination or parameter navigation");
}

TEST(PortableActionNavigationEffect, TransitionNavigationHoldsNoBlocks) {
  const PortableDocument document = TransitionDocument();
  PortableNode node = Action("parameter-transition", kReplace);
  // The block holds just a message, which a transition may otherwise perform. The failure thus
  // comes from the navigation having a block, not from what is in it, and it is reported as a bad
  // first command rather than a forbidden effect.
  node.Events["activate"].front().Blocks["success"] = Commands("message --key=a");
  ExpectOutcome(Outcome(PortableActionNavigationEffect(document, node)),
                "parameter transition go requires a first typed parameter navigation to its "
                "published current view");
}

// Calls the effect check directly, without the leading navigation that
// PortableActionNavigationEffect takes off first. That is why navigation:replace-parameters is
// itself forbidden in these rows: it is acceptable as the opening command but not among the
// effects that follow.
TEST(CheckPortableTransitionEffects, AllowsOnlyLocalEffects) {
  const std::string forbids = "parameter transition go forbids effect ";
  const std::string local = "parameter transition go has an unknown or cyclic local action";
  const std::string read = "parameter transition go requires an ordinary read resource";
  struct Row {
    std::string commands;
    std::string error;
  };
  // The expected error belongs to the first offending command in walk order. With message,
  // form:errors and invoke in one list, form:errors is reported and invoke is not reached. The row
  // using "quiet" twice passes because the first expansion has closed before the second begins;
  // being in use concerns open expansions, not earlier ones.
  const std::vector<Row> rows = {
      {"if --condition=\"present --from=state.a\" --then=message\nfeedback:clear\n"
       "dialog:open --id=d\ndialog:close --id=d\nform:accept --form=f\n"
       "request:cancel --operation=save\nrequest:resume --operation=save\n"
       "request:suspend --operation=save\nresource:cancel --name=list\n"
       "state:list:move --name=l\nstate:list:merge --name=l\nstate:list:append --name=l\n"
       "state:list:remove --name=l\nstate:list:prepend --name=l\nstate:list:replace --name=l",
       ""},
      {"resource:load --name=list\nresource:load --name=feed\nresource:load --name=plain", ""},
      {"resource:load --name=file", read},
      {"resource:load --name=save", read},
      {"resource:load --name=gone", read},
      {"resource:load --name=undeclared", read},
      {"invoke --operation=save", forbids + "invoke"},
      {"navigate --destination=shop", forbids + "navigate"},
      {"navigation:replace-parameters", forbids + "navigation:replace-parameters"},
      {"view:invalidate", forbids + "view:invalidate"},
      {"form:errors --form=f", forbids + "form:errors"},
      {"form:prepare --form=f --success=message --error=message", forbids + "form:prepare"},
      {"dialog:dismiss --id=d", forbids + "dialog:dismiss"},
      {"resource:replace --name=list", forbids + "resource:replace"},
      {"case --code=x", forbids + "case"},
      {"otherwise", forbids + "otherwise"},
      // Nested blocks follow their command, in byte order of their names.
      {"if --condition=\"present --from=state.a\" --then=message --else=view:invalidate",
       forbids + "view:invalidate"},
      {"if --condition=\"present --from=state.a\" --then=\"if --condition='present "
       "--from=state.a' --then=invoke\"",
       forbids + "invoke"},
      {"message --key=a\nform:errors --form=f\ninvoke --operation=save", forbids + "form:errors"},
      // Named actions.
      {"action:use --name=quiet\naction:use --name=quiet", ""},
      {"action:use --name=nothing", local},
      {"action:use --name=loud", forbids + "invoke"},
      {"action:use --name=ping", local},
      {"action:use --name=self", local},
      {"action:use --name=outer", forbids + "view:invalidate"},
  };
  PortableDocument document = TransitionDocument();
  // These bodies cover the ways a named action can end. "quiet" passes through "quieter", "loud"
  // fails on its second command, "ping" and "pong" form a cycle of two, and "self" is a cycle of
  // one. "nothing" is left undeclared and shares its message with the cycles.
  document.Actions["quiet"] = Commands("message --key=a\naction:use --name=quieter");
  document.Actions["quieter"] = Commands("feedback:clear");
  document.Actions["loud"] = Commands("message --key=a\ninvoke --operation=save");
  document.Actions["ping"] = Commands("action:use --name=pong");
  document.Actions["pong"] = Commands("action:use --name=ping");
  document.Actions["self"] = Commands("action:use --name=self");
  // Walked in order, "quiet" passes first, then the condition's "then" block reaches
  // view:invalidate. A forbidden command must be found in a block inside an action body, even
  // after another action has passed.
  document.Actions["outer"] =
      Commands("action:use --name=quiet\nif --condition=\"present --from=state.a\" "
               "--then=view:invalidate");
  const PortableNode node{.ID = "go"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    // Starts empty for each row, so the check after the call shows that failing rows, too, leave
    // no expanded name behind.
    PortableActionsInUse in_use;
    ExpectOutcome(CheckPortableTransitionEffects(document, Commands(row.commands), node, in_use),
                  row.error);
    EXPECT_TRUE(in_use.empty());
  }
}

TEST(CheckPortableTransitionEffects, ActionsInUseAreKeptAndRestored) {
  PortableDocument document = TransitionDocument();
  document.Actions["a"] = Commands("action:use --name=b");
  document.Actions["b"] = Commands("action:use --name=c");
  document.Actions["c"] = Commands("message --key=x\ninvoke --operation=save");
  // The body is harmless, so the failure below can come only from the name already being in the
  // caller's set.
  document.Actions["open"] = Commands("message --key=x");
  const PortableNode node{.ID = "go"};

  // An action the caller is expanding counts as in use.
  PortableActionsInUse in_use = {"open"};
  ExpectOutcome(
      CheckPortableTransitionEffects(document, Commands("action:use --name=open"), node, in_use),
      "parameter transition go has an unknown or cyclic local action");
  // The caller's own entry has to survive: the check may take out the names it added itself, but
  // not those it was given.
  EXPECT_EQ(in_use, PortableActionsInUse({"open"}));

  // A failure three expansions down leaves the set as it was.
  ExpectOutcome(
      CheckPortableTransitionEffects(document, Commands("action:use --name=a"), node, in_use),
      "parameter transition go forbids effect invoke");
  // The walk opened "a", "b" and "c" before invoke failed. None of the three may remain, while
  // "open" must.
  EXPECT_EQ(in_use, PortableActionsInUse({"open"}));
}

TEST(CheckPortableTransitionEffects, ActionThatPassedIsWalkedOnce) {
  // 30 actions, each using the next twice: 2^30 walks unless a passed action is remembered.
  constexpr int kActions = 30;
  PortableDocument document = TransitionDocument();
  // For i = 0 the body of a0 uses a1 twice, and for i = 29 the body of a29 uses a30, which is
  // added after the loop. Without remembering, a30 would be reached 2^30 = 1,073,741,824 times;
  // with it, 31 bodies are walked once.
  for (int i = 0; i < kActions; ++i) {
    const std::string next = "action:use --name=a" + std::to_string(i + 1);
    document.Actions["a" + std::to_string(i)] = Commands(next + "\n" + next);
  }
  document.Actions["a" + std::to_string(kActions)] = Commands("message --key=x");
  const PortableNode node{.ID = "go"};
  PortableActionsInUse in_use;
  // A steady clock does not jump when the system time is adjusted, so the elapsed time can be
  // trusted as a bound.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(
      CheckPortableTransitionEffects(document, Commands("action:use --name=a0"), node, in_use),
      IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // A cycle through actions that passed before is still found.
  document.Actions["loop"] = Commands("action:use --name=a0\naction:use --name=loop2");
  // The walk passes a0, which also settles a5, then opens "loop" and "loop2". There a5 is skipped
  // as passed, but "loop" is still open, so using it again must fail. Remembering an action before
  // its walk has finished would hide this cycle.
  document.Actions["loop2"] = Commands("action:use --name=a5\naction:use --name=loop");
  ExpectOutcome(CheckPortableTransitionEffects(
                    document, Commands("action:use --name=a0\naction:use --name=loop"), node,
                    in_use),
                "parameter transition go has an unknown or cyclic local action");
  EXPECT_TRUE(in_use.empty());
}

TEST(CheckPortableTransitionEffects, LongChainOfActions) {
  // Each action uses the next: 20,000 expansions open at once, walked without recursion.
  constexpr int kActions = 20000;
  PortableDocument document = TransitionDocument();
  // Built by hand: reading 20,000 texts would cost more than the check.
  const std::vector<PortableCommand> message = Commands("message --key=x");
  // Each body is a message followed by a use of the next action, so a0 leads to a1 and a19999 to
  // a20000. The use comes last, which means every body is still open while the rest of the chain
  // is walked.
  for (int i = 0; i < kActions; ++i) {
    std::vector<PortableCommand>& action = document.Actions["a" + std::to_string(i)];
    action = message;
    action.push_back(
        {.Name = "action:use", .Arguments = {{"name", "a" + std::to_string(i + 1)}}});
  }
  // The only forbidden command sits at the far end, so the expected error proves that the whole
  // chain was followed. The set must then be emptied of all the names opened on the way.
  document.Actions["a" + std::to_string(kActions)] = Commands("invoke --operation=save");
  const PortableNode node{.ID = "go"};
  PortableActionsInUse in_use;
  ExpectOutcome(
      CheckPortableTransitionEffects(document, Commands("action:use --name=a0"), node, in_use),
      "parameter transition go forbids effect invoke");
  EXPECT_TRUE(in_use.empty());
  // Replacing just the end makes the same chain pass, covering the normal closing of the
  // expansions as well as the exit on failure.
  document.Actions["a" + std::to_string(kActions)] = Commands("message --key=x");
  EXPECT_THAT(
      CheckPortableTransitionEffects(document, Commands("action:use --name=a0"), node, in_use),
      IsOk());
}

}  // namespace
}  // namespace vorn::viewdocument
