// Action command resolution and the node command walk, over hand-built documents whose working
// tables are filled as resolution fills them before it resolves commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/portable_node_test.h"
#include "scripts/viewdocument/portable_resolve_test.h"
#include "scripts/viewdocument/portable_view.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using testing::Commands;
using testing::ExpectOutcome;
using testing::TestNode;
using ::vorn::testing::IsOk;

// A shop view: states of a scalar, an object and lists, reads and writes of each request
// policy, two destinations, messages, screens main and other and a few nodes.
PortableDocument CommandsDocument() {
  PortableDocument document;
  document.Format = std::string(kPortableFormat);
  document.Context = "home";
  document.Catalogue = NewPortableCatalogue();
  PortableCatalogue& catalogue = document.Catalogue.Edit();
  typecontract::Registry& types = catalogue.Types;
  // The two fields serve the list key rules. The required id can be a key, the optional nick is
  // refused as one, and a name such as age is no field at all. Making nick required would turn the
  // refusal expected in StateLists into a success.
  types.Put({.ID = "person",
             .Kind = "object",
             .Fields = {{.Name = "id", .Type = "short_text", .Required = true},
                        {.Name = "nick", .Type = "short_text"}}});
  types.Put({.ID = "persons", .Kind = "list", .ElementType = "person"});
  // The elements are plain text with no field to act as a key, so remove and merge on this list
  // pass without one. The same effects on persons, whose elements are objects, fail with "state
  // list effect requires a key".
  types.Put({.ID = "tags", .Kind = "list", .ElementType = "short_text"});
  // The operations differ in the fields the request rules depend on, so changing one moves several
  // expected results. For example, draft is a memory-only write that can be cancelled, queue is a
  // durable idempotent write that can be suspended, and save is durable without idempotency, so it
  // can be neither cancelled nor suspended.
  catalogue.Operations["list"] = {.Kind = "read", .Result = "persons"};
  catalogue.Operations["save"] = {
      .Attempts = "durable",
      .Kind = "write",
      .Input = std::vector<Field>{{.Name = "id", .Type = "short_text", .Required = true},
                                  {.Name = "note", .Type = "short_text"}},
      .Result = "person"};
  catalogue.Operations["draft"] = {.Attempts = "memory", .Kind = "write"};
  catalogue.Operations["queue"] = {.Attempts = "durable", .Kind = "write", .Idempotency = true};
  catalogue.Operations["ping"] = {.Kind = "notify"};
  catalogue.Destinations["home"] = {.Path = "/home"};
  // A destination without a path still counts as known: navigating to shop resolves, and only a
  // name absent from the catalogue, such as nowhere, is refused.
  catalogue.Destinations["shop"] = {};
  catalogue.Messages["hello"] = {};
  catalogue.Messages["bye"] = {};
  // The name people is both a state and, below, a resource, so state:list effects and
  // resource:load can use the same word yet look it up in different places. The state who is an
  // object, which lets a path such as who.nick go one step into a type.
  document.States = std::vector<PortableState>{{.Name = "name", .Type = "short_text"},
                                               {.Name = "who", .Type = "person"},
                                               {.Name = "people", .Type = "persons"},
                                               {.Name = "tags", .Type = "tags"}};
  document.Resources = std::vector<PortableResource>{{.Name = "people", .Operation = "list"}};
  return document;
}

// The tables resolution has filled when it comes to the commands.
void FillTables(PortableResolutionPass& pass) {
  // This assignment replaces the whole set of tables, so it has to come before the IDs are added;
  // the other way round they would be lost.
  pass.Tables = testing::ResolutionOf(pass.Document);
  // CommandsDocument declares no screens or nodes, so these hand-written IDs are what make
  // --screen=main, --id=dlg and --form=editor known. A test that needs another screen or node name
  // must add it here.
  pass.Tables.ScreenIDs = {"main", "other"};
  pass.Tables.NodeIDs = {"dlg", "editor", "field"};
}

// An empty error means that the commands must resolve; otherwise it is the message expected from
// the failure.
struct Row {
  std::string commands;
  std::string error;
};

// A new pass for each row keeps actions recorded as resolved by one row from being skipped in the
// next, so rows can be reordered or added freely. The document is shared, so whatever a test adds
// to it must be there before the call.
void ExpectRows(PortableDocument& document, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    PortableResolutionPass pass(document);
    FillTables(pass);
    PortableActionsInUse in_use;
    ExpectOutcome(ResolvePortableCommands(pass, Commands(row.commands), in_use), row.error);
    // This holds for failing rows too. When ping uses pong and pong uses ping again, both names
    // have been entered by the time the cycle is found, and both must be gone when the error comes
    // back.
    EXPECT_TRUE(in_use.empty());
  }
}

// A screen, a destination and --back=true each count as a target, and the count must be exactly
// one. --back=false counts as nothing, so alone it gives the same error as a bare navigate. A
// fallback destination is no target, but going back needs one, and an empty value is the same as
// none.
TEST(ResolvePortableCommands, Navigation) {
  const std::string one = "navigation requires exactly one target";
  PortableDocument document = CommandsDocument();
  // Rows with two mistakes fix the order of the checks. An unknown history is reported before an
  // unknown screen, and the destination is looked up before the fallback, so nowhere is named
  // rather than gone. An empty history passes as if it were not given.
  ExpectRows(document, {
                           {"navigate --screen=main", ""},
                           {"navigate --destination=shop --history=push", ""},
                           {"navigate --destination=shop --history=replace", ""},
                           {"navigate --destination=shop --history=", ""},
                           {"navigate --back=true --fallback-destination=home", ""},
                           {"navigate --screen=main --destination=shop", one},
                           {"navigate", one},
                           {"navigate --back=false", one},
                           {"navigate --back=true --destination=shop", one},
                           {"navigate --back=true --screen=main --fallback-destination=home",
                            one},
                           {"navigate --back=true",
                            "back navigation requires a fallback destination"},
                           {"navigate --back=true --fallback-destination=",
                            "back navigation requires a fallback destination"},
                           {"navigate --back=true --fallback-destination=nowhere",
                            "unknown destination nowhere"},
                           {"navigate --screen=main --history=sideways",
                            "unknown navigation history sideways"},
                           {"navigate --screen=gone --history=sideways",
                            "unknown navigation history sideways"},
                           {"navigate --screen=gone", "unknown screen"},
                           {"navigate --destination=nowhere", "unknown destination nowhere"},
                           // A fallback beside a screen is still looked up.
                           {"navigate --screen=main --fallback-destination=nowhere",
                            "unknown destination nowhere"},
                           {"navigate --destination=nowhere --fallback-destination=gone",
                            "unknown destination nowhere"},
                       });
}

// The kind of operation decides which options fit. The read takes concurrency latest and refuses
// single, the write draft does the reverse, and the notify operation refuses latest. A form lock
// needs both a write and one of the two policies, so form with list fails just as always with
// draft does.
TEST(ResolvePortableCommands, Invoke) {
  PortableDocument document = CommandsDocument();
  // The unknown block has two rules of its own: the operation must be an ephemeral write, and
  // every command in the block must be a permitted one. The block with hello followed by
  // feedback:clear shows that a good first command does not excuse a later one, and the error
  // names the offender.
  ExpectRows(
      document,
      {
          {"invoke --operation=list", ""},
          {"invoke --operation=nothing", "unknown operation nothing"},
          {"invoke --operation=", "unknown operation "},
          {"invoke --operation=list --concurrency=latest", ""},
          {"invoke --operation=list --concurrency=single", "unsupported invoke concurrency single"},
          {"invoke --operation=draft --concurrency=single", ""},
          {"invoke --operation=draft --concurrency=latest", "unsupported invoke concurrency latest"},
          {"invoke --operation=ping --concurrency=latest", "unsupported invoke concurrency latest"},
          {"invoke --operation=draft --form-lock=form", ""},
          {"invoke --operation=draft --form-lock=submit", ""},
          {"invoke --operation=draft --form-lock=always",
           "form-lock requires a write and form or submit policy"},
          {"invoke --operation=list --form-lock=form",
           "form-lock requires a write and form or submit policy"},
          {"invoke --operation=draft --unknown=<<E\nmessage --key=hello\nresource:load "
           "--name=people\nE",
           ""},
          {"invoke --operation=queue --unknown=\"navigate --screen=main\"",
           "explicit unknown effects require an ephemeral write"},
          {"invoke --operation=draft --unknown=\"navigate --screen=main\"",
           "unknown outcome may show a message or refresh a resource: navigate"},
          {"invoke --operation=draft --unknown=<<E\nmessage --key=hello\nfeedback:clear\nE",
           "unknown outcome may show a message or refresh a resource: feedback:clear"},
          // The outcome rule comes before the block is resolved.
          {"invoke --operation=queue --unknown=\"message --key=nope\"",
           "explicit unknown effects require an ephemeral write"},
          {"invoke --operation=save --arguments=\"value --name=id --value=1\"", ""},
          {"invoke --operation=save --arguments=<<E\nbind --name=id --from=state.name\nvalue "
           "--name=note --value=x\nE",
           ""},
          {"invoke --operation=save", "missing operation argument id"},
          {"invoke --operation=save --arguments=\"value --name=note --value=x\"",
           "missing operation argument id"},
      });
}

// The command is parsed once with a valid id, then its arguments text is swapped under it. In the
// first row the parsed inputs still hold id while the text gives only note, so "missing operation
// argument id" can come only from reading the text again.
TEST(ResolvePortableCommands, InvokeArgumentsAreReadAgain) {
  PortableDocument document = CommandsDocument();
  PortableResolutionPass pass(document);
  FillTables(pass);
  // The arguments text, not the inputs read from it, decides; its reader's errors pass through.
  std::vector<PortableCommand> commands =
      Commands("invoke --operation=save --arguments=\"value --name=id --value=1\"");
  // Here the commands field of a row holds the text of the arguments option, not a list of
  // commands to resolve.
  const std::vector<Row> rows = {
      {"value --name=note --value=1", "missing operation argument id"},
      {"value --name=Id --value=1", "invalid argument \"Id\""},
      {"value --name=id --value=1\nvalue --name=id --value=2", "duplicate argument id"},
      {"bind --name=id --from=state.name", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.commands);
    // The key already exists from the parse, so a plain insert would leave the old text in place
    // and every row would test the same valid id.
    commands.front().Arguments.insert_or_assign("arguments", row.commands);
    PortableActionsInUse in_use;
    ExpectOutcome(ResolvePortableCommands(pass, commands, in_use), row.error);
  }
}

TEST(ResolvePortableCommands, NamesTheViewDeclares) {
  PortableDocument document = CommandsDocument();
  // Rows that pass mark the limits of the checks: the path in an if condition, the name given to
  // resource:replace and the history of navigation:replace-parameters are not looked up. An empty
  // discard is refused, unlike an empty navigate history. form:prepare reports its unknown form
  // before its blocks, whose bare message commands would fail as well.
  ExpectRows(document, {
                           {"message --key=hello", ""},
                           {"message --key=nope", "missing message nope"},
                           {"message", "missing message "},
                           {"state:set --name=name --value=x", ""},
                           {"state:set --name=who.nick --value=x", ""},
                           {"state:set --name=nope --value=x", "unresolved path state.nope"},
                           {"state:set --name=who.age --value=x", "unknown path person.age"},
                           {"dialog:open --id=dlg\ndialog:close --id=dlg\ndialog:dismiss --id=dlg",
                            ""},
                           // The kind of node is not looked at here.
                           {"dialog:open --id=field", ""},
                           {"dialog:open --id=nope", "unknown dialog"},
                           {"dialog:close --id=nope", "unknown dialog"},
                           {"dialog:dismiss --id=", "unknown dialog"},
                           {"form:accept --form=editor\nform:errors --form=editor", ""},
                           {"form:accept --form=nope", "unknown form"},
                           {"form:errors --form=nope", "unknown form"},
                           {"form:prepare --form=nope --success=message --error=message",
                            "unknown form"},
                           {"resource:load --name=people\nresource:load --feedback=preserve", ""},
                           {"resource:load --feedback=drop", "invalid resource feedback policy"},
                           {"resource:cancel\nresource:cancel --discard=true\nresource:cancel "
                            "--discard=false",
                            ""},
                           {"resource:cancel --discard=", "invalid resource discard policy"},
                           {"resource:cancel --discard=yes", "invalid resource discard policy"},
                           {"if --condition=\"present --from=state.nope\" --then=feedback:clear\n"
                            "view:invalidate",
                            ""},
                           {"case --code=x\notherwise\nfeedback:clear\nresource:replace "
                            "--name=nope\nnavigation:replace-parameters --history=sideways",
                            ""},
                       });
}

// Cancelling needs a write with memory attempts and no idempotency; suspending and resuming need a
// write with durable attempts and idempotency. An operation that does not exist gets the same
// policy message as an unsuitable one, not the "unknown operation" that invoke reports.
TEST(ResolvePortableCommands, RequestPolicies) {
  const std::string cancel = "request cancellation requires a memory-only write operation";
  const std::string suspend = "request suspension requires a durable write operation";
  PortableDocument document = CommandsDocument();
  // This fills the one combination the shared document lacks, memory attempts with idempotency. It
  // fails both rules, which shows that neither looks at the attempts alone.
  document.Catalogue.Edit().Operations["eager"] = {.Attempts = "memory", .Kind = "write",
                                            .Idempotency = true};
  ExpectRows(document, {
                           {"request:cancel --operation=draft", ""},
                           {"request:cancel --operation=queue", cancel},
                           {"request:cancel --operation=save", cancel},
                           {"request:cancel --operation=eager", cancel},
                           {"request:cancel --operation=list", cancel},
                           {"request:cancel --operation=nothing", cancel},
                           {"request:resume --operation=queue\nrequest:suspend --operation=queue",
                            ""},
                           {"request:suspend --operation=draft", suspend},
                           {"request:suspend --operation=save", suspend},
                           {"request:resume --operation=eager", suspend},
                           {"request:resume --operation=list", suspend},
                           {"request:resume --operation=nothing", suspend},
                       });
}

// A key is optional for append and prepend but is checked when given. Remove, replace and merge
// demand one when the elements are objects. A key fails in three separate ways: Id is malformed,
// age is not a field of person, and nick is a field but not a required one.
TEST(ResolvePortableCommands, StateLists) {
  PortableDocument document = CommandsDocument();
  // The merge rows with placement=middle pin the order: first that the state is a list, then the
  // key, then the placement. With who the list error wins, with people and no key the key error
  // wins, and only with a valid key is the placement reported.
  ExpectRows(document,
             {
                 {"state:list:move --name=people\nstate:list:move --name=tags", ""},
                 {"state:list:move --name=name", "state list effect requires a list"},
                 {"state:list:move --name=nope", "unresolved path state.nope"},
                 {"state:list:append --name=people --value=x\nstate:list:prepend --name=people "
                  "--key=id --value=x",
                  ""},
                 {"state:list:append --name=people --key=Id --value=x", "invalid state list key"},
                 {"state:list:prepend --name=people --key=nick --value=x",
                  "state list key must be required and non-nullable"},
                 {"state:list:remove --name=people --key=id --value=x\nstate:list:replace "
                  "--name=people --key=id --value=x\nstate:list:remove --name=tags --value=x",
                  ""},
                 {"state:list:remove --name=people --value=x", "state list effect requires a key"},
                 {"state:list:replace --name=people --value=x", "state list effect requires a key"},
                 {"state:list:replace --name=people --key=age --value=x",
                  "unknown state list key age"},
                 {"state:list:merge --name=people --key=id --value=x\nstate:list:merge "
                  "--name=people --key=id --value=x --placement=start\nstate:list:merge "
                  "--name=tags --value=x --placement=end",
                  ""},
                 {"state:list:merge --name=people --value=x --placement=middle",
                  "state list effect requires a key"},
                 {"state:list:merge --name=people --key=id --value=x --placement=middle",
                  "invalid list merge placement"},
                 {"state:list:merge --name=who --value=x --placement=middle",
                  "state list effect requires a list"},
             });
}

TEST(ResolvePortableCommands, NestedBlocks) {
  PortableDocument document = CommandsDocument();
  // The action uses itself from inside a then block, not directly in its list. The cycle is found
  // only if the set of actions in use is handed down into blocks; a block that began with an empty
  // set would enter loop again without end.
  document.Actions["loop"] =
      Commands("if --condition=\"present --from=state.name\" --then=\"action:use --name=loop\"");
  // Most rows put a different missing message in each block, so the key in the error tells which
  // block was resolved first. Sorted by name, else would come before then and error before
  // success, and the expected keys would be e instead of t and s.
  ExpectRows(
      document,
      {
          {"if --condition=\"present --from=state.name\" --then=\"message --key=nope\"",
           "missing message nope"},
          // then before else, success before error before unknown: not byte order.
          {"if --condition=\"present --from=state.name\" --then=\"message --key=t\" "
           "--else=\"message --key=e\"",
           "missing message t"},
          {"invoke --operation=draft --success=\"message --key=s\" --error=\"message --key=e\" "
           "--unknown=\"message --key=u\"",
           "missing message s"},
          {"invoke --operation=draft --error=\"message --key=e\" --unknown=\"message --key=u\"",
           "missing message e"},
          {"form:prepare --form=editor --success=\"message --key=hello\" --error=\"message "
           "--key=e\"",
           "missing message e"},
          {"case --code=x --body=\"message --key=b\"", "missing message b"},
          {"otherwise --body=\"case --code=y --body='navigate --screen=gone'\"", "unknown screen"},
          // A block is resolved before the commands after its command.
          {"if --condition=\"present --from=state.name\" --then=\"message --key=inner\"\n"
           "message --key=outer",
           "missing message inner"},
          // Blocks share the actions in use.
          {"action:use --name=loop", "action cycle"},
      });
}

TEST(ResolvePortableCommands, BlocksAreReadAgainFromTheirTexts) {
  PortableDocument document = CommandsDocument();
  PortableResolutionPass pass(document);
  FillTables(pass);
  // The parsed block says one thing, the text another: the text is what is resolved.
  std::vector<PortableCommand> commands = Commands(
      "if --condition=\"present --from=state.name\" --then=\"message --key=hello\"");
  // Only the text changes; the parsed block still holds hello, which is a known message. Resolving
  // the parsed form would therefore succeed, and the error naming written proves that the text was
  // used.
  commands.front().Arguments.insert_or_assign("then", "message --key=written");
  PortableActionsInUse in_use;
  ExpectOutcome(ResolvePortableCommands(pass, commands, in_use), "missing message written");

  // A text that does not read fails with the reader's message, after the blocks before it.
  commands.front().Arguments.insert_or_assign("then", "message --key=hello");
  // The then text is valid again, so resolution gets past it and reaches this one, a state:set
  // without a value, which the reader itself rejects.
  commands.front().Arguments.insert_or_assign("else", "state:set --name=name");
  ExpectOutcome(ResolvePortableCommands(pass, commands, in_use),
                "state:set requires exactly one of value, from or data");
  // Both texts are now bad, and the error is about then. So each text is read when its turn comes;
  // reading all of them up front would have reported the malformed else instead.
  commands.front().Arguments.insert_or_assign("then", "message --key=first");
  ExpectOutcome(ResolvePortableCommands(pass, commands, in_use), "missing message first");
  // The parsed blocks are not walked: only the texts are.
  commands.front().Arguments.erase("then");
  // With both texts gone the command has nothing to resolve but a block that exists only in parsed
  // form.
  commands.front().Arguments.erase("else");
  commands.front().Blocks["then"] = Commands("message --key=unseen");
  EXPECT_THAT(ResolvePortableCommands(pass, commands, in_use), IsOk());
}

// Using greet twice in a row is no cycle, because an action counts as in use only while its own
// list is being resolved. An error inside an action, as in broken, comes out unchanged, and a use
// without a name is treated like an unknown one.
TEST(ResolvePortableCommands, NamedActions) {
  PortableDocument document = CommandsDocument();
  document.Actions["greet"] = Commands("message --key=hello");
  document.Actions["ping"] = Commands("message --key=hello\naction:use --name=pong");
  document.Actions["pong"] = Commands("action:use --name=ping");
  document.Actions["self"] = Commands("action:use --name=self");
  document.Actions["broken"] = Commands("action:use --name=greet\nmessage --key=nope");
  ExpectRows(document, {
                           {"action:use --name=greet\naction:use --name=greet", ""},
                           {"action:use --name=ping", "action cycle"},
                           {"action:use --name=self", "action cycle"},
                           {"action:use --name=nothing", "unknown action"},
                           {"action:use", "unknown action"},
                           {"action:use --name=broken", "missing message nope"},
                       });
}

TEST(ResolvePortableCommands, ActionsInUseAreRestored) {
  PortableDocument document = CommandsDocument();
  document.Actions["a"] = Commands("action:use --name=b");
  document.Actions["b"] = Commands("message --key=hello\naction:use --name=c");
  document.Actions["c"] = Commands("message --key=nope");
  document.Actions["outer"] = Commands("message --key=hello");
  PortableResolutionPass pass(document);
  FillTables(pass);
  // The action outer would pass by itself, since it only shows a known message. The cycle reported
  // next comes purely from the name the caller has already placed in the set.
  PortableActionsInUse in_use = {"outer"};
  ExpectOutcome(ResolvePortableCommands(pass, Commands("action:use --name=outer"), in_use),
                "action cycle");
  // A refused use must not remove the name it collided with. That entry belongs to the caller, and
  // dropping it would let a later use of outer through.
  EXPECT_EQ(in_use, PortableActionsInUse({"outer"}));
  ExpectOutcome(ResolvePortableCommands(pass, Commands("action:use --name=a"), in_use),
                "missing message nope");
  // The failure happens three levels down, in c, so a, b and c all have to be taken out again
  // while the caller's entry stays.
  EXPECT_EQ(in_use, PortableActionsInUse({"outer"}));
  // None of the three passed.
  EXPECT_TRUE(pass.ResolvedActions.empty());
}

// An action that resolved without error is recorded in the pass, and later uses of it return at
// once. That makes the cost grow with the number of actions and not with the number of paths
// through them.
TEST(ResolvePortableCommands, ActionThatPassedIsResolvedOnce) {
  // 30 actions, each using the next twice: 2^30 resolutions unless a passed action is skipped.
  constexpr int kActions = 30;
  PortableDocument document = CommandsDocument();
  for (int i = 0; i < kActions; ++i) {
    const std::string next = "action:use --name=a" + std::to_string(i + 1);
    document.Actions["a" + std::to_string(i)] = Commands(next + "\n" + next);
  }
  document.Actions["a" + std::to_string(kActions)] = Commands("message --key=hello");
  // The loop runs from loop to loop2 and back, with an already resolved action ahead of each step.
  // Skipping a3 and a0 must move on to the next command and not end the list, or the cycle would
  // be missed.
  document.Actions["loop"] = Commands("action:use --name=a3\naction:use --name=loop2");
  document.Actions["loop2"] = Commands("action:use --name=a0\naction:use --name=loop");
  PortableResolutionPass pass(document);
  FillTables(pass);
  PortableActionsInUse in_use;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(ResolvePortableCommands(pass, Commands("action:use --name=a0"), in_use), IsOk());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The count is 31: a0 to a29 from the loop above and a30, which ends the chain.
  EXPECT_EQ(pass.ResolvedActions.size(), kActions + 1);

  // Later lists of the pass skip them too, and a cycle through them is still found.
  ExpectOutcome(ResolvePortableCommands(pass, Commands("action:use --name=loop"), in_use),
                "action cycle");
  EXPECT_TRUE(in_use.empty());
  // Being part of a cycle is a failure, so the action must not be recorded; otherwise a second use
  // in the same pass would be skipped and seem fine.
  EXPECT_FALSE(pass.ResolvedActions.contains("loop"));
}

// 20,000 actions, each using the next, with `last` at the end of the chain.
void AddActionChain(PortableDocument& document, std::string_view last) {
  // LongChainOfActions writes to a20000 by its literal name, so this number cannot change alone.
  // The chain has 20,001 actions, a0 to a20000, the last of them holding the caller's commands.
  constexpr int kActions = 20000;
  // Built by hand: reading 20,000 texts would cost more than the resolution.
  const std::vector<PortableCommand> message = Commands("message --key=hello");
  // Each action shows a known message and then uses the next, so its use is not the first command.
  // A resolver that called itself once per action would have 20,000 calls open at the end of the
  // chain.
  for (int i = 0; i < kActions; ++i) {
    std::vector<PortableCommand>& action = document.Actions["a" + std::to_string(i)];
    action = message;
    action.push_back({.Name = "action:use", .Arguments = {{"name", "a" + std::to_string(i + 1)}}});
  }
  document.Actions["a" + std::to_string(kActions)] = Commands(last);
}

TEST(ResolvePortableCommands, LongChainOfActions) {
  PortableDocument document = CommandsDocument();
  AddActionChain(document, "message --key=nope");
  // The set is shared by both passes below, and the first must leave it empty. Leftover names
  // would make the second pass report a cycle at once, the very message it expects, so the check
  // after the first pass is what keeps the second honest.
  PortableActionsInUse in_use;
  {
    PortableResolutionPass pass(document);
    FillTables(pass);
    ExpectOutcome(ResolvePortableCommands(pass, Commands("action:use --name=a0"), in_use),
                  "missing message nope");
    EXPECT_TRUE(in_use.empty());
  }
  // Turning the last action back to a0 closes the whole chain into one loop, which shows up only
  // after all 20,001 names have been entered. The new pass starts without results from the
  // previous contents.
  document.Actions["a20000"] = Commands("action:use --name=a0");
  {
    PortableResolutionPass pass(document);
    FillTables(pass);
    ExpectOutcome(ResolvePortableCommands(pass, Commands("action:use --name=a0"), in_use),
                  "action cycle");
    EXPECT_TRUE(in_use.empty());
  }
}

// `node` with its `event` list set to `commands`.
TestNode WithEvent(TestNode node, const std::string& event, std::string_view commands) {
  // The assignment replaces any list the event already had. Calls can be nested to give a node
  // several events, as the row on event order does with submit and change.
  node.get()->Events[event] = Commands(commands);
  return node;
}

// The walk takes a node before its children. For a node, the rule on its navigation effect comes
// first, then its events by name, then its slots by name. The error returned is the first one met
// on that path, so most ordering rows contain two failures.
TEST(ResolvePortableNodeCommands, WalksNodesAndTheirEvents) {
  const std::string link = "link action go requires one destination or parameter navigation";
  // The node is always called go, the name that the link and transition errors quote.
  const auto action = [](std::string_view intent, std::string_view activate) {
    return WithEvent(TestNode("go", "core.action").Prop("intent", json::Value(intent)),
                     "activate", activate);
  };
  struct NodeRow {
    std::string name;
    TestNode node;
    std::string error;
  };
  // The intent restricts the activate list only on core.action: the core.text node with intent
  // link may show a message. A link with a destination of the right shape but an unknown name
  // passes the link rule and fails later, when its commands are resolved, hence the different
  // error.
  const std::vector<NodeRow> rows = {
      {"a link", action("link", "navigate --destination=shop"), ""},
      {"a link to a screen", action("link", "navigate --screen=main"), link},
      {"a link to an unknown destination", action("link", "navigate --destination=nowhere"),
       "unknown destination nowhere"},
      {"a transition", action("parameter-transition", "navigation:replace-parameters"), ""},
      {"a transition that invokes",
       action("parameter-transition",
              "navigation:replace-parameters\ninvoke --operation=draft"),
       "parameter transition go forbids effect invoke"},
      {"another intent is not a navigation", action("primary", "navigate --screen=main"), ""},
      {"a link that is no action",
       WithEvent(TestNode("go", "core.text").Prop("intent", json::Value("link")), "activate",
                 "message --key=hello"),
       ""},
      {"an event of a child",
       TestNode("top", "core.stack")
           .Slot("aside", {WithEvent(TestNode("x", "core.text"), "change", "message")})
           .Holds({WithEvent(TestNode("y", "core.text"), "change", "message --key=nope")}),
       "missing message "},
      {"slots in byte order",
       TestNode("top", "core.stack")
           .Slot("b", {WithEvent(TestNode("x", "core.text"), "change", "message --key=b")})
           .Slot("a", {WithEvent(TestNode("y", "core.text"), "change", "message --key=a")}),
       "missing message a"},
      {"events in byte order",
       WithEvent(WithEvent(TestNode("x", "core.text"), "submit", "message --key=s"), "change",
                 "message --key=c"),
       "missing message c"},
      {"the node before its children",
       WithEvent(TestNode("top", "core.stack"), "change", "message --key=top")
           .Holds({action("link", "navigate --screen=main")}),
       "missing message top"},
      {"events after the navigation effect",
       WithEvent(action("link", "navigate --screen=main"), "change", "message --key=c"), link},
  };
  for (const NodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    PortableDocument document = CommandsDocument();
    PortableResolutionPass pass(document);
    FillTables(pass);
    ExpectOutcome(ResolvePortableNodeCommands(pass, *row.node.get()), row.error);
  }
}

// Unlike ResolvePortableCommands, the node walk takes no set of actions in use from the caller. If
// the name greet stayed in use after the change list, its use under submit would be reported as a
// cycle.
TEST(ResolvePortableNodeCommands, EachEventListStartsAfresh) {
  PortableDocument document = CommandsDocument();
  document.Actions["greet"] = Commands("message --key=hello");
  PortableResolutionPass pass(document);
  FillTables(pass);
  const TestNode node =
      WithEvent(WithEvent(TestNode("x", "core.text"), "change", "action:use --name=greet"),
                "submit", "action:use --name=greet");
  EXPECT_THAT(ResolvePortableNodeCommands(pass, *node.get()), IsOk());
  // What does carry over between event lists is the record of resolved actions, which belongs to
  // the pass.
  EXPECT_TRUE(pass.ResolvedActions.contains("greet"));
}

TEST(ResolvePortableNodeCommands, DeepTreesAndChains) {
  PortableDocument document = CommandsDocument();
  AddActionChain(document, "message --key=nope");
  // 20,000 nested nodes, the last using the chain of 20,000 actions.
  const TestNode leaf = WithEvent(TestNode("leaf", "core.text"), "change", "action:use --name=a0");
  PortableNodes content = {testing::Chain(20000, "core.stack", leaf).get()};
  document.Screens.push_back({.ID = "main", .Content = content});
  testing::NodeRelease release(document);
  PortableResolutionPass pass(document);
  FillTables(pass);
  ExpectOutcome(ResolvePortableNodeCommands(pass, *content.front()), "missing message nope");
  // Locals are destroyed in reverse order, so release goes before content. Emptying the list here
  // drops this test's own hold on the tree first, leaving the list in the document's screen in
  // place when release is destroyed.
  content.clear();
}

}  // namespace
}  // namespace vorn::viewdocument
