/*
 * Runs a table of small changes to one hand-built view through both forms of the projection and
 * checks the error or parts of the result. BaseView wraps Catalogue in a new document for each
 * run, helpers such as AddState and OnEnter edit that document in place, and the main loop
 * compares the view's JSON before and after projecting. Further tests project a view compiled from
 * text, compare the named entry points with the common body, project one view from several
 * threads, and tabulate which values count as empty.
 */
#include "scripts/viewdocument/public_projection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/reader.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/shop_view_test.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using typecontract::Field;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A text that does not parse records a failure and yields null. EXPECT is used because the ASSERT
// macros cannot stand in a function that returns a value.
json::Value Json(std::string_view text) {
  Expected<json::Value> value = json::Parse(text);
  EXPECT_THAT(value, IsOk()) << text;
  return value ? std::move(*value) : json::Value();
}

// One locale with one form and no parameters set, so keeping such a message leads to no further
// types.
PortableMessage Message() { return PortableMessage{.Locales = {{"en", {{"other", "x"}}}}}; }

// The catalogue every case starts from: public, guest and member destinations, operations of
// each access, a password type with a record and a list of it, messages of the core, of a
// project component and of a destination.
PortableCatalogue Catalogue() {
  PortableCatalogue catalogue;
  catalogue.RuntimeABI = "abi-1";
  catalogue.ContractSetID = "set-1";
  // Differs from the list BaseView puts on the document, so a check can tell which of the two ends
  // up in the projection.
  catalogue.Catalogs = std::vector<std::string>{"from-the-catalogue"};
  catalogue.Types.Put({.ID = "short_text", .Kind = "string"});
  catalogue.Types.Put({.ID = "flag", .Kind = "boolean"});
  catalogue.Types.Put({.ID = "count", .Kind = "integer"});
  // This type is secret by its native validation and pin by the component that presents it, the
  // two marks SafePublicSecrets looks for.
  catalogue.Types.Put({.ID = "password", .Kind = "string", .NativeValidation = "password"});
  catalogue.Types.Put({.ID = "pin",
                       .Kind = "string",
                       .Presentations = {{"edit", {.Component = "core.secret-field"}}}});
  // Has storage and Go names that the projection removes, next to a TSName that it keeps. The
  // message shop.user is referred to only by the label key here, so it shows whether a type's
  // fields were followed.
  catalogue.Types.Put({.ID = "login",
                       .Kind = "object",
                       .Fields = {{.Name = "user", .Type = "short_text", .LabelKey = "shop.user"},
                                  {.Name = "secret", .Type = "password"}},
                       .Storage = typecontract::Storage{.Strategy = "table"},
                       .Implementation = typecontract::Implementation{
                           .GoPackage = "example.com/x", .GoName = "Login", .TSName = "Login"}});
  catalogue.Types.Put({.ID = "logins", .Kind = "list", .ElementType = "login"});
  // A type that refers to itself lets a case nest a value to any depth while each level still has
  // a known type.
  catalogue.Types.Put(
      {.ID = "loop", .Kind = "object", .Fields = {{.Name = "next", .Type = "loop"}}});
  // shop.home is the context in BaseView, so its title key is what brings shop.title into the
  // projection.
  catalogue.Destinations = {
      {"shop.home", {.Access = "public", .TitleKey = "shop.title", .Path = "/"}},
      {"shop.visit", {.Access = "guest", .Path = "/visit"}},
      {"shop.member", {.Access = "authenticated", .Path = "/member"}},
  };
  // Only orders.recent has a sample and an authorization, so it shows both the sample being
  // dropped and the permission being followed.
  catalogue.Operations = {
      {"orders.recent",
       {.Access = "public",
        .Sample = Json("[1]"),
        .HasSample = true,
        .Kind = "read",
        .Result = "short_text",
        .Authorization = "shop.read"}},
      {"orders.guest", {.Access = "guest", .Kind = "read", .Result = "short_text"}},
      {"orders.private", {.Access = "authenticated", .Kind = "write", .Result = "flag"}},
  };
  // The service has a method that no operation names and several fields the trimmed container
  // leaves out, so a trimmed copy can be told from a whole one. It declares no guest or private
  // method, so those operations are kept without a method contract.
  catalogue.Services = {
      {"orders",
       {.Name = "orders",
        .Kind = "service",
        .Model = "Order",
        .Doc = "Orders",
        .Dependencies = {"db"},
        .Methods = {{"recent",
                     {.Name = "recent",
                      .Doc = "Recent",
                      .Examples = {{.Name = "e"}},
                      .MCP = protocol::MethodMCP{}}},
                    {"unused", {.Name = "unused"}}}}},
  };
  catalogue.Permissions = {{"shop.read", std::vector<Field>{{.Name = "shop", .Type = "count"}}}};
  // The first component declares no messages and falls back to its prefix. The second has an empty
  // list, which would lead to the same rule, but its core prefix excludes it.
  catalogue.Components = {{"acme-x.card", {}},
                          {"core.text", {.Messages = std::vector<std::string>{}}}};
  catalogue.Messages = {{"core.ok", Message()},
                        {"shop.title", Message()},
                        {"shop.user", Message()},
                        {"acme_x.hello", Message()},
                        {"shop.unused", Message()}};
  return catalogue;
}

// A portable view in the context shop.home with one screen of one core.text node.
View BaseView() {
  // Each call makes a new document, so a case can edit it in place without affecting the view of
  // another case.
  auto document = std::make_shared<PortableDocument>();
  document->Format = std::string(kPortableFormat);
  document->Context = "shop.home";
  document->Catalogs = std::vector<std::string>{"from-the-view"};
  // Source, dependencies, locations and syntax are filled so that finding them empty after the
  // projection proves they were dropped.
  document->Source = "view:add --id=home";
  document->DefinitionDependencies = {"herd/shared/a.vorn"};
  document->SourceLocations = {{"screen:main", {.Line = 2}}};
  document->Syntax = {PortableCommand{.Name = "screen:add"}};
  document->Catalogue = Catalogue();
  auto node = std::make_shared<PortableNode>(PortableNode{.ID = "t", .Type = "core.text"});
  document->Screens.push_back(PortableScreen{.ID = "main", .Content = PortableNodes{node}});
  return View{
      .GeneratedFrom = {"src"},
      .ArtifactID = "art",
      .ID = "home",
      .Kind = "mockup",
      .Title = "Home",
      .Document = Document{
          .Format = std::string(kPortableFormat), .Portable = std::move(document), .Version = 1}};
}

PortableCommand Command(std::string name, NameMap<std::string> arguments) {
  return PortableCommand{.Name = std::move(name), .Arguments = std::move(arguments)};
}

// Sets only the plain initial value. A case that needs a fallback or a tree adds it to the
// returned state before passing it to AddState.
PortableState State(std::string name, std::string type, json::Value initial,
                    bool sensitive = false) {
  return PortableState{.Name = std::move(name),
                       .Type = std::move(type),
                       .Initial = {.Value = std::move(initial)},
                       .Sensitive = sensitive};
}

// BaseView leaves States unset, so the first call creates the list and later calls append to it.
void AddState(View& view, PortableState state) {
  PortableDocument& document = *view.Document.Portable;
  if (!document.States) document.States.emplace();
  document.States->push_back(std::move(state));
}

// Relies on the one screen BaseView makes. Indexing Events creates the "enter" list when it is not
// there yet.
void OnEnter(View& view, PortableCommand command) {
  view.Document.Portable->Screens[0].Events["enter"].push_back(std::move(command));
}

// The reference points into `projected`, which has to stay alive while the result is used.
const PortableCatalogue& Minimal(const View& projected) {
  return *projected.Document.Portable->Catalogue;
}

// Keeps the order of the map, and ElementsAre checks that order too.
template <class Map>
std::vector<std::string> Keys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Gives one text per view, so two views can be compared as strings. A view that cannot be written
// records a failure and yields an empty string.
std::string JsonOf(const View& view) {
  Expected<json::Value> written = ToJson(view);
  EXPECT_THAT(written, IsOk());
  return written ? DigestText(*written) : std::string();
}

// One change to BaseView and what each form makes of it. When a form has an error text, `check` is
// not called for it, and `check` may be null where success is all that is tested.
struct Case {
  std::string name;
  std::function<void(View&)> change;
  // The error of each form; empty: it projects.
  std::string plain_error;
  std::string public_error;
  // Checks the projection of each form that succeeds.
  std::function<void(const View& projected, bool public_form)> check;
};

TEST(RendererProjection, Cases) {
  // The text says "public view" even when the plain form refuses, since AddOperation has a single
  // message for a missing operation and a non-public one.
  const std::string kOperationRefused = "public view home references non-public operation ";
  const std::vector<Case> cases = {
      {"a view that reaches no message keeps the core messages and drops compile data",
       [](View&) {}, "", "",
       [](const View& projected, bool) {
         const PortableDocument& document = *projected.Document.Portable;
         // Nothing refers to core.ok; its prefix alone keeps it. shop.title comes from the title
         // key of the context, and the other three messages have no path from this view.
         EXPECT_THAT(Keys(Minimal(projected).Messages), ElementsAre("core.ok", "shop.title"));
         EXPECT_TRUE(document.Source.empty());
         EXPECT_TRUE(document.DefinitionDependencies.empty());
         EXPECT_TRUE(document.SourceLocations.empty());
         EXPECT_TRUE(document.Syntax.empty());
         EXPECT_EQ(Minimal(projected).RuntimeABI, "abi-1");
         EXPECT_EQ(Minimal(projected).ContractSetID, "set-1");
         EXPECT_EQ(Minimal(projected).Catalogs, std::vector<std::string>{"from-the-view"});
         EXPECT_THAT(Keys(Minimal(projected).Destinations), ElementsAre("shop.home"));
         EXPECT_THAT(Keys(Minimal(projected).Components), ElementsAre("core.text"));
         EXPECT_EQ(projected.ArtifactID, "art");
         EXPECT_EQ(projected.GeneratedFrom, std::vector<std::string>{"src"});
         EXPECT_EQ(projected.Document.Version, 1);
       }},
      {"a legacy view", [](View& view) { view.Document = Document{.Version = 1}; },
       "renderer projection requires portable-ui", "renderer projection requires portable-ui",
       nullptr},
      {"an authenticated context",
       [](View& view) { view.Document.Portable->Context = "shop.member"; }, "",
       "missing accessible context for view home", nullptr},
      {"a context the catalogue lacks",
       [](View& view) { view.Document.Portable->Context = "shop.nowhere"; },
       "missing accessible context for view home", "missing accessible context for view home",
       nullptr},
      {"navigating to member and guest destinations",
       [](View& view) {
         // Both arguments are looked up. The public form leaves shop.member out without failing
         // and keeps shop.visit, because guest access is enough for a destination.
         OnEnter(view, Command("navigate", {{"destination", "shop.member"},
                                            {"fallback-destination", "shop.visit"}}));
       },
       "", "",
       [](const View& projected, bool public_form) {
         if (public_form) {
           EXPECT_THAT(Keys(Minimal(projected).Destinations),
                       ElementsAre("shop.home", "shop.visit"));
         } else {
           EXPECT_THAT(Keys(Minimal(projected).Destinations),
                       ElementsAre("shop.home", "shop.member", "shop.visit"));
         }
       }},
      {"invoking a public operation",
       [](View& view) {
         OnEnter(view, Command("invoke", {{"operation", "orders.recent"}}));
       },
       "", "",
       [](const View& projected, bool public_form) {
         const PortableOperation& kept = Minimal(projected).Operations.at("orders.recent");
         // The flag and the sample change together: the public form clears both, the plain form
         // keeps both.
         EXPECT_EQ(kept.HasSample, !public_form);
         EXPECT_EQ(kept.Sample.is_null(), public_form);
         // Reached step by step: the authorization of the operation names shop.read, the
         // permission has a field of type count, and following that field stores the type checked
         // next.
         EXPECT_EQ(Minimal(projected).Permissions.at("shop.read"),
                   (std::vector<Field>{{.Name = "shop", .Type = "count"}}));
         EXPECT_NE(Minimal(projected).Types.Find("count"), nullptr);
         const protocol::MethodContainer& service = Minimal(projected).Services.at("orders");
         EXPECT_EQ(service.Name, "orders");
         // The catalogue sets Model, Doc and Dependencies, so finding them empty shows that a new
         // container was built instead of copying the old one.
         EXPECT_TRUE(service.Model.empty());
         EXPECT_TRUE(service.Doc.empty());
         EXPECT_TRUE(service.Dependencies.empty());
         EXPECT_THAT(Keys(service.Methods), ElementsAre("recent"));
         const protocol::MethodContract& method = service.Methods.at("recent");
         EXPECT_TRUE(method.Doc.empty());
         EXPECT_TRUE(method.Examples.empty());
         EXPECT_FALSE(method.MCP.has_value());
       }},
      {"invoking a guest operation",
       [](View& view) {
         // The operation exists, so the plain form takes it. Guest access is not enough for an
         // operation in the public form.
         OnEnter(view, Command("invoke", {{"operation", "orders.guest"}}));
       },
       "", kOperationRefused + "orders.guest", nullptr},
      {"a resource of an authenticated operation",
       [](View& view) {
         view.Document.Portable->Resources =
             std::vector<PortableResource>{{.Name = "r", .Operation = "orders.private"}};
       },
       "", kOperationRefused + "orders.private", nullptr},
      {"an operation the catalogue lacks, nested in a block",
       [](View& view) {
         // The invoke sits in a block of an action, so it is found only if the walk descends into
         // blocks. The operation does not exist at all, which is why the plain form fails as well.
         PortableCommand outer = Command("if", {});
         outer.Blocks["then"] = {Command("invoke", {{"operation", "orders.gone"}})};
         view.Document.Portable->Actions["go"] = {outer};
       },
       kOperationRefused + "orders.gone", kOperationRefused + "orders.gone", nullptr},
      {"an optional access entry",
       [](View& view) {
         // Required stays false, so the public form accepts the entry and still keeps the
         // permission with its fields.
         view.Document.Portable->Access =
             std::vector<PortableAccess>{{.Name = "a", .Permission = "shop.read"}};
       },
       "", "",
       [](const View& projected, bool) {
         EXPECT_EQ(Minimal(projected).Permissions.at("shop.read"),
                   (std::vector<Field>{{.Name = "shop", .Type = "count"}}));
       }},
      {"a required access entry",
       [](View& view) {
         view.Document.Portable->Access = std::vector<PortableAccess>{
             {.Name = "a", .Permission = "shop.unknown", .Required = true}};
       },
       "", "public view cannot require a session permission",
       [](const View& projected, bool) {
         // The catalogue does not know this permission, so the name is kept with no field list,
         // which differs from an empty list.
         EXPECT_EQ(Minimal(projected).Permissions.at("shop.unknown"), std::nullopt);
       }},
      {"sensitive states that start empty",
       [](View& view) {
         // Covers false, zero, an empty text, an empty list and a record of empty fields. The last
         // one passes the secret check too, since login has a password field and that is empty.
         AddState(view, State("a", "flag", Json("false"), true));
         AddState(view, State("b", "count", Json("0"), true));
         AddState(view, State("c", "short_text", Json(R"("")"), true));
         AddState(view, State("d", "logins", Json("[]"), true));
         AddState(view, State("e", "login", Json(R"({"user":"","secret":""})"), true));
       },
       "", "", nullptr},
      {"a sensitive state that starts true",
       [](View& view) { AddState(view, State("on", "flag", Json("true"), true)); },
       "sensitive renderer state on must start empty",
       "sensitive renderer state on must start empty", nullptr},
      {"a sensitive state with a fallback",
       [](View& view) {
         // The value false would pass by itself; the fallback 1 is checked separately and is not
         // empty.
         PortableState state = State("on", "flag", Json("false"), true);
         state.Initial.Fallback = Json("1");
         AddState(view, std::move(state));
       },
       "sensitive renderer state on must start empty",
       "sensitive renderer state on must start empty", nullptr},
      {"a password with a text",
       [](View& view) { AddState(view, State("pw", "password", Json(R"("x")"))); },
       "renderer state pw contains a nonempty secret",
       "renderer state pw contains a nonempty secret", nullptr},
      {"a secret field presentation with a text",
       [](View& view) { AddState(view, State("pin", "pin", Json(R"("1234")"))); },
       "renderer state pin contains a nonempty secret",
       "renderer state pin contains a nonempty secret", nullptr},
      {"a record whose password field holds a text",
       [](View& view) { AddState(view, State("l", "login", Json(R"({"secret":"x"})"))); },
       "renderer state l contains a nonempty secret", "renderer state l contains a nonempty secret",
       nullptr},
      {"a record whose password field is empty or absent",
       [](View& view) {
         // These states are not sensitive, so user may hold a text and only the password has to be
         // empty. In the second state the password is absent and is read as null.
         AddState(view, State("l", "login", Json(R"({"user":"u","secret":""})")));
         AddState(view, State("m", "login", Json(R"({"user":"u"})")));
       },
       "", "",
       [](const View& projected, bool) {
         // The state names only login. The password type and the shop.user message further down
         // are found by following its fields.
         const typecontract::Type* login = Minimal(projected).Types.Find("login");
         ASSERT_NE(login, nullptr);
         EXPECT_FALSE(login->Storage.has_value());
         ASSERT_TRUE(login->Implementation.has_value());
         EXPECT_TRUE(login->Implementation->GoPackage.empty());
         EXPECT_TRUE(login->Implementation->GoName.empty());
         EXPECT_EQ(login->Implementation->TSName, "Login");
         EXPECT_NE(Minimal(projected).Types.Find("password"), nullptr);
         EXPECT_TRUE(Minimal(projected).Messages.contains("shop.user"));
       }},
      {"a list with one non-empty password",
       [](View& view) {
         // The first item passes with its empty password, so the refusal shows that the check goes
         // on to the second item.
         AddState(view, State("ls", "logins", Json(R"([{"secret":""},{"secret":"x"}])")));
       },
       "renderer state ls contains a nonempty secret",
       "renderer state ls contains a nonempty secret", nullptr},
      {"a record tree whose password field holds a text",
       [](View& view) {
         // The plain value is null and would pass. The text is only in the tree, which
         // PublicInitialTree turns into {"secret":"x"} before the check.
         PortableState state = State("l", "login", json::Value());
         auto tree = std::make_shared<PortableValue>(PortableValue{.Kind = "record"});
         tree->Fields["secret"] = PortableValue{.Kind = "literal", .Value = Json(R"("x")")};
         state.Initial.Tree = tree;
         AddState(view, std::move(state));
       },
       "renderer state l contains a nonempty secret", "renderer state l contains a nonempty secret",
       nullptr},
      {"a tree read from elsewhere",
       [](View& view) {
         // The tree names a source and holds no value, so it converts to null and passes even for
         // a sensitive password.
         PortableState state = State("pw", "password", json::Value(), true);
         state.Initial.Tree =
             std::make_shared<PortableValue>(PortableValue{.Kind = "from", .From = "context.pw"});
         AddState(view, std::move(state));
       },
       "", "", nullptr},
      {"a self-referring type too deep to read",
       [](View& view) {
         // Wraps null in 45 records. The outermost is read at depth 0 and each inner one a level
         // deeper, so the check gives up at depth 41, past the limit of 40, although the value
         // holds no secret.
         std::string nested = "null";
         for (int i = 0; i < 45; ++i) nested = R"({"next":)" + nested + "}";
         AddState(view, State("deep", "loop", Json(nested)));
       },
       "renderer state deep contains a nonempty secret",
       "renderer state deep contains a nonempty secret", nullptr},
      {"routes of every access",
       [](View& view) {
         // Has one route of each access, with the one to be dropped in the middle, so the check
         // also shows that the remaining routes keep their order.
         view.Publication = Publication{
             .Routes = {{.Name = "shop.home", .Path = "/", .Access = "public"},
                        {.Name = "shop.member", .Path = "/m", .Access = "authenticated"},
                        {.Name = "shop.visit", .Path = "/v", .Access = "guest"}},
             .TitleKey = "shop.title"};
       },
       "", "",
       [](const View& projected, bool public_form) {
         ASSERT_TRUE(projected.Publication.has_value());
         std::vector<std::string> paths;
         for (const PublishedRoute& route : projected.Publication->Routes)
           paths.push_back(route.Path);
         if (public_form) {
           EXPECT_THAT(paths, ElementsAre("/", "/v"));
         } else {
           EXPECT_THAT(paths, ElementsAre("/", "/m", "/v"));
         }
         EXPECT_EQ(projected.Publication->TitleKey, "shop.title");
       }},
      {"commands lose the texts their structure carries",
       [](View& view) {
         // The first two arguments share their names with blocks and are removed, and "condition",
         // added below, goes because Condition is set. Only "other" is left, although the "else"
         // block is empty.
         PortableCommand branch = Command("if", {{"then", "t"}, {"else", "e"}, {"other", "o"}});
         branch.Blocks["then"] = {Command("message", {{"key", "shop.unused"}})};
         branch.Blocks["else"] = {};
         branch.Condition =
             std::make_shared<PortableCondition>(PortableCondition{.Kind = "present"});
         branch.Arguments["condition"] = "c";
         PortableCommand call =
             Command("state:set", {{"arguments", "a"}, {"parameters", "p"}, {"to", "x"}});
         // One input is enough to remove "arguments" and "parameters"; "to" has no structured
         // counterpart and stays.
         call.Inputs["x"] = PortableBinding{.From = "state.x"};
         view.Document.Portable->Actions["go"] = {branch, call};
       },
       "", "",
       [](const View& projected, bool) {
         const std::vector<PortableCommand>& go = projected.Document.Portable->Actions.at("go");
         ASSERT_EQ(go.size(), 2u);
         EXPECT_THAT(Keys(go[0].Arguments), ElementsAre("other"));
         EXPECT_THAT(Keys(go[0].Blocks), ElementsAre("else", "then"));
         EXPECT_THAT(Keys(go[1].Arguments), ElementsAre("to"));
         // The key comes from a message command inside the "then" block, so this shows that nested
         // blocks are searched for messages as well.
         EXPECT_TRUE(Minimal(projected).Messages.contains("shop.unused"));
       }},
      {"a project component without messages",
       [](View& view) {
         view.Document.Portable->Screens[0].Content->push_back(
             std::make_shared<PortableNode>(PortableNode{.ID = "c", .Type = "acme-x.card"}));
       },
       "", "",
       [](const View& projected, bool public_form) {
         // The plain form turns acme-x into "acme_x." and finds the message. The public form keeps
         // the component but does not apply the prefix rule.
         EXPECT_EQ(Minimal(projected).Messages.contains("acme_x.hello"), !public_form);
         EXPECT_TRUE(Minimal(projected).Components.contains("acme-x.card"));
       }},
  };
  for (const Case& c : cases) {
    for (const bool public_form : {false, true}) {
      SCOPED_TRACE(c.name + (public_form ? " (public)" : " (plain)"));
      // The change edits the document in place, so each form starts from its own view.
      View view = BaseView();
      c.change(view);
      const std::string before = JsonOf(view);
      const Expected<View> projected = RendererProjectionOf(public_form, view);
      // Stands before the outcome is looked at, so it covers projections that fail as well.
      EXPECT_EQ(JsonOf(view), before) << "the given view changed";
      const std::string& error = public_form ? c.public_error : c.plain_error;
      if (!error.empty()) {
        EXPECT_THAT(projected, ErrorIs(error));
        continue;
      }
      ASSERT_THAT(projected, IsOk());
      EXPECT_EQ(projected->Document.Format, kPortableFormat);
      if (c.check) c.check(*projected, public_form);
    }
  }
}

// The view "home" compiled against the shop catalogue of the compiler's cases, in the public
// destination shop.front, with a state and one text node.
View CompiledView() {
  // The bodies nest by their markers: S encloses the screen, C its content and T the texts of the
  // component, so they close in reverse order.
  return testing::CompileShopView("shop.front",
                                  "state:add --name=count --type=integer --initial-value=0\n"
                                  "screen:add --id=main --body=<<S\n"
                                  "text:set --role=title --key=core.action.save\n"
                                  "content:set --body=<<C\n"
                                  "component:add --id=greeting --type=core.text --body=<<T\n"
                                  "text:set --role=content --key=shop.title\n"
                                  "T\n"
                                  "C\n"
                                  "S\n");
}

// The view comes from compiled text, and its catalogue holds more than it uses. What is kept can
// be traced: integer through the state, core.text through the node greeting and shop.front through
// the context.
TEST(RendererProjection, ACompiledViewKeepsWhatItReaches) {
  const View view = CompiledView();
  ASSERT_NE(view.Document.Portable, nullptr);
  const std::string before = JsonOf(view);
  for (const bool public_form : {false, true}) {
    SCOPED_TRACE(public_form ? "public" : "plain");
    const Expected<View> projected = RendererProjectionOf(public_form, view);
    ASSERT_THAT(projected, IsOk());
    EXPECT_EQ(JsonOf(view), before);
    const PortableCatalogue& minimal = Minimal(*projected);
    EXPECT_THAT(Keys(minimal.Destinations), ElementsAre("shop.front"));
    EXPECT_TRUE(minimal.Components.contains("core.text"));
    EXPECT_TRUE(minimal.Messages.contains("core.action.save"));
    EXPECT_TRUE(minimal.Messages.contains("shop.title"));
    EXPECT_NE(minimal.Types.Find("integer"), nullptr);
    // The view has no resource and no invoke command, so nothing leads to an operation, and
    // services are added only along with operations.
    EXPECT_TRUE(minimal.Operations.empty());
    EXPECT_TRUE(minimal.Services.empty());
    EXPECT_TRUE(projected->Document.Portable->Source.empty());
    // Without this line a projection that copied every type would still pass.
    EXPECT_LT(minimal.Types.size(), view.Document.Portable->Catalogue->Types.size());
  }
}

TEST(RendererProjection, FormsAreTheCommonBody) {
  const View view = BaseView();
  // The results are dereferenced without a check because BaseView projects in both forms, as the
  // first row of the table above shows.
  EXPECT_EQ(JsonOf(*RendererProjection(view)), JsonOf(*RendererProjectionOf(false, view)));
  EXPECT_EQ(JsonOf(*PublicProjection(view)), JsonOf(*RendererProjectionOf(true, view)));
}

TEST(RendererProjection, ThreadsProjectingOneViewAgree) {
  View view = BaseView();
  OnEnter(view, Command("invoke", {{"operation", "orders.recent"}}));
  const std::string want = JsonOf(*PublicProjection(view));
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own element, and `got` is not resized while they run, so no lock
    // is needed. The view is shared by reference and has to outlive the joins.
    threads.emplace_back([&view, &got, i] {
      // A failed projection is written as null and one that cannot be written as an empty text, so
      // either shows up as a difference from `want`.
      const Expected<View> projected = PublicProjection(view);
      Expected<json::Value> written =
          projected ? ToJson(*projected) : Expected<json::Value>(json::Value());
      got[i] = written ? DigestText(*written) : std::string();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& text : got) EXPECT_EQ(text, want);
}

TEST(EmptyPublicInitial, Values) {
  struct Row {
    std::string json;
    bool empty;
  };
  // The least obvious rows are numbers: 1e-400 is too small for a double and is expected to read
  // as 0, while 1e400 is too large and is expected to count as not empty. A single space is a text
  // like any other, and [[],[1]] fails only at the inner 1.
  const std::vector<Row> rows = {
      {"null", true},
      {"false", true},
      {"true", false},
      {"0", true},
      {"0.0", true},
      {"-0", true},
      {"1e-400", true},
      {"2", false},
      {R"("")", true},
      {R"(" ")", false},
      {"[]", true},
      {"[0,false]", true},
      {"[[],[1]]", false},
      {"{}", true},
      {R"({"a":{"b":""}})", true},
      {R"({"a":"x"})", false},
      {"1e400", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(EmptyPublicInitial(Json(row.json)), row.empty);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
