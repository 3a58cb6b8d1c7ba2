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

constexpr std::string_view kSave =
    "action:add --name=save --result=short_text --success-json='\"ok\"' --error-json='\"no\"'";

TEST(ParseActions, EmptyBlockGivesNoActionsAndNoEvents) {
  Behavior behavior;
  behavior.Actions["old"] = Action{};
  ASSERT_THAT(ParseActions(behavior, "", nullptr), IsOk());
  EXPECT_THAT(behavior.Actions, IsEmpty());
  EXPECT_THAT(behavior.Events, IsEmpty());
}

TEST(ParseActions, ReadsActionsAndEventsInOrder) {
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
  ASSERT_EQ(behavior.Actions.size(), 1u);
  const Action& save = behavior.Actions.at("save");
  EXPECT_EQ(save.Operation, "save-item");
  EXPECT_EQ(save.Result, "short_text");
  ASSERT_EQ(save.Input.size(), 1u);
  EXPECT_TRUE(save.Input[0].Required);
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
  EXPECT_TRUE(click.OnError[0].Value.is_null());
  EXPECT_EQ(behavior.Events[1].Payload, "page_event");
  EXPECT_FALSE(behavior.Events[1].Refresh);
}

TEST(ParseActions, RefusesBadDeclarations) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string save(kSave);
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
    Behavior behavior;
    EXPECT_THAT(ParseActions(behavior, c.text, nullptr), ErrorIs(c.want));
  }
}

TEST(ParseActions, LooksOperationsUpOnlyInACatalogue) {
  RuntimeCatalogue catalogue;
  catalogue.Operations["load-orders"] = RuntimeOperation{
      .Kind = "read", .Input = {{.Name = "page", .Type = "stock_quantity"}}, .Result = "orders"};
  const std::string tail = " --success-json=1 --error-json='\"\"'";
  struct Case {
    std::string text;
    bool with_catalogue;
    std::string want;  // empty: accepted
    std::string result;
    std::size_t inputs;
  };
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
      continue;
    }
    ASSERT_THAT(status, IsOk());
    const Action& load = behavior.Actions.at("load");
    EXPECT_EQ(load.Result, c.result);
    EXPECT_EQ(load.Input.size(), c.inputs);
  }
}

TEST(ParseActions, AReadingErrorLeavesTheBehaviourAsItWas) {
  Behavior behavior;
  behavior.Actions["old"] = Action{};
  EXPECT_THAT(ParseActions(behavior, "view:add", nullptr),
              ErrorIs("command view:add is unavailable in this subterminal"));
  EXPECT_EQ(behavior.Actions.size(), 1u);
}

TEST(ParseActions, KeepsWhatWasReadBeforeAFailure) {
  Behavior behavior;
  const std::string text = std::string(kSave) +
                           "\non:invoke --node=b --event=click --action=save\n"
                           "on:invoke --node=b --event=click --action=save --refresh=no";
  EXPECT_THAT(ParseActions(behavior, text, nullptr), ErrorIs("invalid refresh flag"));
  EXPECT_EQ(behavior.Actions.size(), 1u);
  EXPECT_EQ(behavior.Events.size(), 1u);
}

TEST(Effects, ReadsEachKind) {
  auto effects = Effects(
      "set --state=a --from=state.b\nmessage --value-json='\"hi\"'\nnavigate\n"
      "open --target=m\nclose --target=m");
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
  EXPECT_THAT(Effects(""), ::vorn::testing::HasValue(IsEmpty()));
}

TEST(Effects, RefusesBadLines) {
  struct Case {
    std::string text;
    std::string want;
  };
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
  types["customer"].Fields.push_back({.Name = "next", .Type = "customer"});
  types["page"] = {.Name = "page", .Kind = "object"};
  const NameMap<std::string> sources = {{"people", "customer"}};
  const NameMap<std::string> states = {{"query", "short_text"}, {"who", "customer"}};
  const DataPathRoots roots{.Types = types, .Sources = sources, .States = states,
                            .Route = "customer"};
  const DataPathContext context{
      .Item = "short_text", .Result = "customer", .Error = "short_text", .Event = "page"};
  std::string deep = "route";
  for (int i = 0; i < 38; ++i) deep += ".next";
  struct Case {
    std::string path;
    std::string want;
  };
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
// confined file system), the layout and the actions, each error prefixed with its option.
Expected<Document> ReadLegacyFixture(std::string_view source) {
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/legacy_data";
  VORN_ASSIGN_OR_RETURN(const auto files, fs::ConfinedFileSystem::Open(dir.string()), "");
  VORN_ASSIGN_OR_RETURN(const auto views,
                        Declarations(Context::Background(), source, LegacyViewCommands()), "");
  VORN_CHECK(views.size() == 1, "the fixture holds one view:add");
  const Declaration& view = views[0];
  LegacyViewData data;
  VORN_TRY(ParseData(view.Arg("data"), {}, {}, files.get(), data), "--data");
  Document document;
  document.Version = 1;
  VORN_ASSIGN_OR_RETURN(Behavior behavior, ParseLayout(document, view.Arg("layout"), data.States),
                        "--layout");
  behavior.Route = data.Route;
  VORN_TRY(ParseActions(behavior, view.Arg("actions"), nullptr), "--actions");
  document.Behavior = std::move(behavior);
  document.ModelData = std::move(data.ModelData);
  document.LocalTypes = std::move(data.LocalTypes);
  return document;
}

TEST(LegacyViewFixture, ReadsInTheLoadersOrder) {
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata/legacy_data";
  const std::string source = vorn::testing::ReadFile(dir / "view.vorn");
  const auto document = ReadLegacyFixture(source);
  ASSERT_THAT(document, IsOk());
  const auto json = ToJson(*document);
  ASSERT_THAT(json, IsOk());
  vorn::testing::ExpectGolden(dir, "document.json", json::WriteIndented(*json) + "\n");

  std::string refresh = source;
  refresh.replace(refresh.find("--action=save"), 13, "--action=save --refresh=yes");
  EXPECT_THAT(ReadLegacyFixture(refresh), ErrorIs("--actions: invalid refresh flag"));
  std::string outside = source;
  outside.replace(outside.find("samples/a.json"), 14, "../a.json");
  EXPECT_THAT(ReadLegacyFixture(outside), ErrorIs("--data: invalid sample path \"../a.json\""));
}

}  // namespace
}  // namespace vorn::viewdocument
