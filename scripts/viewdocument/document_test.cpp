#include "scripts/viewdocument/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/json/unmarshal.h"
#include "scripts/viewdocument/json_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

using testing::Decoded;
using testing::Text;


std::vector<std::string> Keys(const Expected<json::Value>& written) {
  std::vector<std::string> keys;
  if (!written || !written->is_object()) return keys;
  for (const json::Member& member : *written->IfObject()) keys.push_back(member.key);
  return keys;
}

// A page root with one text child in its content slot.
Node PageTree() {
  Node child{.ID = "greeting", .Type = "text"};
  child.Props["text"] = json::Value("<hi>");
  Node root{.ID = "main-root", .Type = "page"};
  root.Props["gap"] = Decoded("1.50");
  root.Props["align"] = Decoded(R"({"y":1,"x":2})");
  root.Slots["content"] = {child};
  return root;
}

TEST(DocumentJson, APortableDocumentWritesOnlyItsFourMembers) {
  Document document{.Format = std::string(kPortableFormat),
                    .Portable = std::make_shared<PortableDocument>(),
                    .Version = 1,
                    .Screens = {Screen{.ID = "main", .Root = {.ID = "main-root", .Type = "page"}}}};
  const Expected<json::Value> written = ToJson(document);
  EXPECT_THAT(Keys(written), ElementsAre("format", "portable", "version", "screens"));
  const std::string text = Text(written);
  EXPECT_TRUE(text.starts_with(R"({"format":"portable-ui/1.0","portable":{"source":"",)")) << text;
  EXPECT_TRUE(text.ends_with(R"(,"version":1,"screens":[{"id":"main","title":"",)"
                             R"("root":{"id":"main-root","type":"page","props":{},"slots":{}}}]})"))
      << text;
}

TEST(DocumentJson, LeavesOutWhatIsEmptyOrAbsent) {
  modeldocument::TypeDescription type{.Name = "card", .Kind = "object"};
  type.Fields.push_back({.Name = "title", .Type = "short_text", .Required = true});
  Behavior behavior{.Route = "/cards"};
  behavior.Nodes["a"] = NodeBehavior{};

  struct Case {
    std::string name;
    Document document;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a legacy document without extras", {.Version = 1}, R"({"version":1,"screens":[]})"},
      {"exposures",
       {.Version = 1, .Exposed = {{.NodeID = "n", .Property = "value"}}},
       R"({"version":1,"screens":[],"exposed":[{"node_id":"n","property":"value"}]})"},
      {"an empty behaviour is still written",
       {.Version = 1, .Behavior = Behavior{}},
       R"({"version":1,"screens":[],"behavior":{}})"},
      {"a behaviour with a route and a node",
       {.Version = 1, .Behavior = behavior},
       R"({"version":1,"screens":[],"behavior":{"route":"/cards","nodes":{"a":{}}}})"},
      {"model data with empty lists",
       {.Version = 1, .ModelData = ModelData{}},
       R"({"version":1,"screens":[],"model_data":{"types":[],"sources":[]}})"},
      {"local types through the model document's writer",
       {.Version = 1, .LocalTypes = {type}},
       R"({"version":1,"screens":[],"local_types":[{"name":"card","kind":"object",)"
       R"("fields":[{"name":"title","type":"short_text","required":true}]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.document)), c.want);
  }
}

TEST(DocumentJson, NodeTreesWithFreeValuesInTheirDigestForm) {
  EXPECT_EQ(Text(ToJson(Screen{.ID = "main", .Title = "Main", .Root = PageTree()})),
            R"({"id":"main","title":"Main","root":{"id":"main-root","type":"page",)"
            R"("props":{"align":{"x":2,"y":1},"gap":1.5},"slots":{"content":[{"id":"greeting",)"
            R"("type":"text","props":{"text":"\u003chi\u003e"},"slots":{}}]}}})");
}

TEST(DocumentJson, BehaviorRecordsInFieldOrder) {
  Behavior behavior;
  behavior.Types.push_back({.Name = "order", .Kind = "object"});
  behavior.State.push_back({.Name = "count", .Type = "integer", .Initial = json::Value(0)});
  behavior.State.push_back({.Name = "user", .Type = "user", .From = "model.user"});
  behavior.Nodes["save"] =
      NodeBehavior{.Bindings = {{"label", {.From = "state.label"}},
                                {"value", {.From = "state.value", .WriteBack = true}}},
                   .Visible = Condition{.From = "state.open", .Equals = json::Value(true)},
                   .Enabled = Condition{.From = "state.count"}};
  behavior.Actions["submit"] = Action{.Operation = "orders.save",
                                      .Input = {{.Name = "id", .Type = "ID"}},
                                      .Result = "order",
                                      .Success = Decoded(R"({"toast":"saved"})"),
                                      .Error = "toast"};
  behavior.Actions["noop"] = Action{};
  behavior.Events.push_back(
      {.Node = "save",
       .EventName = "click",
       .Action = "submit",
       .OnSuccess = {{.Kind = "navigate", .Target = "home"}},
       .OnError = {{.Kind = "set", .From = "result", .Value = Decoded("1e2")}}});
  behavior.Events.push_back({.Payload = "value",
                             .Refresh = true,
                             .Node = "n",
                             .EventName = "change",
                             .Action = "a",
                             .Map = {{"b", "y"}, {"a", "x"}}});
  EXPECT_EQ(Text(ToJson(behavior)),
            R"({"types":[{"name":"order","kind":"object"}],)"
            R"("state":[{"name":"count","type":"integer","initial":0},)"
            R"({"name":"user","type":"user","from":"model.user","initial":null}],)"
            R"("nodes":{"save":{"bindings":{"label":{"from":"state.label"},)"
            R"("value":{"from":"state.value","write_back":true}},)"
            R"("visible":{"from":"state.open","equals":true},)"
            R"("enabled":{"from":"state.count","equals":null}}},)"
            R"("actions":{"noop":{"input":[],"result":"","success":null,"error":""},)"
            R"("submit":{"operation":"orders.save","input":[{"name":"id","type":"ID"}],)"
            R"("result":"order","success":{"toast":"saved"},"error":"toast"}},)"
            R"("events":[{"node":"save","event":"click","action":"submit","map":{},)"
            R"("on_success":[{"kind":"navigate","target":"home","value":null}],)"
            R"("on_error":[{"kind":"set","from":"result","value":100}]},)"
            R"({"payload":"value","refresh":true,"node":"n","event":"change","action":"a",)"
            R"("map":{"a":"x","b":"y"}}]})");
}

TEST(DocumentJson, ModelDataSourcesKeepTheirOrder) {
  const ModelData data{
      .Types = {{.Name = "order", .Kind = "object"}},
      .Sources = {{.Name = "b", .Type = "order", .Value = Decoded(R"({"total":2.50})")},
                  {.Name = "a", .Type = "order"}}};
  EXPECT_EQ(Text(ToJson(data)), R"({"types":[{"name":"order","kind":"object"}],"sources":[)"
                                R"({"name":"b","type":"order","value":{"total":2.5}},)"
                                R"({"name":"a","type":"order","value":null}]})");
}

TEST(ViewJson, WritesItsMembersAndThePublicationAsHeld) {
  struct Case {
    std::string name;
    View view;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a bare view",
       {.ID = "home", .Kind = "mockup", .Document = {.Version = 1}},
       R"({"id":"home","kind":"mockup","title":"","document":{"version":1,"screens":[]}})"},
      {"every member",
       {.GeneratedFrom = {"herd/views/a.view.vorn", "herd/views/b.view.vorn"},
        .ArtifactID = "abc",
        .ID = "home",
        .Kind = "template",
        .Title = "Home",
        .Document = {.Version = 1},
        .Publication = Decoded(R"({"route":"/home","access":"public"})")},
       R"({"generatedFrom":["herd/views/a.view.vorn","herd/views/b.view.vorn"],)"
       R"("artifactId":"abc","id":"home","kind":"template","title":"Home",)"
       R"("document":{"version":1,"screens":[]},)"
       R"("publication":{"route":"/home","access":"public"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.view)), c.want);
  }
}

TEST(DocumentJson, AFreeValueBeyondADoubleFails) {
  Expected<json::Value> huge = json::Value::FromNumberLiteral("1e400");
  ASSERT_THAT(huge, IsOk());
  Node root = PageTree();
  root.Slots["content"][0].Props["size"] = *huge;
  EXPECT_THAT(ToJson(root), HasError(ErrorCode::kOutOfRange));
  Behavior behavior;
  behavior.Events.push_back({.OnError = {{.Kind = "set", .Value = *huge}}});
  EXPECT_THAT(ToJson(behavior), HasError(ErrorCode::kOutOfRange));
  EXPECT_THAT(ToJson(View{.Document = {.Screens = {{.Root = root}}}}),
              HasError(ErrorCode::kOutOfRange));
}

}  // namespace
}  // namespace vorn::viewdocument
