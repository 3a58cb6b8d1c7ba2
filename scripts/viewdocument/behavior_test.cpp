/*
 * Exercises the reading of a legacy view's actions and the check of its whole behaviour, largely
 * through tables of inputs with the result or error text expected of each. The earlier tests call
 * one function on literal blocks, types or paths; the later ones chain ParseData, ParseLayout,
 * ParseActions and ValidateBehavior in that order, since the layout needs the states read from the
 * data and the check needs everything before it. ReadLegacyFixture runs that chain on a view kept
 * on disk, CheckBehavior on a base view held here, to whose blocks a table row appends its own
 * lines. Error texts are part of what is tested, so rewording a message means changing the rows
 * that quote it.
 */
#include "scripts/viewdocument/behavior.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/context.h"
#include "platform/fs/confined_file_system.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/layout.h"
#include "scripts/viewdocument/project.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// An action that is accepted without a catalogue, so it carries its own --result. The single
// quotes belong to the block's syntax and the double quotes inside them to the JSON, which makes
// both samples JSON strings; for --error-json that is required. Tests reuse it both as a repeated
// declaration and as the one action kept before a failure.
constexpr std::string_view kSave =
    "action:add --name=save --result=short_text --success-json='\"ok\"' --error-json='\"no\"'";

// The block declares nothing, yet the "old" action put in beforehand must vanish: a successful
// read replaces Actions as a whole instead of merging into it.
TEST(ParseActions, EmptyBlockGivesNoActionsAndNoEvents) {
  Behavior behavior;
  behavior.Actions["old"] = Action{};
  ASSERT_THAT(ParseActions(behavior, "", nullptr), IsOk());
  EXPECT_THAT(behavior.Actions, IsEmpty());
  EXPECT_THAT(behavior.Events, IsEmpty());
}

// The first on:invoke stands before the action it names, and the third declaration uses an action
// already read. Both orders pass, because names are not resolved at this stage; ValidateBehavior
// does that later on the complete document.
TEST(ParseActions, ReadsActionsAndEventsInOrder) {
  // A value of several lines runs from <<VORN_VIEW to a line that starts with the same word, and
  // further options of the same declaration may follow that closing word, as --on-success does
  // after --map here. The adjacent literals are joined without a separator, so the trailing blanks
  // and \n are what keep options and declarations apart.
  const std::string text =
      "on:invoke --node=b --event=click --action=save --refresh=true --map=<<VORN_VIEW\n"
      "map:add --to=title --from=state.title\n"
      "VORN_VIEW --on-success=<<VORN_VIEW\n"
      "set --state=title --value-json='\"\"'\n"
      "navigate --target=home\n"
      "VORN_VIEW --on-error='message --from=error'\n"
      "action:add --name=save --operation=save-item --result=short_text "
      "--input='add --name=title --type=short_text --required=true' "
      "--success-json='{\"a\":1}' --error-json='\"\"'\n"
      "on:invoke --node=p --event=change --action=save --payload=page_event\n";
  Behavior behavior;
  ASSERT_THAT(ParseActions(behavior, text, nullptr), IsOk());
  // This has to stop the test on failure, since at("save") on the next line throws when the action
  // was not stored. The size checks before Input[0], Events[0] and the effect indexes are fatal
  // for the same reason.
  ASSERT_EQ(behavior.Actions.size(), 1u);
  const Action& save = behavior.Actions.at("save");
  EXPECT_EQ(save.Operation, "save-item");
  EXPECT_EQ(save.Result, "short_text");
  ASSERT_EQ(save.Input.size(), 1u);
  EXPECT_TRUE(save.Input[0].Required);
  // The sample {"a":1} is an object although the result type is short_text. Reading keeps it as
  // parsed JSON and does not compare the two; a sample that does not fit its type is refused only
  // by ValidateBehavior.
  EXPECT_TRUE(save.Success.is_object());
  EXPECT_EQ(save.Error, "");
  ASSERT_EQ(behavior.Events.size(), 2u);
  const Event& click = behavior.Events[0];
  EXPECT_EQ(click.Node, "b");
  EXPECT_EQ(click.EventName, "click");
  EXPECT_EQ(click.Action, "save");
  EXPECT_TRUE(click.Refresh);
  EXPECT_THAT(click.Map, ElementsAre(Pair("title", "state.title")));
  ASSERT_EQ(click.OnSuccess.size(), 2u);
  EXPECT_EQ(click.OnSuccess[0].Kind, "set");
  EXPECT_EQ(click.OnSuccess[0].Target, "title");
  EXPECT_EQ(click.OnSuccess[0].Value, json::Value(""));
  EXPECT_EQ(click.OnSuccess[1].Kind, "navigate");
  EXPECT_EQ(click.OnSuccess[1].Target, "home");
  ASSERT_EQ(click.OnError.size(), 1u);
  EXPECT_EQ(click.OnError[0].From, "error");
  // An effect written with --from keeps its path in From and leaves Value null, while one written
  // with --value-json fills Value instead.
  EXPECT_TRUE(click.OnError[0].Value.is_null());
  EXPECT_EQ(behavior.Events[1].Payload, "page_event");
  // This on:invoke has no --refresh option, which reads as false rather than as an invalid flag.
  EXPECT_FALSE(behavior.Events[1].Refresh);
}

TEST(ParseActions, RefusesBadDeclarations) {
  struct Case {
    std::string text;
    std::string want;
  };
  // A std::string copy is needed for the first row, because operator+ below joins strings and
  // kSave is a string_view.
  const std::string save(kSave);
  // One message covers several faults of an action, so these rows vary one thing at a time: the
  // repeat, the names "Save" and "constructor", the absent --result and the operation "-x". An
  // --error-json that is not JSON at all, such as text, gets the same message as JSON of another
  // kind, whereas an absent --success-json surfaces as a JSON error. The nested blocks have
  // command sets of their own: "add" is good inside --input but unavailable inside --map, and
  // --state belongs to set, not to message.
  const Case cases[] = {
      {save + "\n" + save, "invalid or repeated action \"save\""},
      {"action:add --name=Save --result=x --success-json=1 --error-json='\"\"'",
       "invalid or repeated action \"Save\""},
      {"action:add --name=constructor --result=x --success-json=1 --error-json='\"\"'",
       "invalid or repeated action \"constructor\""},
      {"action:add --name=save --operation=load --success-json=1 --error-json='\"\"'",
       "invalid or repeated action \"save\""},
      {"action:add --name=save --operation=-x --result=x --success-json=1 --error-json='\"\"'",
       "invalid or repeated action \"save\""},
      {"action:add --name=save --result=x --error-json='\"\"'",
       "invalid JSON value: unexpected end of JSON input"},
      {"action:add --name=save --result=x --success-json=1",
       "action save requires a text error sample"},
      {"action:add --name=save --result=x --success-json=1 --error-json='{}'",
       "action save requires a text error sample"},
      {"action:add --name=save --result=x --success-json=1 --error-json=3",
       "action save requires a text error sample"},
      {"action:add --name=save --result=x --success-json=1 --error-json=null",
       "action save requires a text error sample"},
      {"action:add --name=save --result=x --success-json=1 --error-json=text",
       "action save requires a text error sample"},
      {"action:add --name=save --result=x --input='add --name=a' --success-json=1 "
       "--error-json='\"\"'",
       "invalid or repeated field \"a\""},
      {"on:invoke --node=b --event=click --action=save --refresh=yes", "invalid refresh flag"},
      {"on:invoke --node=b --event=click --action=save --map='map:add --to=a'",
       "invalid or repeated mapping \"a\""},
      {"on:invoke --node=b --event=click --action=save --map='map:add --from=a'",
       "invalid or repeated mapping \"\""},
      {"on:invoke --node=b --event=click --action=save --map=<<VORN_VIEW\n"
       "map:add --to=a --from=b\nmap:add --to=a --from=c\nVORN_VIEW",
       "invalid or repeated mapping \"a\""},
      {"on:invoke --node=b --event=click --action=save --map='add --to=a'",
       "command add is unavailable in this subterminal"},
      {"on:invoke --node=b --event=click --action=save --on-error='set --state=a'",
       "set requires one value"},
      {"on:invoke --node=b --event=click --action=save --on-success='message --state=a'",
       "message: unknown argument --state=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each row needs a fresh object, because on:invoke appends to Events and a failed call may
    // leave behind what it had read.
    Behavior behavior;
    EXPECT_THAT(ParseActions(behavior, c.text, nullptr), ErrorIs(c.want));
  }
}

TEST(ParseActions, LooksOperationsUpOnlyInACatalogue) {
  RuntimeCatalogue catalogue;
  // The operation has one input and the result "orders", so the counts and result names in the
  // table show whether a value came from here or from the declaration.
  catalogue.Operations["load-orders"] = RuntimeOperation{
      .Kind = "read", .Input = {{.Name = "page", .Type = "stock_quantity"}}, .Result = "orders"};
  // Both samples are valid, which leaves the operation, the result and the name as the things a
  // row can fail on.
  const std::string tail = " --success-json=1 --error-json='\"\"'";
  struct Case {
    std::string text;
    bool with_catalogue;
    std::string want;  // empty: accepted
    std::string result;
    std::size_t inputs;
  };
  // Without --result the action takes "orders" from the catalogue. An --input option that is
  // present but empty still counts as given, so it yields 0 inputs instead of the catalogue's 1.
  // With no catalogue the operation is not looked up, and the action must bring its own result. In
  // the row with three events the error names n2, the first that invokes "load": n1 invokes
  // another action and n3 comes later. The last row shows the unknown operation reported ahead of
  // the bad name "Bad".
  const Case cases[] = {
      {"action:add --name=load --operation=load-orders" + tail, true, "", "orders", 1},
      {"action:add --name=load --operation=load-orders --input=" + tail, true, "", "orders", 0},
      {"action:add --name=load --operation=load-orders --result=page_view" + tail, true, "",
       "page_view", 1},
      {"action:add --name=load --operation=load-orders" + tail, false,
       "invalid or repeated action \"load\"", "", 0},
      {"action:add --name=load --operation=load-orders --result=x" + tail, false, "", "x", 0},
      {"action:add --name=load --operation=gone --result=x" + tail, true,
       "action load: unknown operation \"gone\"", "", 0},
      {"on:invoke --node=n1 --event=click --action=other\n"
       "on:invoke --node=n2 --event=click --action=load\n"
       "on:invoke --node=n3 --event=click --action=load\n"
       "action:add --name=load --operation=gone --result=x" + tail,
       true, "node n2: action load: unknown operation \"gone\"", "", 0},
      {"action:add --name=Bad --operation=gone --result=x" + tail, true,
       "action Bad: unknown operation \"gone\"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Behavior behavior;
    const auto status = ParseActions(behavior, c.text, c.with_catalogue ? &catalogue : nullptr);
    if (!c.want.empty()) {
      EXPECT_THAT(status, ErrorIs(c.want));
      // A refused row ends here, since at("load") below would throw for an action that was not
      // stored.
      continue;
    }
    ASSERT_THAT(status, IsOk());
    const Action& load = behavior.Actions.at("load");
    EXPECT_EQ(load.Result, c.result);
    EXPECT_EQ(load.Input.size(), c.inputs);
  }
}

// The command view:add does not belong to this block, so the declarations cannot be read at all
// and the failure comes before Actions is replaced. The "old" action therefore survives, unlike in
// the case of an empty block.
TEST(ParseActions, AReadingErrorLeavesTheBehaviourAsItWas) {
  Behavior behavior;
  behavior.Actions["old"] = Action{};
  EXPECT_THAT(ParseActions(behavior, "view:add", nullptr),
              ErrorIs("command view:add is unavailable in this subterminal"));
  EXPECT_EQ(behavior.Actions.size(), 1u);
}

// The third declaration fails because --refresh=no is not an accepted flag, and the action and the
// first event stay, giving one of each. A caller must not assume that a failed call left its
// Behavior untouched.
TEST(ParseActions, KeepsWhatWasReadBeforeAFailure) {
  Behavior behavior;
  const std::string text = std::string(kSave) +
                           "\non:invoke --node=b --event=click --action=save\n"
                           "on:invoke --node=b --event=click --action=save --refresh=no";
  EXPECT_THAT(ParseActions(behavior, text, nullptr), ErrorIs("invalid refresh flag"));
  EXPECT_EQ(behavior.Actions.size(), 1u);
  EXPECT_EQ(behavior.Events.size(), 1u);
}

// The five lines must come back in the order written. A bare navigate is accepted here with no
// target; whether a target names a real screen or modal is decided later, in ValidateBehavior.
TEST(Effects, ReadsEachKind) {
  auto effects = Effects(
      "set --state=a --from=state.b\nmessage --value-json='\"hi\"'\nnavigate\n"
      "open --target=m\nclose --target=m");
  // This must be fatal, because the lines below dereference the result, which holds no list after
  // an error.
  ASSERT_THAT(effects, IsOk());
  ASSERT_EQ(effects->size(), 5u);
  struct Want {
    std::string kind, target, from;
  };
  const Want want[] = {
      {"set", "a", "state.b"}, {"message", "", ""}, {"navigate", "", ""},
      {"open", "m", ""},       {"close", "m", ""},
  };
  for (std::size_t i = 0; i < effects->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*effects)[i].Kind, want[i].kind);
    EXPECT_EQ((*effects)[i].Target, want[i].target);
    EXPECT_EQ((*effects)[i].From, want[i].from);
  }
  EXPECT_EQ((*effects)[1].Value, json::Value("hi"));
  // An empty block is a success with an empty list, not an error.
  EXPECT_THAT(Effects(""), ::vorn::testing::HasValue(IsEmpty()));
}

TEST(Effects, RefusesBadLines) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Giving both --from and --value-json and giving neither end in the same message, which starts
  // with the effect's kind. For the literal nope the leading n is taken as the start of null, so
  // the reader complains about the 'o' where it expects 'u'.
  const Case cases[] = {
      {"set --state=a --from=x --value-json=1", "set requires one value"},
      {"message", "message requires one value"},
      {"set --state=a --value-json=nope",
       "invalid JSON value: invalid character 'o' in literal null (expecting 'u')"},
      {"navigate --state=a", "navigate: unknown argument --state=a"},
      {"toggle --target=a", "command toggle is unavailable in this subterminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(Effects(c.text), ErrorIs(c.want));
  }
}

TEST(ResolveDataPath, FollowsRootsAndFields) {
  TypeMap types;
  types["short_text"] = {.Name = "short_text", .Kind = "builtin"};
  types["customer"] = {.Name = "customer", .Kind = "object"};
  types["customer"].Fields.push_back({.Name = "name", .Type = "short_text"});
  // The field "next" leads back to its own type, so a path can be made as long as wanted and still
  // resolve. That leaves the limit on the number of parts as the only reason for a long path to
  // fail.
  types["customer"].Fields.push_back({.Name = "next", .Type = "customer"});
  types["page"] = {.Name = "page", .Kind = "object"};
  const NameMap<std::string> sources = {{"people", "customer"}};
  const NameMap<std::string> states = {{"query", "short_text"}, {"who", "customer"}};
  // The roots hold references to the three maps and a view of the route name, not copies, so the
  // maps have to outlive every call that uses them.
  const DataPathRoots roots{.Types = types, .Sources = sources, .States = states,
                            .Route = "customer"};
  const DataPathContext context{
      .Item = "short_text", .Result = "customer", .Error = "short_text", .Event = "page"};
  // One part for "route" and 38 for ".next" make 39. Adding ".next" or ".name" gives 40, which is
  // kMaxDataPathParts and still resolves; adding ".next.next" gives 41 and yields the empty text.
  std::string deep = "route";
  for (int i = 0; i < 38; ++i) deep += ".next";
  struct Case {
    std::string path;
    std::string want;
  };
  // "$" and "state" name nothing by themselves and need a further part, while "route", "item",
  // "error" and "event" already stand for a type. "$..name" contains an empty part, "state.later"
  // is a state that was not recorded, and "customer.name" starts with a type name, which is no
  // root. "event.page" fails because the type "page" was given no fields. "item.value.value" may
  // repeat "value", as each step keeps the built-in type.
  const Case cases[] = {
      {"$.people", "customer"},
      {"$.people.name", "short_text"},
      {"$.nobody", ""},
      {"$", ""},
      {"$.Name", ""},
      {"$..name", ""},
      {"state", ""},
      {"state.query", "short_text"},
      {"state.who.next.name", "short_text"},
      {"state.later", ""},
      {"state.constructor", ""},
      {"route", "customer"},
      {"route.name", "short_text"},
      {deep, "customer"},
      {deep + ".next", "customer"},
      {deep + ".next.next", ""},
      {deep + ".name", "short_text"},
      {"item", "short_text"},
      {"item.value", "short_text"},
      {"item.value.value", "short_text"},
      {"state.query.value", "short_text"},
      {"result.name", "short_text"},
      {"error", "short_text"},
      {"event", "page"},
      {"event.page", ""},
      {"customer.name", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ResolveDataPath(roots, context, c.path), c.want);
  }
  // "value" keeps a built-in type only when it is the item type in force.
  EXPECT_EQ(ResolveDataPath(roots, {}, "state.query.value"), "");
}

TEST(EventAllowed, FollowsTheTableOfEventsPerNode) {
  struct Case {
    std::string event, component;
    bool root, want;
  };
  // Being the screen's root matters for "load" only: a stack accepts it as root and refuses it
  // otherwise, while "hover" is refused even on a root. An empty component type answers false.
  const Case cases[] = {
      {"click", "button", false, true},     {"click", "link", false, true},
      {"click", "form", false, false},      {"submit", "form", false, true},
      {"submit", "button", false, false},   {"load", "stack", true, true},
      {"load", "stack", false, false},      {"change", "outlet", false, true},
      {"change", "pagination", false, true}, {"change", "input", false, false},
      {"drop", "outlet", false, true},      {"drop", "pagination", false, false},
      {"hover", "button", true, false},     {"click", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event + " on " + c.component);
    EXPECT_EQ(EventAllowed(c.event, c.component, c.root), c.want);
  }
}

TEST(InputFits, FollowsTheInputTable) {
  struct Case {
    std::string component, type;
    bool want;
  };
  // The rows mark the edges of each group: number takes quantity and stock_quantity but not money,
  // pagination takes stock_quantity but not quantity, and the toggles take bool but no text. The
  // display components progress and statistic take nothing, even where AcceptsBinding lets them
  // show such a value.
  const Case cases[] = {
      {"input", "short_text", true},     {"datetime", "date_time", true},
      {"textarea", "money", false},      {"select", "bool", false},
      {"email", "block_content", false}, {"checkbox", "bool", true},
      {"switch", "short_text", false},   {"radio", "bool", true},
      {"number", "quantity", true},      {"number", "stock_quantity", true},
      {"number", "money", false},        {"pagination", "stock_quantity", true},
      {"pagination", "quantity", false}, {"progress", "quantity", false},
      {"statistic", "short_text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component + " " + c.type);
    EXPECT_EQ(InputFits(c.component, c.type), c.want);
  }
}

TEST(WriteBackAllowed, NeedsAValueInputOnAWholeState) {
  struct Case {
    std::string property, component, type, from;
    bool want;
  };
  // Between the two accepted rows each refused one breaks a single condition of the first: a field
  // inside a state, a source instead of a state, a type the input does not take, a display
  // component, and a property other than "value".
  const Case cases[] = {
      {"value", "input", "short_text", "state.a", true},
      {"value", "input", "short_text", "state.a.b", false},
      {"value", "input", "short_text", "$.a", false},
      {"value", "input", "bool", "state.a", false},
      {"value", "counter", "quantity", "state.a", false},
      {"label", "input", "short_text", "state.a", false},
      {"value", "checkbox", "bool", "state.on", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property + " " + c.component + " " + c.from);
    EXPECT_EQ(WriteBackAllowed(c.property, c.component, c.type, c.from), c.want);
  }
}

// The legacy fixture view read in the view loader's order: the data (its sample read through a
// confined file system), the layout and the actions, each error prefixed with its option; with
// `data_types`, the behaviour is then checked as a whole, the data bindings going there.
Expected<Document> ReadLegacyFixture(std::string_view source,
                                     NameMap<std::string>* data_types = nullptr) {
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/legacy_data";
  // The directory opened here is the root for the sample paths written in the view, so
  // "samples/a.json" is found below it and a path that climbs out with ".." is refused.
  VORN_ASSIGN_OR_RETURN(const auto files, fs::ConfinedFileSystem::Open(dir.string()), "");
  VORN_ASSIGN_OR_RETURN(const auto views,
                        Declarations(Context::Background(), source, LegacyViewCommands()), "");
  // The next line takes views[0] without a further test, so the view count has to be settled
  // first.
  VORN_CHECK(views.size() == 1, "the fixture holds one view:add");
  const Declaration& view = views[0];
  LegacyViewData data;
  // The data comes first because ParseLayout takes the states it yields. ParseLayout in turn
  // returns the Behavior that ParseActions then fills with actions and events.
  VORN_TRY(ParseData(view.Arg("data"), {}, {}, files.get(), data), "--data");
  Document document;
  document.Version = 1;
  VORN_ASSIGN_OR_RETURN(Behavior behavior, ParseLayout(document, view.Arg("layout"), data.States),
                        "--layout");
  behavior.Route = data.Route;
  VORN_TRY(ParseActions(behavior, view.Arg("actions"), nullptr), "--actions");
  // The behaviour has to be in the document before ValidateBehavior runs: without one the check
  // succeeds at once and would prove nothing.
  document.Behavior = std::move(behavior);
  document.ModelData = std::move(data.ModelData);
  document.LocalTypes = std::move(data.LocalTypes);
  // The moves above take ModelData and LocalTypes out of data but leave Types in place, which the
  // check still needs.
  if (data_types != nullptr) VORN_TRY(ValidateBehavior(data.Types, *data_types, document), "");
  return document;
}

TEST(LegacyViewFixture, ReadsInTheLoadersOrder) {
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/legacy_data";
  const std::string source = vorn::testing::ReadFile(dir / "view.vorn");
  const auto document = ReadLegacyFixture(source);
  ASSERT_THAT(document, IsOk());
  const auto json = ToJson(*document);
  ASSERT_THAT(json, IsOk());
  // The writer's text is compared with a newline added, so the golden file has to end in one.
  vorn::testing::ExpectGolden(dir, "document.json", json::WriteIndented(*json) + "\n");

  std::string refresh = source;
  // The 13 is the length of "--action=save" and has to change with the searched text, as the 14
  // below has to match "samples/a.json". If the fixture no longer contained the text, find would
  // return npos and replace would throw.
  refresh.replace(refresh.find("--action=save"), 13, "--action=save --refresh=yes");
  EXPECT_THAT(ReadLegacyFixture(refresh), ErrorIs("--actions: invalid refresh flag"));
  std::string outside = source;
  outside.replace(outside.find("samples/a.json"), 14, "../a.json");
  EXPECT_THAT(ReadLegacyFixture(outside), ErrorIs("--data: invalid sample path \"../a.json\""));
}

TEST(LegacyViewFixture, PassesTheBehaviourCheck) {
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/legacy_data";
  NameMap<std::string> data_types;
  const auto document = ReadLegacyFixture(vorn::testing::ReadFile(dir / "view.vorn"), &data_types);
  ASSERT_THAT(document, IsOk());
  EXPECT_THAT(data_types, ElementsAre(Pair("o", "order_view")));
  std::vector<std::string> used;
  for (const auto& type : document->Behavior->Types) used.push_back(type.Name);
  // The type order_view is bound to node o and yet absent here: types reached only through
  // bindings are not part of the closure stored in the behaviour, so they are reported through
  // data_types instead.
  EXPECT_THAT(used, ElementsAre("short_text"));
}

TEST(AcceptsBinding, FollowsThePropertyRules) {
  const modeldocument::TypeDescription text{.Name = "short_text", .Kind = "builtin"};
  const modeldocument::TypeDescription flag{.Name = "bool", .Kind = "builtin"};
  const modeldocument::TypeDescription stock{.Name = "stock_quantity", .Kind = "builtin"};
  const modeldocument::TypeDescription amount{.Name = "quantity", .Kind = "builtin"};
  const modeldocument::TypeDescription order{.Name = "order", .Kind = "object"};
  const modeldocument::TypeDescription orders{.Name = "orders", .Kind = "list"};
  // The kind would suit a "text" binding, but the name is empty, which is how a path that did not
  // resolve arrives. The row using it must be refused for that alone.
  const modeldocument::TypeDescription unknown{.Kind = "builtin"};
  struct Case {
    std::string property, component;
    const modeldocument::TypeDescription* type;
    bool want;
  };
  // The rows pair a fitting type with a wrong component or the reverse: "data" needs both an
  // object and an outlet, "pages" both stock_quantity and a pagination. "value" on progress takes
  // even a bool, since display components accept any built-in type, while on an input or a number
  // it follows InputFits.
  const Case cases[] = {
      {"text", "text", &text, true},       {"label", "button", &stock, true},
      {"alt", "image", &order, false},     {"text", "text", &unknown, false},
      {"data", "outlet", &order, true},    {"data", "outlet", &orders, false},
      {"data", "page", &order, false},     {"name", "outlet", &text, false},
      {"pages", "pagination", &stock, true}, {"pages", "pagination", &amount, false},
      {"pages", "page", &stock, false},    {"records", "table", &orders, true},
      {"records", "table", &order, false}, {"value", "input", &text, true},
      {"value", "input", &flag, false},    {"value", "checkbox", &flag, true},
      {"value", "number", &amount, true},  {"value", "number", &text, false},
      {"value", "progress", &flag, true},  {"value", "statistic", &order, false},
      {"value", "text", &text, false},     {"binding", "text", &text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property + " on " + c.component + " of " + c.type->Name);
    const Definition* definition = FindComponent(c.component);
    // The definition is dereferenced on the next line, so a component name absent from the
    // catalogue has to stop the test here.
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(AcceptsBinding(c.property, *definition, *c.type), c.want);
  }
  // The same property and type pass in the first row; here the definition lists no properties, and
  // that is enough to refuse the binding.
  EXPECT_FALSE(AcceptsBinding("text", Definition{}, text));
}

// A legacy view with lists under a table and a list template, a button, an input, a
// pagination, an outlet and a modal on screen "home", and a later screen "done"; `data`,
// `layout` and `actions` are appended to its blocks before it is read and checked.
Status CheckBehavior(std::string_view data, std::string_view layout, std::string_view actions,
                     NameMap<std::string>* data_types = nullptr,
                     std::vector<std::string>* used = nullptr) {
  // The base types come in near pairs so that a row can miss by one detail: page_event has a
  // required page field, loose_page the same field but optional, and two_pages a second required
  // field. A row's lines are added at the end, so its states can read query, who and any, while
  // the base states cannot depend on them.
  const std::string data_text = std::string(
      "type:object:add --name=order --fields='add --name=name --type=short_text --required=true'\n"
      "type:list:add --name=orders --element-type=order\n"
      "type:list:add --name=names --element-type=short_text\n"
      "type:object:add --name=page_event "
      "--fields='add --name=page --type=stock_quantity --required=true'\n"
      "type:object:add --name=loose_page --fields='add --name=page --type=stock_quantity'\n"
      "type:object:add --name=two_pages --fields=<<VORN_VIEW\n"
      "add --name=page --type=stock_quantity --required=true\n"
      "add --name=size --type=stock_quantity --required=true\n"
      "VORN_VIEW\n"
      "source:add --name=all --type=orders --sample-json='[]'\n"
      "source:add --name=tags --type=names --sample-json='[]'\n"
      "source:add --name=first --type=order --sample-json='{\"name\":\"x\"}'\n"
      "state:add --name=query --type=short_text --initial-json='\"\"'\n"
      "state:add --name=who --type=order --initial-json='{\"name\":\"x\"}'\n"
      "state:add --name=any --type=json_value --initial-json='{}'\n") +
      std::string(data);
  // The table's column tc and the list's template lc are the places where "item" gets a meaning;
  // the button b lies outside both, so "item" means nothing there. The modal m is the one valid
  // target for open and close. Nodes r and d have no parent and serve as the roots of the two
  // screens.
  const std::string layout_text = std::string(
      "node:add --id=r --type=page\n"
      "node:add --id=t --type=table --parent=r --slot=children\n"
      "node:add --id=tc --type=text --parent=t --slot=columns\n"
      "node:add --id=l --type=list --parent=r --slot=children\n"
      "node:add --id=lc --type=text --parent=l --slot=template\n"
      "node:add --id=b --type=button --parent=r --slot=children\n"
      "node:add --id=q --type=input --parent=r --slot=children\n"
      "node:add --id=p --type=pagination --parent=r --slot=children\n"
      "node:add --id=o --type=outlet --parent=r --slot=children\n"
      "node:add --id=m --type=modal --parent=r --slot=children\n"
      "node:add --id=d --type=page\n"
      "screen:add --id=home --title=Home --root=r\n"
      "screen:add --id=done --title=Done --root=d\n") +
      std::string(layout);
  // The three actions differ in their inputs: save requires query, go declares none, and turn has
  // an optional page. An event on save thus fails without a mapping, and one on go fails with any
  // mapping.
  const std::string actions_text = std::string(
      "action:add --name=save --result=short_text "
      "--input='add --name=query --type=short_text --required=true' "
      "--success-json='\"ok\"' --error-json='\"no\"'\n"
      "action:add --name=go --result=short_text --success-json='\"ok\"' --error-json='\"no\"'\n"
      "action:add --name=turn --result=short_text "
      "--input='add --name=page --type=stock_quantity' "
      "--success-json='\"ok\"' --error-json='\"no\"'\n") +
      std::string(actions);
  LegacyViewData read;
  // No file system is passed: the base samples are written inline with --sample-json, so no sample
  // file is read.
  VORN_TRY(ParseData(data_text, {}, {}, nullptr, read), "--data");
  Document document;
  document.Version = 1;
  VORN_ASSIGN_OR_RETURN(Behavior behavior, ParseLayout(document, layout_text, read.States),
                        "--layout");
  behavior.Route = read.Route;
  VORN_TRY(ParseActions(behavior, actions_text, nullptr), "--actions");
  document.Behavior = std::move(behavior);
  document.ModelData = std::move(read.ModelData);
  // ValidateBehavior needs a map to write into, and this local one takes the bindings when the
  // caller did not ask for them.
  NameMap<std::string> bound;
  VORN_TRY(ValidateBehavior(read.Types, data_types == nullptr ? bound : *data_types, document),
           "");
  // Reached only when the check succeeded, so `used` stays as the caller passed it after any
  // failure.
  if (used != nullptr) {
    for (const auto& type : document.Behavior->Types) used->push_back(type.Name);
  }
  return Ok();
}

// Success when `want` is empty, else the failure `want`.
void ExpectOutcome(const Status& got, const std::string& want) {
  if (want.empty()) {
    EXPECT_THAT(got, IsOk());
  } else {
    EXPECT_THAT(got, ErrorIs(want));
  }
}

// Even an empty type map is enough, because a document without a behaviour is passed before
// anything is looked up. The last line makes sure that the check does not create a behaviour
// either.
TEST(ValidateBehavior, AViewWithoutBehaviourPasses) {
  Document document;
  NameMap<std::string> data_types;
  ASSERT_THAT(ValidateBehavior({}, data_types, document), IsOk());
  EXPECT_THAT(data_types, IsEmpty());
  EXPECT_FALSE(document.Behavior.has_value());
}

TEST(ValidateBehavior, RecordsDataBindingsAndTheTypesUsed) {
  NameMap<std::string> data_types;
  std::vector<std::string> used;
  ASSERT_THAT(CheckBehavior("", "bind:add --node=o --prop=data --from=$.first\n",
                            "on:invoke --node=p --event=change --action=turn "
                            "--payload=page_event --map='map:add --to=page --from=event.page'\n",
                            &data_types, &used),
              IsOk());
  EXPECT_THAT(data_types, ElementsAre(Pair("o", "order")));
  // The closure gathers json_value and order from the states, page_event with its stock_quantity
  // field from the payload, and short_text from the results and the states. The types orders,
  // names, loose_page and two_pages are declared but used by none of these, so they stay out. The
  // order is by name.
  EXPECT_THAT(used, ElementsAre("json_value", "order", "page_event", "short_text",
                                "stock_quantity"));
}

TEST(ValidateBehavior, ChecksStatesAndTheRoute) {
  struct Case {
    std::string data, want;
  };
  // States are checked in declaration order: a reads state.b, which is declared after it, so the
  // path does not resolve yet and counts as an incompatible source. An initial "x" is text and
  // does not fit stock_quantity. A route may be an object type only, so short_text is refused
  // although it exists.
  const Case cases[] = {
      {"state:add --name=copy --type=short_text --from=state.query\n", ""},
      {"state:add --name=name --type=short_text --from=$.first.name\n", ""},
      {"state:add --name=a --type=short_text --from=state.b\n"
       "state:add --name=b --type=short_text --initial-json='\"\"'\n",
       "state a: incompatible source \"state.b\""},
      {"state:add --name=a --type=order --from=state.query\n",
       "state a: incompatible source \"state.query\""},
      {"state:add --name=n --type=stock_quantity --initial-json='\"x\"'\n",
       "state n: invalid_model_scalar"},
      {"route:use --type=order\n", ""},
      {"route:use --type=short_text\n", "route context must be an object type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ExpectOutcome(CheckBehavior(c.data, "", ""), c.want);
  }
}

TEST(ValidateBehavior, ChecksBindingsAndConditions) {
  struct Case {
    std::string layout, want;
  };
  // The binding of "records" decides what "item" is in the slots below it: with $.all a column's
  // item is an order and item.name resolves, and without the binding the same column fails. The
  // list over $.tags has text items, hence item.value. A write-back needs a whole state, so
  // state.who.name is refused though its type fits. In the last row the json_value state does take
  // [1], and the condition falls on the separate rule that it must compare a scalar.
  const Case cases[] = {
      {"bind:add --node=t --prop=records --from=$.all\n"
       "bind:add --node=tc --prop=text --from=item.name\n",
       ""},
      {"bind:add --node=tc --prop=text --from=item.name\n",
       "tc.text: incompatible binding \"item.name\""},
      {"bind:add --node=l --prop=records --from=$.tags\n"
       "bind:add --node=lc --prop=text --from=item.value\n",
       ""},
      {"bind:add --node=l --prop=records --from=$.tags\n"
       "bind:add --node=b --prop=text --from=item\n",
       "b.text: incompatible binding \"item\""},
      {"bind:add --node=o --prop=data --from=$.all\n", "o.data: incompatible binding \"$.all\""},
      {"bind:add --node=q --prop=value --from=state.query --write-back=true\n", ""},
      {"bind:add --node=q --prop=value --from=state.who.name --write-back=true\n",
       "q: invalid write-back target"},
      {"bind:add --node=q --prop=value --from=$.first.name --write-back=true\n",
       "q: invalid write-back target"},
      {"visible:when --node=b --from=state.query --equals-json='\"x\"'\n", ""},
      {"enabled:when --node=b --from=$.first --equals-json='\"x\"'\n",
       "b: invalid condition on \"$.first\""},
      {"visible:when --node=b --from=state.query --equals-json=1\n",
       "b: invalid condition on \"state.query\""},
      {"visible:when --node=b --from=state.any --equals-json='[1]'\n",
       "b: conditions require a scalar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ExpectOutcome(CheckBehavior("", c.layout, ""), c.want);
  }
}

TEST(ValidateBehavior, ChecksActionsEventsMappingsAndEffects) {
  // The mapping that the required input of save asks for. Rows that test payloads or effects carry
  // it so that they get past the mapping check and fail, if at all, on their own subject.
  constexpr std::string_view kMapped = "--map='map:add --to=query --from=state.query'";
  // Whatever is passed comes last before the newline. The row ending in <<VORN_VIEW relies on
  // this: it appends the effect line and the closing word itself.
  const auto click = [&](std::string_view extra) {
    return fmt::format("on:invoke --node=b --event=click --action=save {} {}\n", kMapped, extra);
  };
  struct Case {
    std::string actions, want;
  };
  // A payload is refused on click but needed for an outlet's change, and drop wants an object
  // rather than short_text. The page change asks for exactly one required page field, so
  // loose_page and two_pages both fail. Mapping "event" hands over the whole page_event, which
  // does not fit page, while event.page does. The effects see different roots: "error" resolves
  // under --on-error and "result" under --on-success, so exchanging them is refused. Literals are
  // checked as well: the number 1 is no message.
  const Case cases[] = {
      {click(""), ""},
      {"action:add --name=bad --result=stock_quantity --success-json='\"x\"' "
       "--error-json='\"no\"'\n",
       "action bad result: invalid_model_scalar"},
      {"action:add --name=bad --result=short_text --input='add --name=x --type=nothing' "
       "--success-json='\"x\"' --error-json='\"no\"'\n",
       "action bad input: unknown or unresolved type \"nothing\""},
      {"on:invoke --node=b --event=click --action=nothing\n", "invalid or repeated event b:click"},
      {click("") + click(""), "invalid or repeated event b:click"},
      {"on:invoke --node=zz --event=click --action=go\n", "invalid or repeated event zz:click"},
      {"on:invoke --node=q --event=click --action=go\n", "invalid or repeated event q:click"},
      {"on:invoke --node=r --event=load --action=go\n", ""},
      {"on:invoke --node=r --event=load --action=go --refresh=true\n",
       "invalid or repeated event r:load"},
      {"on:invoke --node=b --event=load --action=go\n", "invalid or repeated event b:load"},
      {click("--payload=page_event"), "invalid or repeated event b:click"},
      {"on:invoke --node=o --event=change --action=go\n", "invalid or repeated event o:change"},
      {"on:invoke --node=o --event=drop --action=go --payload=short_text\n",
       "invalid or repeated event o:drop"},
      {"on:invoke --node=o --event=drop --action=go --payload=order\n", ""},
      {"on:invoke --node=p --event=change --action=go --payload=page_event\n", ""},
      {"on:invoke --node=p --event=change --action=go --payload=loose_page\n",
       "p:change: pagination payload requires a page: stock_quantity field"},
      {"on:invoke --node=p --event=change --action=go --payload=two_pages\n",
       "p:change: pagination payload requires a page: stock_quantity field"},
      {"on:invoke --node=o --event=change --action=turn --payload=page_event "
       "--map='map:add --to=page --from=event.page'\n",
       ""},
      {"on:invoke --node=o --event=change --action=turn --payload=page_event "
       "--map='map:add --to=page --from=event'\n",
       "o:change: incompatible mapping for page"},
      {"on:invoke --node=b --event=click --action=save\n", "b:click: missing mapping for query"},
      {"on:invoke --node=b --event=click --action=save "
       "--map='map:add --to=query --from=$.first'\n",
       "b:click: incompatible mapping for query"},
      {"on:invoke --node=b --event=click --action=save --map=<<VORN_VIEW\n"
       "map:add --to=query --from=state.query\n"
       "map:add --to=extra --from=state.query\n"
       "VORN_VIEW\n",
       "b:click: mapping has undeclared arguments"},
      {"on:invoke --node=b --event=click --action=go "
       "--map='map:add --to=page --from=state.query'\n",
       "b:click: mapping has undeclared arguments"},
      {click("--on-error='message --from=error'"), ""},
      {click("--on-success='message --from=error'"), "b:click: invalid message effect"},
      {click("--on-success='message --value-json=1'"), "b:click: invalid message effect"},
      {click("--on-success='set --state=query --from=result'"), ""},
      {click("--on-error='set --state=query --from=result'"), "b:click: invalid set effect"},
      {click("--on-success=<<VORN_VIEW") + "set --state=query --value-json='\"x\"'\nVORN_VIEW\n",
       ""},
      {click("--on-success='set --state=later --value-json=1'"), "b:click: invalid set effect"},
      {click("--on-success='navigate --target=done'"), ""},
      {click("--on-success='navigate --target='"), "unknown screen \"\""},
      {click("--on-error='navigate --target=nowhere'"), "unknown screen \"nowhere\""},
      {click("--on-success='open --target=m'"), ""},
      {click("--on-error='close --target=b'"), "unknown modal \"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    ExpectOutcome(CheckBehavior("", "", c.actions), c.want);
  }
}

TEST(ValidateBehavior, WalksDeepTreesWithoutRecursion) {
  Document document;
  // An empty behaviour has to exist, or the check would return before it walked the tree.
  document.Behavior.emplace();
  Screen& screen = document.Screens.emplace_back();
  screen.ID = "home";
  Node* node = &screen.Root;
  constexpr int kDepth = 2000;
  for (int i = 0; i < kDepth; ++i) {
    node->ID = "n" + std::to_string(i);
    node->Type = "page";
    // Each slot receives a single child, so no later insertion moves a node that the pointer has
    // passed, and it always stands on the deepest one.
    node = &node->Slots["children"].emplace_back();
  }
  node->ID = "leaf";
  node->Type = "modal";
  // The target is the modal at the very bottom, 2000 levels down. If the walk did not reach it,
  // the effect would fail as an unknown modal, so success shows that the whole depth was visited.
  document.Behavior->Events.push_back({.Node = "n0", .EventName = "load", .Action = "go",
                                       .OnSuccess = {{.Kind = "open", .Target = "leaf"}}});
  document.Behavior->Actions["go"] = {.Result = "bool", .Success = json::Value(true)};
  TypeMap types;
  types["bool"] = {.Name = "bool", .Kind = "builtin"};
  NameMap<std::string> data_types;
  ASSERT_THAT(ValidateBehavior(types, data_types, document), IsOk());
  ASSERT_EQ(document.Behavior->Types.size(), 1u);
  EXPECT_EQ(document.Behavior->Types[0].Name, "bool");
}

}  // namespace
}  // namespace vorn::viewdocument
