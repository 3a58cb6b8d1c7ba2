/*
 * Pins the exact JSON text of portable documents and their parts, the view:add source written for
 * them, the artifact id hashed from them and the typing of dotted paths. Most tests are tables of
 * a value and its expected text, because the id is a digest of the encoded bytes: a member that
 * moves, appears or vanishes changes every id that covers it. Source, syntax and catalogue are all
 * part of the hashed document, so the tests set Source before they compare ids. The path tests at
 * the end use their own small registry and tables.
 */
#include "scripts/viewdocument/portable_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "app/typecontract/digest.h"
#include "platform/base/context.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/json_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::HasError;
using ::vorn::testing::IsOk;

using testing::Decoded;
using testing::Text;


// Returns a shared pointer since both users, a binding's Tree and a command's Value, hold their
// node that way.
std::shared_ptr<PortableValue> FromNode(std::string path) {
  return std::make_shared<PortableValue>(PortableValue{.Kind = "from", .From = std::move(path)});
}

// The commands of a view body as the compiler keeps them in Syntax: name and options only.
std::vector<PortableCommand> SyntaxOf(std::string_view body) {
  Expected<std::vector<Declaration>> declarations =
      Declarations(Context::Background(), body, ViewBodyCommands());
  // A body that does not parse is reported here with its text, and an empty list is returned, so
  // the calling test goes on and fails on its own comparison too.
  EXPECT_THAT(declarations, IsOk()) << body;
  std::vector<PortableCommand> syntax;
  if (!declarations) return syntax;
  for (Declaration& declaration : *declarations) {
    // Takes over the name and the options; blocks, inputs and conditions stay empty, so such a
    // command encodes with its name and arguments alone.
    syntax.push_back({.Name = std::move(declaration.Name),
                      .Arguments = {declaration.Arguments.begin(), declaration.Arguments.end()}});
  }
  return syntax;
}

// The document is taken by value, so the view owns its own copy and a caller can go on to change
// the one it passed.
View PortableView(std::string id, PortableDocument document) {
  View view{.ID = std::move(id), .Kind = "mockup"};
  view.Document.Format = std::string(kPortableFormat);
  view.Document.Version = 1;
  view.Document.Portable = std::make_shared<PortableDocument>(std::move(document));
  return view;
}

// The catalogue copy of a document compiled against an empty catalogue.
constexpr std::string_view kEmptyCatalogue =
    R"({"runtimeAbi":"","types":{},"operations":{},"destinations":{},"permissions":{},)"
    R"("components":{},"messages":{},"languages":null,"catalogs":null,"contractSetId":""})";

// One source is written for each binding: a tree wins over a path, and a path over a constant,
// even if the losing member is set. Only when neither is present does the value appear, and then
// even as null.
TEST(PortableBindingJson, WritesEachMemberByItsRule) {
  struct Case {
    std::string name;
    PortableBinding binding;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a null constant is written as a value", {}, R"({"value":null})"},
      {"a constant in its digest form",
       {.Value = Decoded(R"({"b":1.50,"a":"<"})")},
       R"({"value":{"a":"\u003c","b":1.5}})"},
      {"a source path writes no value",
       {.From = "state.a", .Value = json::Value("unused")},
       R"({"from":"state.a"})"},
      {"a tree writes no value",
       {.Tree = FromNode("state.a"), .Value = json::Value(1)},
       R"({"tree":{"kind":"from","from":"state.a"}})"},
      {"a null fallback is written with its flag",
       {.From = "state.a", .HasFallback = true},
       R"({"from":"state.a","fallback":null,"hasFallback":true})"},
      {"a fallback without its flag is not written",
       {.From = "state.a", .Fallback = json::Value("x")},
       R"({"from":"state.a"})"},
      {"mode between value and fallback",
       {.Value = json::Value(false),
        .Mode = "two-way",
        .Fallback = Decoded("1e3"),
        .HasFallback = true},
       R"({"value":false,"mode":"two-way","fallback":1000,"hasFallback":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.binding)), c.want);
  }
}

// Here the kind decides whether the constant is written, not whether one is set: a literal writes
// even null, and a "from" leaves out a value it happens to hold.
TEST(PortableValueJson, WritesTheConstantExactlyForALiteral) {
  // "b" is put in before "a" to show that the fields come out sorted by name.
  PortableValue record{.Kind = "record"};
  record.Fields["b"] = PortableValue{.Kind = "literal", .Value = Decoded("2.50")};
  record.Fields["a"] = PortableValue{.Kind = "from", .From = "state.a"};
  struct Case {
    std::string name;
    PortableValue value;
    std::string want;
  };
  // An empty record or list writes no `fields` or `items` member at all, not an empty one.
  const std::vector<Case> cases = {
      {"a null literal", {.Kind = "literal"}, R"({"kind":"literal","value":null})"},
      {"a literal text",
       {.Kind = "literal", .Value = json::Value("a&b")},
       R"({"kind":"literal","value":"a\u0026b"})"},
      {"a from never writes a constant",
       {.Kind = "from", .Value = json::Value("set anyway"), .From = "x"},
       R"({"kind":"from","from":"x"})"},
      {"a record with its fields by name", record,
       R"({"kind":"record","fields":{"a":{"kind":"from","from":"state.a"},)"
       R"("b":{"kind":"literal","value":2.5}}})"},
      {"an empty record", {.Kind = "record"}, R"({"kind":"record"})"},
      {"a list in order",
       {.Kind = "list", .Items = {{.Kind = "literal", .Value = json::Value(2)}, {.Kind = "list"}}},
       R"({"kind":"list","items":[{"kind":"literal","value":2},{"kind":"list"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.value)), c.want);
  }
}

// The test for leaving the value out is null and nothing wider. False, 0 and the empty text are
// real operands: dropping them would make `equals` false read the same as a condition with no
// operand.
TEST(PortableConditionJson, OmitsTheValueOnlyWhenNull) {
  struct Case {
    std::string name;
    PortableCondition condition;
    std::string want;
  };
  // The nested case also shows that the rule holds for conditions inside an `any`, since each
  // child is written by the same rule.
  const std::vector<Case> cases = {
      {"a null operand is left out",
       {.Kind = "present", .From = "state.a"},
       R"({"kind":"present","from":"state.a"})"},
      {"false is kept",
       {.Kind = "equals", .From = "state.a", .Value = json::Value(false)},
       R"({"kind":"equals","from":"state.a","value":false})"},
      {"zero and the empty text are kept",
       {.Kind = "any",
        .Conditions = {{.Kind = "equals", .From = "a", .Value = json::Value(0)},
                       {.Kind = "equals", .From = "b", .Value = json::Value("")}}},
       R"({"kind":"any","conditions":[{"kind":"equals","from":"a","value":0},)"
       R"({"kind":"equals","from":"b","value":""}]})"},
      {"every text member in order",
       {.Kind = "form-baseline-equals", .From = "a", .OtherFrom = "b", .Form = "f"},
       R"({"kind":"form-baseline-equals","from":"a","otherFrom":"b","form":"f"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ToJson(c.condition)), c.want);
  }
}

TEST(PortableRecordJson, MarksOfEachRecord) {
  // The `then` branch is held twice, as the option's text and as the commands read from it, and
  // the encoder writes both.
  PortableCommand invoke{.Name = "if", .Arguments = {{"then", "message --key=a"}}};
  invoke.Blocks["then"] = {PortableCommand{.Name = "message", .Arguments = {{"key", "a"}}}};
  invoke.Condition = std::make_shared<PortableCondition>(
      PortableCondition{.Kind = "equals", .From = "state.a", .Value = json::Value(1)});
  PortableCommand set{.Name = "state:set"};
  set.Inputs["x"] = PortableBinding{.From = "state.b"};
  set.Value = FromNode("state.c");

  // The only node here with a presentation, a path and a mode; the child and parent below show
  // that these members vanish when unset.
  PortableNode node{.ID = "name", .Type = "field", .From = "state.user.name", .Mode = "edit"};
  node.Presentation = std::make_shared<const typecontract::Presentation>(
      typecontract::Presentation{.Component = "core.text-field", .ValueProperty = "value"});
  // Decoded from 2.0 and expected as 2, so the digest form of numbers also applies to a node's
  // free properties.
  node.Properties["level"] = Decoded("2.0");
  // The same child is placed in the parent's slot and in the full screen's content, so its text
  // must come out the same in both.
  auto child = std::make_shared<PortableNode>(PortableNode{.ID = "c", .Type = "core.text"});
  child->Guard["title-key"] = "k";
  PortableNode parent{.ID = "p", .Type = "core.stack"};
  parent.Slots["content"] = {child};
  parent.Layout["flow"] = "row";

  // Content is optional, and the two ways of being empty differ: without a list it is written as
  // null, with an empty list as [].
  PortableScreen bare{.ID = "main"};
  PortableScreen empty_content{.ID = "main", .Content = PortableNodes{}};
  PortableScreen full{.ID = "main", .Content = PortableNodes{child}};
  full.Layout["width"] = "wide";
  full.Texts["title"] = PortableText{.Key = "core.title"};
  full.Guard["title-key"] = "t";
  full.GuardForms = {"f1", "f2"};
  full.Events["enter"] = {PortableCommand{.Name = "view:invalidate"}};

  struct Case {
    std::string name;
    // Holds the result and not the record, because the rows encode different types. Encoding
    // happens while the table is built, and the loop only compares.
    Expected<json::Value> written;
    std::string want;
  };
  // The rows separate members that are always present from those left out when empty. A node
  // always writes its maps, from properties to layout, even as {}, while guard appears only when
  // filled. A screen always has texts but leaves out an empty layout and empty events. An access
  // always writes its name and its flag, even as "" and false.
  const std::vector<Case> cases = {
      {"a command as written keeps only name and arguments",
       ToJson(PortableCommand{.Name = "feedback:clear"}),
       R"({"name":"feedback:clear","arguments":{}})"},
      {"a command with blocks and a condition", ToJson(invoke),
       R"({"name":"if","arguments":{"then":"message --key=a"},)"
       R"("blocks":{"then":[{"name":"message","arguments":{"key":"a"}}]},)"
       R"("condition":{"kind":"equals","from":"state.a","value":1}})"},
      {"a command with inputs and a value", ToJson(set),
       R"({"name":"state:set","arguments":{},"inputs":{"x":{"from":"state.b"}},)"
       R"("value":{"kind":"from","from":"state.c"}})"},
      {"a text always has its parameters", ToJson(PortableText{.Key = "k"}),
       R"({"key":"k","parameters":{}})"},
      {"a state initialised with null", ToJson(PortableState{.Name = "s", .Type = "json_value"}),
       R"({"name":"s","type":"json_value","initial":{"value":null}})"},
      {"a sensitive state from a path",
       ToJson(PortableState{.Name = "s",
                            .Type = "short_text",
                            .Initial = {.From = "state.a"},
                            .Sensitive = true,
                            .Persist = "session"}),
       R"({"name":"s","type":"short_text","initial":{"from":"state.a"},"sensitive":true,)"
       R"("persist":"session"})"},
      {"a resource without commands has empty lists",
       ToJson(PortableResource{
           .Name = "r", .Operation = "orders.list", .Load = "manual", .Concurrency = "latest"}),
       R"({"name":"r","operation":"orders.list","arguments":{},"load":"manual",)"
       R"("concurrency":"latest","success":[],"error":[]})"},
      {"a resource with its optional texts",
       ToJson(PortableResource{.Name = "r",
                               .Operation = "o",
                               .Load = "on-enter",
                               .Concurrency = "latest",
                               .Debounce = "250ms",
                               .EmptyFrom = "state.q",
                               .Error = {PortableCommand{.Name = "feedback:clear"}}}),
       R"({"name":"r","operation":"o","arguments":{},"load":"on-enter","concurrency":"latest",)"
       R"("debounce":"250ms","emptyFrom":"state.q","success":[],)"
       R"("error":[{"name":"feedback:clear","arguments":{}}]})"},
      {"an access requirement always writes name and flag",
       ToJson(PortableAccess{.Permission = "orders.read", .Required = true}),
       R"({"name":"","permission":"orders.read","required":true,"arguments":{}})"},
      {"an optional access", ToJson(PortableAccess{.Name = "edit", .Permission = "p"}),
       R"({"name":"edit","permission":"p","required":false,"arguments":{}})"},
      {"a field node with its presentation", ToJson(node),
       R"({"id":"name","type":"field","from":"state.user.name","mode":"edit",)"
       R"("presentation":{"component":"core.text-field","valueProperty":"value"},)"
       R"("properties":{"level":2},"bindings":{},"texts":{},"slots":{},"events":{},)"
       R"("conditions":{},"layout":{}})"},
      {"a node with a child, the child's guard set", ToJson(parent),
       R"({"id":"p","type":"core.stack","properties":{},"bindings":{},"texts":{},)"
       R"("slots":{"content":[{"id":"c","type":"core.text","properties":{},"bindings":{},)"
       R"("texts":{},"slots":{},"events":{},"conditions":{},"layout":{},)"
       R"("guard":{"title-key":"k"}}]},"events":{},"conditions":{},"layout":{"flow":"row"}})"},
      {"a screen without content:set", ToJson(bare), R"({"id":"main","texts":{},"content":null})"},
      {"a screen with an empty content body", ToJson(empty_content),
       R"({"id":"main","texts":{},"content":[]})"},
      {"a screen with every member", ToJson(full),
       R"({"id":"main","layout":{"width":"wide"},"texts":{"title":{"key":"core.title",)"
       R"("parameters":{}}},"content":[{"id":"c","type":"core.text","properties":{},)"
       R"("bindings":{},"texts":{},"slots":{},"events":{},"conditions":{},"layout":{},)"
       R"("guard":{"title-key":"k"}}],"guard":{"title-key":"t"},"guardForms":["f1","f2"],)"
       R"("events":{"enter":[{"name":"view:invalidate","arguments":{}}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(c.written), c.want);
  }
}

// Catalogs, states, resources and access are optional lists and turn into null when never set.
// Screens and syntax are plain lists and turn into [], and actions into {}. Dependencies and
// source locations are left out while empty.
TEST(PortableDocumentJson, ListsNeverMadeAreNullAndActionsAnEmptyObject) {
  PortableDocument document{.Source = "view:add", .Format = std::string(kPortableFormat)};
  document.Screens.push_back(PortableScreen{.ID = "main"});
  EXPECT_EQ(Text(ToJson(document)),
            std::string(R"({"source":"view:add","format":"portable-ui/1.0","context":"",)"
                        R"("catalogs":null,"states":null,"resources":null,)"
                        R"("screens":[{"id":"main","texts":{},"content":null}],)"
                        R"("access":null,"actions":{},"catalogue":)") +
                std::string(kEmptyCatalogue) + R"(,"syntax":[]})");
}

// The counterpart of the test above: lists that are set but empty are written as [], not null, so
// the encoding keeps the difference between an empty list and none.
TEST(PortableDocumentJson, EveryMemberInFieldOrder) {
  // The source locations are given with the state first and expected with the screen first,
  // because they are written sorted by key.
  PortableDocument document{
      .DefinitionDependencies = {"shared/a.vorn"},
      .Source = "s",
      .SourceLocations = {{"state:add:b", {.Line = 4}}, {"screen:main", {.Line = 2}}},
      .Format = std::string(kPortableFormat),
      .Context = "shop.home",
      .Catalogs = std::vector<std::string>{},
      .States = std::vector<PortableState>{{.Name = "b", .Type = "bool"}},
      .Resources = std::vector<PortableResource>{},
      .Access = std::vector<PortableAccess>{},
      .Syntax = {PortableCommand{.Name = "context:use",
                                 .Arguments = {{"destination", "shop.home"}}}},
  };
  document.Actions["save"] = {PortableCommand{.Name = "feedback:clear"}};
  EXPECT_EQ(Text(ToJson(document)),
            std::string(R"({"definitionDependencies":["shared/a.vorn"],"source":"s",)"
                        R"("sourceLocations":{"screen:main":{"line":2},"state:add:b":{"line":4}},)"
                        R"("format":"portable-ui/1.0","context":"shop.home","catalogs":[],)"
                        R"("states":[{"name":"b","type":"bool","initial":{"value":null}}],)"
                        R"("resources":[],"screens":[],"access":[],)"
                        R"("actions":{"save":[{"name":"feedback:clear","arguments":{}}]},)"
                        R"("catalogue":)") +
                std::string(kEmptyCatalogue) +
                R"(,"syntax":[{"name":"context:use","arguments":{"destination":"shop.home"}}]})");
}

// 1e400 lies beyond the largest double, about 1.8e308. The literal is accepted as a JSON value, so
// the failure arises only when it is encoded.
TEST(PortableDocumentJson, AFreeValueBeyondADoubleFails) {
  Expected<json::Value> huge = json::Value::FromNumberLiteral("1e400");
  ASSERT_THAT(huge, IsOk());
  PortableNode node{.ID = "n", .Type = "core.text"};
  node.Properties["level"] = *huge;
  PortableDocument document;
  // The number sits in a property of a node inside a screen, so the error has to travel up through
  // each level to reach the document's result.
  document.Screens.push_back(
      PortableScreen{.ID = "main", .Content = PortableNodes{std::make_shared<PortableNode>(node)}});

  EXPECT_THAT(ToJson(PortableBinding{.Value = *huge}), HasError(ErrorCode::kOutOfRange));
  EXPECT_THAT(ToJson(document), HasError(ErrorCode::kOutOfRange));
  // The artifact id of a document that does not encode is the digest of no bytes.
  EXPECT_EQ(PortableArtifactID(document), typecontract::Sha256Hex(""));
}

// The value is nested 5000 arrays deep, and both reading and writing must get through it. Code
// that spent a stack frame on each level would be at risk here.
TEST(PortableDocumentJson, DeepFreeValuesDoNotExhaustTheStack) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string text = Text(ToJson(PortableBinding{.Value = Decoded(deep)}));
  EXPECT_EQ(text, R"({"value":)" + deep + "}");
}

TEST(EncodePortable, WritesOneViewAddWithTheCanonicalBody) {
  // The double blanks, the indentation, the unsorted options and the comment line would all be
  // lost in a rebuild, so finding them in the output proves that the body was copied.
  const std::string definitions_body =
      "definitions:import --path=shared/forms.vorn --as=forms\n"
      "  screen:add   --id=main --body=\"text:set --role=title --key=core.action.save\"\n"
      "# kept as written";
  struct Case {
    std::string name;
    std::string source;
    std::string syntax;
    std::string want;
  };
  // The body comes from the source if that reads as exactly one view:add, and is otherwise rebuilt
  // from the syntax with sorted options. A body of several lines goes into a heredoc, a single
  // line into quotes with its inner quotes escaped. In the last row the innermost text holds
  // VORN_VIEW, so the screen's body takes VORN_VIEW_; the view's body then holds that marker as
  // well and needs VORN_VIEW__.
  const std::vector<Case> cases = {
      {"the body rebuilt with sorted options, one command a line", "",
       "context:use --destination=shop.home\n"
       "screen:add --id=main --body=\"text:set --role=title --key=core.action.save\"",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" --body=<<VORN_VIEW\n"
       "context:use --destination=\"shop.home\"\n"
       "screen:add --body=\"text:set --role=title --key=core.action.save\" --id=\"main\"\n"
       "VORN_VIEW\n"},
      {"a body of one line stays inline", "", "context:use --destination=shop.home",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" "
       "--body=\"context:use --destination=\\\"shop.home\\\"\"\n"},
      {"an empty body", "", "",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" --body=\"\"\n"},
      {"a kept source keeps its body byte for byte and takes the view's id",
       "view:add --format=portable-ui/1.0 --id=old --body=<<EOF\n" + definitions_body + "\nEOF\n",
       "context:use --destination=ignored",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" --body=<<VORN_VIEW\n" +
           definitions_body + "\nVORN_VIEW\n"},
      {"a kept source of two view:add is rebuilt",
       "view:add --id=a --body=x\nview:add --id=b --body=y\n",
       "context:use --destination=shop.home",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" "
       "--body=\"context:use --destination=\\\"shop.home\\\"\"\n"},
      {"a kept source that does not read is rebuilt", "view:add --id=\"home",
       "context:use --destination=shop.home",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" "
       "--body=\"context:use --destination=\\\"shop.home\\\"\"\n"},
      {"the heredoc marker is lengthened while the body holds it", "",
       "screen:add --id=main --body=<<EOF\ntext:set --role=title --key=a\nVORN_VIEW\nEOF",
       "view:add --id=\"home\" --format=\"portable-ui/1.0\" --body=<<VORN_VIEW__\n"
       "screen:add --body=<<VORN_VIEW_\n"
       "text:set --role=title --key=a\n"
       "VORN_VIEW\n"
       "VORN_VIEW_ --id=\"main\"\n"
       "VORN_VIEW__\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view's id is "home" throughout, so the row whose source says `--id=old` shows that the
    // view's id replaces the one in the source.
    const View view = PortableView("home", {.Source = c.source, .Syntax = SyntaxOf(c.syntax)});
    EXPECT_EQ(EncodePortable(view), c.want);
  }
}

// Without a portable document there is nothing to encode, and the result is empty text, not an
// error.
TEST(EncodePortable, AViewWithoutAPortableDocumentHasNoSource) {
  EXPECT_EQ(EncodePortable(View{.ID = "legacy"}), "");
}

// The id covers the syntax as well as the source, so equal ids need the options to be in one order
// in both, whatever order they were written in.
TEST(EncodePortable, ReorderedOptionsGiveTheSameSourceAndId) {
  PortableDocument first{.Format = std::string(kPortableFormat),
                         .Syntax = SyntaxOf("state:add --name=a --type=bool --initial-value=true\n"
                                            "screen:add --id=main --body=\"\"")};
  PortableDocument second{.Format = std::string(kPortableFormat),
                          .Syntax = SyntaxOf("state:add --initial-value=true --type=bool --name=a\n"
                                             "screen:add --body=\"\" --id=main")};
  // Source is still empty during this call, so the text is built from the syntax. It is assigned
  // before the ids are compared because it is part of what they hash.
  first.Source = EncodePortable(PortableView("home", first));
  second.Source = EncodePortable(PortableView("home", second));
  EXPECT_EQ(first.Source, second.Source);
  EXPECT_EQ(PortableArtifactID(first), PortableArtifactID(second));
}

// Spells out the hashed bytes in full: an object with the platform first and then the document.
// Any change to the encoding shows up here as a different digest, which would also change the ids
// of documents that themselves stayed the same.
TEST(PortableArtifactID, HashesThePlatformAndTheDocument) {
  const PortableDocument document{.Source = "s", .Format = std::string(kPortableFormat)};
  const std::string bytes =
      R"({"platform":"web","document":{"source":"s","format":"portable-ui/1.0","context":"",)"
      R"("catalogs":null,"states":null,"resources":null,"screens":[],"access":null,)"
      R"("actions":{},"catalogue":)" +
      std::string(kEmptyCatalogue) + R"(,"syntax":[]}})";
  EXPECT_EQ(PortableArtifactID(document), typecontract::Sha256Hex(bytes));
}

TEST(PortableArtifactID, NamesTheWholeDocument) {
  // Builds the same document apart from the line recorded for its screen. The source must be set
  // last, since it is encoded from the syntax.
  const auto compiled = [](int screen_line) {
    PortableDocument document{.SourceLocations = {{"screen:main", {.Line = screen_line}}},
                              .Format = std::string(kPortableFormat),
                              .Catalogue = NewPortableCatalogue(),
                              .Syntax = SyntaxOf("screen:add --id=main --body=\"\"")};
    document.Screens.push_back(PortableScreen{.ID = "main", .Content = PortableNodes{}});
    document.Source = EncodePortable(PortableView("home", document));
    return document;
  };
  const std::string id = PortableArtifactID(compiled(2));
  // A SHA-256 digest is 32 bytes, so 64 characters in hexadecimal; the next check allows only
  // lower-case digits.
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second, separately built document gives the same id, so the id depends on content alone.
  EXPECT_EQ(PortableArtifactID(compiled(2)), id);
  // The declaration moved to another line: the source is the same, the id is not.
  EXPECT_EQ(compiled(3).Source, compiled(2).Source);
  // The line is part of `sourceLocations`, which is inside the hashed document, although it never
  // appears in the source text.
  EXPECT_NE(PortableArtifactID(compiled(3)), id);
}

TEST(PortableArtifactID, IsTheDigestOfTheWholeDocumentWithItsCatalogue) {
  PortableDocument document{.Format = std::string(kPortableFormat),
                            .Context = "home",
                            .Catalogue = NewPortableCatalogue(),
                            .Syntax = SyntaxOf("screen:add --id=main --body=\"\"")};
  document.Screens.push_back(PortableScreen{.ID = "main", .Content = PortableNodes{}});
  // A free value that names a member "catalogue" and holds null, as the catalogue's slot does.
  document.States = std::vector<PortableState>{
      {.Name = "s",
       .Type = "json_value",
       .Initial = {.Value = json::Value(json::Object{{"catalogue", json::Value()}})}}};
  document.Source = EncodePortable(PortableView("home", document));
  // Computes the expected id the plain way, by building the whole document as one JSON value and
  // hashing it. PortableArtifactID has to agree with it however it puts its bytes together.
  const auto whole = [](const PortableDocument& d) {
    Expected<json::Value> value = ToJson(d);
    EXPECT_THAT(value, IsOk());
    return DigestHex(json::Value(
        json::Object{{"platform", json::Value("web")}, {"document", std::move(*value)}}));
  };
  EXPECT_EQ(PortableArtifactID(document), whole(document));
  PortableDocument other = document;
  // Edit must change the catalogue of `other` alone. The two documents are equal in everything
  // else, so if the change reached `document` too, the ids would match and the last of these
  // checks would fail.
  other.Catalogue.Edit().Languages->push_back("fr");
  // The id has to follow the edit: a catalogue text kept from before "fr" was added would give a
  // digest that differs from the full one.
  EXPECT_EQ(PortableArtifactID(other), whole(other));
  EXPECT_NE(PortableArtifactID(other), PortableArtifactID(document));

  // The view's document text is the same text around the catalogue's.
  View view = PortableView("home", document);
  const Expected<json::Value> value = ToJson(view.Document);
  ASSERT_THAT(value, IsOk());
  // Splits the document's text at the catalogue's place, so that the catalogue's own text can be
  // put between the two halves.
  const Expected<TextAroundSlot> around = DocumentTextAroundCatalogue(view.Document);
  ASSERT_THAT(around, IsOk());
  ASSERT_THAT(document.Catalogue.JsonText(), IsOk());
  // Joining the three pieces must give the compact text byte for byte. Had the split been made at
  // the state's "catalogue" member instead, the catalogue would land inside that state and the
  // texts would differ.
  EXPECT_EQ(around->before + *document.Catalogue.JsonText() + around->after,
            json::WriteCompact(*value));
  // The key belongs to the first half and only the value is cut out.
  EXPECT_TRUE(around->before.ends_with("\"catalogue\":"));
}

}  // namespace
}  // namespace vorn::viewdocument

namespace vorn::viewdocument {
namespace {

using typecontract::Registry;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasError;
using ::vorn::testing::HasValue;

// The alias has no fields of its own, only `counter` as its base, so that a path through it has to
// follow the base to find `total`. No type named missing.type is registered, which the failing
// rows depend on.
Registry Types() {
  Registry registry;
  registry.Put({.ID = "bool", .Kind = "bool"});
  registry.Put({.ID = "short_text", .Kind = "short_text"});
  registry.Put({.ID = "json_value", .Kind = "json"});
  registry.Put({.ID = "integer", .Kind = "integer"});
  registry.Put({.ID = "counter",
                .Kind = "object",
                .Fields = {{.Name = "total", .Type = "integer", .Required = true}}});
  registry.Put({.ID = "counter.alias", .Kind = "simple", .Base = "counter"});
  registry.Put({.ID = "orders", .Kind = "object", .Fields = {{.Name = "size", .Type = "integer"}}});
  return registry;
}

PortableResolution Tables() {
  PortableResolution tables;
  // "ghost" has a type that the registry lacks. The table accepts that, and the fault shows only
  // when a path goes on into the type.
  tables.States = {{"count", "counter"}, {"alias", "counter.alias"}, {"ghost", "missing.type"}};
  tables.Resources = {{"list", "orders"}};
  // "id" occurs twice with different types and is expected to resolve to integer, so the later
  // entry wins. "blank" has an empty type and counts as unresolved.
  tables.Context.Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text"},
                                                 {.Name = "id", .Type = "integer"},
                                                 {.Name = "blank", .Type = ""}};
  return tables;
}

// Covers the scopes that can be typed. Only states, resource data, context and item are looked up;
// request, form and access paths get fixed types without the name being known to the tables.
TEST(ResolvePortablePath, TypesEveryScope) {
  const Registry registry = Types();
  const PortableResolution tables = Tables();
  struct Row {
    std::string path;
    std::string item;
    std::string want;
  };
  // A trailing dot adds no field, so "state.count." is still counter. The request members match
  // exactly: `input` is json_value, but "input.x" falls back to bool. An undeclared resource still
  // has a boolean `pending`, while its `data` fails in the table below.
  const Row rows[] = {
      {"state.count", "", "counter"},
      {"state.count.total", "", "integer"},
      {"state.alias.total", "", "integer"},
      {"state.count.", "", "counter"},
      {"request.save.pending", "", "bool"},
      {"request.save.idempotencyKey", "", "short_text"},
      {"request.save.input", "", "json_value"},
      {"request.save.input.x", "", "bool"},
      {"request.save", "", "bool"},
      {"resource.list.data", "", "orders"},
      {"resource.list.data.size", "", "integer"},
      {"resource.list.pending", "", "bool"},
      {"resource.nope.pending", "", "bool"},
      {"resource.list", "", "bool"},
      {"form.edit.dirty", "", "bool"},
      {"form.", "", "bool"},
      {"access.admin", "", "bool"},
      {"context.id", "", "integer"},
      {"item", "counter", "counter"},
      {"item.total", "counter", "integer"},
      {"item.", "counter", "counter"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_THAT(ResolvePortablePath(tables, registry, row.path, row.item), HasValue(row.want));
  }
}

// Tells the failures apart: no dot gives an invalid path, an unheard-of first part an unknown
// scope, and a missing name or type an unresolved path.
TEST(ResolvePortablePath, FailsWithTheNamedPath) {
  const Registry registry = Types();
  const PortableResolution tables = Tables();
  struct Row {
    std::string path;
    std::string item;
    std::string error;
  };
  // "item" alone is valid only if an item type is passed, so with none it is an invalid path. The
  // row with a zero byte gives explicit lengths, because a plain literal would stop at that byte:
  // 5 for the path, and 17 for the message, which is the 14 characters of "unknown scope " plus 3.
  const Row rows[] = {
      {"state", "", "invalid path state"},
      {"item", "", "invalid path item"},
      {"", "", "invalid path "},
      {"item.name", "", "unresolved path item.name"},
      {"page.title", "", "unknown scope page"},
      {".x", "", "unknown scope "},
      {std::string("p\0g.x", 5), "", std::string("unknown scope p\0g", 17)},
      {"state.nope", "", "unresolved path state.nope"},
      {"resource.nope.data", "", "unresolved path resource.nope.data"},
      {"context.other", "", "unresolved path context.other"},
      {"context.blank", "", "unresolved path context.blank"},
      // Errors of the registry's Path come back unchanged.
      {"state.count.nope", "", "unknown path counter.nope"},
      {"state.ghost.x", "", "unknown type missing.type"},
      {"item.x", "integer", "unknown path integer.x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const Expected<std::string> got = ResolvePortablePath(tables, registry, row.path, row.item);
    EXPECT_THAT(got, ErrorIs(row.error));
    // Errors passed on from the registry must carry the same code as those made here.
    EXPECT_THAT(got, HasError(ErrorCode::kInvalidArgument));
  }
}

// The resolver refers to the tables and does not copy them: a state added after it was made is
// found. The tables must therefore outlive it, and can be filled step by step while it is already
// in use.
TEST(ResolvePortablePath, ResolverSeesTheTablesWhenCalled) {
  const Registry registry = Types();
  PortableResolution tables;
  const PortablePathResolver resolve = NewPortablePathResolver(tables, registry);
  // The failing call comes first to show that an unresolved path is not remembered, since the
  // state resolves once it has been added.
  EXPECT_THAT(resolve("state.count", ""), ErrorIs("unresolved path state.count"));
  tables.States.emplace("count", "counter");
  EXPECT_THAT(resolve("state.count.total", ""), HasValue(std::string("integer")));
}

}  // namespace
}  // namespace vorn::viewdocument
