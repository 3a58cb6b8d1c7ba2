/*
 * Drives AngularMemoryForm and HasMemoryForm with one complete login form and with variations of
 * it. LoginDocument builds a document that passes the checks, LoginView puts it in a selected view
 * with a matching route, and accessors such as FormNode and Submit reach into it for edits. The
 * first failing check supplies the error, so a variation must leave the checks that run before its
 * own passing. The parts of the fixture refer to each other by name and by position, and an edit
 * to one often needs the others edited too.
 */
#include "scripts/scommands/genc/commands/angular_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "scripts/scommands/genc/commands/angular_view_test.h"
#include "scripts/scommands/genc/commands/angular_views.h"
#include "testing/expected_matchers.h"

namespace vorn::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using viewdocument::NameMap;
using viewdocument::PortableBinding;
using viewdocument::PortableCommand;
using viewdocument::PortableDocument;
using viewdocument::PortableNode;
using viewdocument::PortableNodes;
using viewdocument::PortableValue;

// The id serves three purposes: node id, record member and end of the label key. "email" gives the
// path "state.login.email" and the label "auth.email", so a field made here fits the login record
// without further settings.
std::shared_ptr<PortableNode> Field(std::string id, std::string type, std::string component,
                                    NameMap<json::Value> properties = {}) {
  // Created as a non-const object, which is what allows the Checks cases to cast the const away
  // from the node's pointer and change it.
  auto presentation = std::make_shared<typecontract::Presentation>(typecontract::Presentation{
      .Component = std::move(component), .ValueProperty = "value", .Properties = {}});
  for (auto& [key, value] : properties) presentation->Properties[key] = value;
  return std::make_shared<PortableNode>(PortableNode{
      .ID = id,
      .Type = "field",
      .From = "state.login." + id,
      .Mode = "edit",
      .ValueType = std::move(type),
      .Presentation = std::move(presentation),
      .Texts = {{"label", {.Key = "auth." + id}}},
  });
}

PortableCommand Handler(std::string name, std::string code, PortableCommand effect) {
  PortableCommand handler{.Name = std::move(name), .Blocks = {{"body", {std::move(effect)}}}};
  // An "otherwise" handler passes an empty code and so gets no code argument at all.
  if (!code.empty()) handler.Arguments["code"] = std::move(code);
  return handler;
}

// Inputs stays empty, which is what makes the message plain in the eyes of the success and failure
// checks.
PortableCommand Message(std::string key) {
  return {.Name = "message", .Arguments = {{"key", std::move(key)}}};
}

// A login form: a record of email and password submitted once to auth.signIn, a memory-only
// write of the service auth.
PortableDocument LoginDocument() {
  PortableDocument document;
  // The same text becomes the initial record and the literal that success sets, because the two
  // have to be equal member for member. A case that changes one of them has to change the other,
  // unless the difference is what it tests.
  const std::string initial = R"({"email":"","password":""})";
  document.States = std::vector<viewdocument::PortableState>{
      {.Name = "login", .Type = "auth.login-input", .Initial = {.Value = TestJson(initial)}}};
  // The permission appears three times: here, as the operation's Authorization and on the route in
  // LoginView. The checks compare all three.
  document.Access = std::vector<viewdocument::PortableAccess>{
      {.Name = "", .Permission = "auth.sign-in", .Required = true}};
  // Exactly the three properties the action check allows. The busy path repeats the request name
  // signIn from the invoke command below.
  auto action = std::make_shared<PortableNode>(PortableNode{
      .ID = "sign-in",
      .Type = "core.action",
      .Properties = {{"intent", "submit"}, {"emphasis", "primary"}, {"variant", "filled"}},
      .Bindings = {{"busy", {.From = "request.signIn.pending"}}},
      .Texts = {{"label", {.Key = "auth.sign-in"}}},
  });
  PortableCommand invoke{
      .Name = "invoke",
      .Arguments = {{"operation", "auth.signIn"}, {"request", "signIn"}, {"concurrency", "single"}},
      .Inputs = {{"email", {.From = "state.login.email"}},
                 {"password", {.From = "state.login.password"}}},
  };
  // The order is part of what is checked: set the record, accept the form, show the message. Cases
  // reach the first entry by index and drop the message with pop_back.
  invoke.Blocks["success"] = {
      {.Name = "state:set",
       .Arguments = {{"name", "login"}},
       .Value = std::make_shared<PortableValue>(
           PortableValue{.Kind = "literal", .Value = TestJson(initial)})},
      {.Name = "form:accept", .Arguments = {{"form", "login-form"}}},
      Message("auth.signed-in"),
  };
  // Cases rely on these positions: 0 is the validation handler, 1 the locked one, and the last is
  // the default that pop_back removes.
  invoke.Blocks["error"] = {
      Handler("case", "validation",
              {.Name = "form:errors", .Arguments = {{"form", "login-form"}, {"from", "failure"}}}),
      Handler("case", "locked", Message("auth.locked")),
      Handler("otherwise", "", Message("auth.failed")),
  };
  // The id login-form has to match the form argument of form:accept and form:errors above; another
  // id makes the success check fail.
  auto form = std::make_shared<PortableNode>(PortableNode{
      .ID = "login-form",
      .Type = "core.form",
      .Bindings = {{"value", {.From = "state.login", .Mode = "two-way"}}},
      .Slots = {{"content",
                 {Field("email", "short_text", "core.text-field",
                        {{"autocomplete", json::Value("email")}}),
                  Field("password", "secret_text", "core.secret-field")}},
                {"actions", {action}}},
      .Events = {{"submit", {invoke}}},
  });
  document.Screens = {
      {.ID = "main",
       .Layout = {{"flow", "vertical"}, {"width", "reading"}, {"spacing", "normal"}},
       .Texts = {{"title", {.Key = "auth.title"}}},
       .Content = PortableNodes{form}}};
  viewdocument::PortableCatalogue& catalogue = document.Catalogue.Edit();
  catalogue.Types.Put({.ID = "secret_text", .Kind = "string"});
  catalogue.Types.Put({.ID = "auth.login-input", .Kind = "object"});
  // Attempts, Access and Kind are what HasMemoryForm looks at, while Result, InputType,
  // Authorization and Input are read by the checks of AngularMemoryForm. The two inputs match the
  // record, the invoke mapping and the field nodes in name and number.
  catalogue.Operations["auth.signIn"] = {
      .Attempts = "memory",
      .Access = "authenticated",
      .Kind = "write",
      .Input =
          std::vector<typecontract::Field>{
              {.Name = "email", .Type = "short_text", .Required = true},
              {.Name = "password", .Type = "secret_text", .Required = true}},
      .InputType = "auth.login-input",
      .Result = "bool",
      .Authorization = "auth.sign-in",
  };
  // Both provider names are valid identifiers, as the first check demands, while the module paths
  // are carried to the page as they are. The Errors list gets to the page unchanged, including
  // "validation", which has no message of its own.
  catalogue.Services["auth"] = {
      .Name = "auth",
      .Implementation = {.WebModule = "./auth",
                         .WebName = "authWeb",
                         .MockModule = "./auth.mock",
                         .MockName = "authMock"},
      .Methods = {{"signIn", {.Name = "signIn", .Errors = {"locked", "validation"}}}},
  };
  // Parameters is left unset on purpose of the page test, which expects AngularMemoryForm to
  // supply an empty list.
  for (const std::string key : {"auth.title", "auth.email", "auth.password", "auth.sign-in",
                                "auth.signed-in", "auth.locked", "auth.failed"}) {
    catalogue.Messages[key] = {.Locales = {{"en", {{"other", key}}}}};
  }
  return document;
}

SelectedView LoginView(PortableDocument document) {
  SelectedView view = PortableSelection(std::move(document));
  // A single route without a parameter, asking for the form's own permission, so the route check
  // passes until a case edits Routes.
  view.Routes = {{.Path = "/login", .Access = "authenticated", .Permission = "auth.sign-in"}};
  view.Route = view.Routes.front();
  return view;
}

// The node is reached through its pointer, so an edit changes the node itself and shows in
// whatever else holds that pointer. This is why the cases start from a new LoginDocument.
PortableNode& FormNode(PortableDocument& d) { return *(*d.Screens[0].Content)[0]; }
// Indexing a map by a name it lacks would insert an empty entry; these accessors count on the
// slots and events that LoginDocument sets up.
PortableCommand& Submit(PortableDocument& d) { return FormNode(d).Events["submit"][0]; }
PortableNode& FieldNode(PortableDocument& d, int i) { return *FormNode(d).Slots["content"][i]; }
PortableNode& ActionNode(PortableDocument& d) { return *FormNode(d).Slots["actions"][0]; }

// Follows each part of the login form to the page member it ends up in, including the split of
// "auth.signIn" into owner and method.
TEST(AngularMemoryForm, LoginPage) {
  Expected<AngularMemoryFormPage> got = AngularMemoryForm(LoginView(LoginDocument()));
  ASSERT_TRUE(got) << got.error().message();
  const AngularMemoryFormPage& page = *got;
  EXPECT_EQ(page.View.File, "herd/views/v.view.vorn");
  EXPECT_EQ(page.Title, "auth.title");
  EXPECT_EQ(page.FormID, "login-form");
  EXPECT_EQ(page.Owner + " " + page.Method, "auth signIn");
  EXPECT_EQ(page.InputType, "auth.login-input");
  EXPECT_EQ(page.ResetMessage, "auth.signed-in");
  EXPECT_EQ(page.ButtonID + " " + page.ButtonLabel + " " + page.ButtonStyle,
            "sign-in auth.sign-in filled");
  EXPECT_EQ(
      page.WebModule + " " + page.WebProvider + " " + page.MockModule + " " + page.MockProvider,
      "./auth authWeb ./auth.mock authMock");
  EXPECT_EQ(page.DefaultError, "auth.failed");
  ASSERT_TRUE(page.Initial);
  EXPECT_THAT(*page.Initial,
              ElementsAre(Pair("email", json::Value("")), Pair("password", json::Value(""))));
  std::vector<std::string> fields;
  for (const AngularFormField& f : page.Fields) {
    // The brackets make an empty help or autocomplete visible as [] in the joined text. The wanted
    // order is that of the content slot.
    fields.push_back(f.ID + " " + f.Name + " " + f.Label + " [" + f.Help + "] " + f.Type + " " +
                     f.Input + " [" + f.Autocomplete + "]");
  }
  EXPECT_THAT(fields, ElementsAre("email email auth.email [] short_text text [email]",
                                  "password password auth.password [] secret_text password []"));
  EXPECT_EQ(page.Operation.Result, "bool");
  EXPECT_THAT(page.Errors, ElementsAre("locked", "validation"));
  // The validation handler is absent here because it sets field errors, which are accepted without
  // being recorded.
  EXPECT_THAT(page.ErrorMessages, ElementsAre(Pair("locked", "auth.locked")));
  ASSERT_TRUE(page.Messages.contains("auth.title"));
  // LoginDocument gives its messages no parameters, so this shows the empty list that
  // AngularMemoryForm adds.
  EXPECT_TRUE(page.Messages.at("auth.title").Parameters.has_value());
  EXPECT_NE(page.Types.Find("auth.login-input"), nullptr);
}

TEST(AngularMemoryForm, FailureHandlers) {
  // Replaces the whole error block of a newly built form, so the default handler has to be
  // supplied again by the case.
  auto handlers = [](std::vector<PortableCommand> error) {
    PortableDocument d = LoginDocument();
    Submit(d).Blocks["error"] = std::move(error);
    return d;
  };
  // The last case holds two defaults and two "locked" handlers: auth.first gives way to
  // auth.failed and auth.locked to auth.locked-again. The first case ends with an empty map and
  // not with an error, since only the default message is required.
  const struct {
    std::string name;
    PortableDocument document;
    std::string default_error;
    NameMap<std::string> messages;
  } cases[] = {
      {"no message cases: present and empty",
       handlers({Handler("otherwise", "", Message("auth.failed"))}),
       "auth.failed",
       {}},
      {"a validation case with a message is recorded",
       handlers({Handler("case", "validation", Message("auth.invalid")),
                 Handler("otherwise", "", Message("auth.failed"))}),
       "auth.failed",
       {{"validation", "auth.invalid"}}},
      {"later handlers replace earlier ones",
       handlers({Handler("otherwise", "", Message("auth.first")),
                 Handler("case", "locked", Message("auth.locked")),
                 Handler("case", "locked", Message("auth.locked-again")),
                 Handler("otherwise", "", Message("auth.failed"))}),
       "auth.failed",
       {{"locked", "auth.locked-again"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<AngularMemoryFormPage> got = AngularMemoryForm(LoginView(c.document));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->DefaultError, c.default_error);
    EXPECT_EQ(got->ErrorMessages, c.messages);
  }
}

TEST(AngularMemoryForm, Checks) {
  using Change = std::function<void(PortableDocument&, SelectedView&)>;
  // The cases follow the order in which the checks run: record and permission, routes, screen and
  // form, action, inputs and fields, outcomes, types. The wanted text leaves out the file name,
  // which the loop below puts in front.
  const struct {
    std::string name;
    Change change;
    std::string error;
  } cases[] = {
      {"persisted record",
       [](PortableDocument& d, SelectedView&) { (*d.States)[0].Persist = "session"; },
       "expected a local form record with a memory-only JSON method returning a boolean"},
      {"record bound to a path",
       [](PortableDocument& d, SelectedView&) { (*d.States)[0].Initial.From = "context.x"; },
       "expected a local form record with a memory-only JSON method returning a boolean"},
      {"idempotent method",
       [](PortableDocument& d, SelectedView&) {
         d.Catalogue.Edit().Operations["auth.signIn"].Idempotency = true;
       },
       "expected a local form record with a memory-only JSON method returning a boolean"},
      {"provider not an identifier",
       [](PortableDocument& d, SelectedView&) {
         d.Catalogue.Edit().Services["auth"].Implementation.MockName = "auth-mock";
       },
       "expected a local form record with a memory-only JSON method returning a boolean"},
      {"optional permission",
       [](PortableDocument& d, SelectedView&) { (*d.Access)[0].Required = false; },
       "form must require the published method permission"},
      {"another permission",
       [](PortableDocument& d, SelectedView&) { (*d.Access)[0].Permission = "auth.other"; },
       "form must require the published method permission"},
      {"route with a parameter",
       [](PortableDocument&, SelectedView& v) {
         // The first route still passes; the added one is refused for its ':', which shows that
         // the check goes past the first route.
         v.Routes.push_back(
             {.Path = "/login/:id", .Access = "authenticated", .Permission = "auth.sign-in"});
       },
       "route must enforce the form permission"},
      {"route of another permission",
       [](PortableDocument&, SelectedView& v) { v.Routes[0].Permission = "auth.other"; },
       "route must enforce the form permission"},
      {"screen spacing",
       [](PortableDocument& d, SelectedView&) { d.Screens[0].Layout["spacing"] = "wide"; },
       "unsupported screen layout, texts or events"},
      {"screen with a second text",
       [](PortableDocument& d, SelectedView&) {
         // The key itself exists in the catalogue, so the refusal comes from there being two texts
         // where the screen may have just a title.
         d.Screens[0].Texts["help"] = {.Key = "auth.title"};
       },
       "unsupported screen layout, texts or events"},
      {"form condition",
       [](PortableDocument& d, SelectedView&) {
         FormNode(d).Conditions["visible"] = {.Kind = "all"};
       },
       "unsupported form attributes or bindings"},
      {"form bound one way",
       [](PortableDocument& d, SelectedView&) { FormNode(d).Bindings["value"].Mode = ""; },
       "unsupported form attributes or bindings"},
      {"secondary action",
       [](PortableDocument& d, SelectedView&) {
         ActionNode(d).Properties["emphasis"] = "secondary";
       },
       "expected one primary submit action tied to the method's busy state"},
      {"action busy on another request",
       [](PortableDocument& d, SelectedView&) {
         ActionNode(d).Bindings["busy"].From = "request.x.pending";
       },
       "expected one primary submit action tied to the method's busy state"},
      {"latest concurrency",
       [](PortableDocument& d, SelectedView&) { Submit(d).Arguments["concurrency"] = "latest"; },
       "invalid single-submit effect or input mapping"},
      {"a third field node",
       [](PortableDocument& d, SelectedView&) {
         // The node would be refused for having no matching input, but the counts are compared
         // first: three nodes against two inputs give the mapping message.
         FormNode(d).Slots["content"].push_back(Field("extra", "short_text", "core.text-field"));
       },
       "invalid single-submit effect or input mapping"},
      {"optional input",
       [](PortableDocument& d, SelectedView&) {
         (*d.Catalogue.Edit().Operations["auth.signIn"].Input)[0].Required = false;
       },
       "each input must be a required field directly bound to the form record"},
      {"input from another path",
       [](PortableDocument& d, SelectedView&) {
         Submit(d).Inputs["email"].From = "state.login.other";
       },
       "each input must be a required field directly bound to the form record"},
      {"number initializer",
       [](PortableDocument& d, SelectedView&) {
         (*d.States)[0].Initial.Value.Set("email", json::Value(1));
       },
       "static text fields need string initializers"},
      {"field in display mode",
       [](PortableDocument& d, SelectedView&) { FieldNode(d, 0).Mode = "display"; },
       "unsupported form field email"},
      {"two fields on one input",
       [](PortableDocument& d, SelectedView&) {
         // The type is changed along with the path so that it agrees with the email input. What is
         // left to fail is the lookup: the first field has already taken email out of the
         // remaining inputs.
         FieldNode(d, 1).From = "state.login.email";
         FieldNode(d, 1).ValueType = "short_text";
       },
       "unsupported form field password"},
      {"help text without a key",
       [](PortableDocument& d, SelectedView&) { FieldNode(d, 0).Texts["help"] = {.Key = ""}; },
       "unsupported form field email"},
      {"a second presentation property",
       [](PortableDocument& d, SelectedView&) {
         // The autocomplete entry stays valid; the second entry is what breaks the rule of at most
         // one property.
         std::const_pointer_cast<typecontract::Presentation>(FieldNode(d, 0).Presentation)
             ->Properties["size"] = json::Value(3);
       },
       "unsupported form-field presentation email"},
      {"another component",
       [](PortableDocument& d, SelectedView&) {
         // Applied to the password node, so the email field before it still passes and the error
         // names the new component.
         std::const_pointer_cast<typecontract::Presentation>(FieldNode(d, 1).Presentation)
             ->Component = "core.select";
       },
       "unsupported form-field component core.select"},
      {"password initializer",
       [](PortableDocument& d, SelectedView&) {
         (*d.States)[0].Initial.Value.Set("password", json::Value("x"));
         // The reset value changes together with the initial one. The two records stay equal,
         // which leaves the non-empty secret as the sole reason for refusal.
         Submit(d).Blocks["success"][0].Value->Value.Set("password", json::Value("x"));
       },
       "secret fields must have empty initializers"},
      {"success resets to another record",
       [](PortableDocument& d, SelectedView&) {
         // Here just the reset value changes: it sets email to "a" while the initial record has
         // "", so the member comparison fails.
         Submit(d).Blocks["success"][0].Value->Value.Set("email", json::Value("a"));
       },
       "success must reset the form and show a plain message"},
      {"success without the message",
       [](PortableDocument& d, SelectedView&) { Submit(d).Blocks["success"].pop_back(); },
       "success must reset the form and show a plain message"},
      {"a handler with two effects",
       [](PortableDocument& d, SelectedView&) {
         // Position 1 is the locked handler, whose body then holds two messages; the body size is
         // tested before the effects are looked at.
         Submit(d).Blocks["error"][1].Blocks["body"].push_back(Message("auth.failed"));
       },
       "each failure owns one message or field-error effect"},
      {"a handler that navigates",
       [](PortableDocument& d, SelectedView&) {
         Submit(d).Blocks["error"][1].Blocks["body"][0] = {.Name = "navigate"};
       },
       "unsupported failure effect"},
      {"field errors of another form",
       [](PortableDocument& d, SelectedView&) {
         // The handler is still a validation case with two arguments, but its form is not
         // login-form, so it falls through to the unsupported branch.
         Submit(d).Blocks["error"][0].Blocks["body"][0].Arguments["form"] = "other";
       },
       "unsupported failure effect"},
      {"no default handler",
       [](PortableDocument& d, SelectedView&) { Submit(d).Blocks["error"].pop_back(); },
       "failure handler needs a default message"},
      {"custom validator",
       [](PortableDocument& d, SelectedView&) {
         // The types are looked at last, so this case needs the rest of the form to pass. The
         // fields compare types by id alone and do not notice the changed kind.
         d.Catalogue.Edit().Types.Put({.ID = "secret_text", .Kind = "implemented", .Base = "short_text"});
       },
       "unsupported custom form validator secret_text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortableDocument document = LoginDocument();
    // The change gets the document and a separate view, since some cases edit one and some the
    // other. The view's own document is discarded afterwards.
    SelectedView view = LoginView(LoginDocument());
    c.change(document, view);
    SelectedView changed = LoginView(document);
    // Routes are the one part of the edited view that is carried over; a case that edited another
    // view member would have no effect.
    changed.Routes = view.Routes;
    Expected<AngularMemoryFormPage> got = AngularMemoryForm(changed);
    // In a test body this ends the whole loop at the first case that wrongly succeeds, so later
    // cases do not run until it is mended.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "herd/views/v.view.vorn: " + c.error);
  }
  // A view without a portable document is refused by the projection itself, and the message still
  // gets the file name in front.
  SelectedView legacy{.File = "herd/views/r.view.vorn"};
  EXPECT_THAT(AngularMemoryForm(legacy),
              vorn::testing::ErrorContains(
                  "herd/views/r.view.vorn: renderer projection requires portable-ui"));
}

// Each change spoils one condition of the shape, and the expected answer is false and not an
// error.
TEST(HasMemoryForm, Shapes) {
  using Change = std::function<void(PortableDocument&)>;
  const struct {
    std::string name;
    Change change;
    bool want;
  } cases[] = {
      {"login form", [](PortableDocument&) {}, true},
      {"content width", [](PortableDocument& d) { d.Screens[0].Layout["width"] = "content"; },
       false},
      {"durable attempts",
       [](PortableDocument& d) { d.Catalogue.Edit().Operations["auth.signIn"].Attempts = "durable"; },
       false},
      {"unknown operation",
       [](PortableDocument& d) { Submit(d).Arguments["operation"] = "auth.other"; }, false},
      {"a second state",
       [](PortableDocument& d) { d.States->push_back({.Name = "x", .Type = "short_text"}); },
       false},
      {"an action", [](PortableDocument& d) { d.Actions["go"] = {}; }, false},
      {"submit navigates", [](PortableDocument& d) { Submit(d).Name = "navigate"; }, false},
      {"a read operation",
       [](PortableDocument& d) { d.Catalogue.Edit().Operations["auth.signIn"].Kind = "read"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortableDocument document = LoginDocument();
    c.change(document);
    EXPECT_EQ(HasMemoryForm(LoginView(document)), c.want);
    // Ties the profile to the same answer: a view that is not a memory form is given the
    // "compatibility" profile.
    EXPECT_EQ(AngularProfile(LoginView(document)), c.want ? "memory-form" : "compatibility");
  }
  // A default view holds no portable document, so the null test at the top of HasMemoryForm
  // answers before anything is dereferenced.
  EXPECT_FALSE(HasMemoryForm(SelectedView{}));
}

}  // namespace
}  // namespace vorn::commands
