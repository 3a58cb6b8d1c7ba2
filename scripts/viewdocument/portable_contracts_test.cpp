/*
 * Exercises the whole-catalogue check and the secret type lookup with catalogues that are built in
 * code, not parsed from source. Most tests start from the default catalogue, make one small change
 * and compare the outcome of Check with an exact error text, so both the wording and the order of
 * the checks are fixed here. The builders below supply the smallest valid message, operation and
 * method container, which leaves a case to state just what it is about. The contract set id is
 * watched alongside the result, because a failed check must not touch it.
 */
#include "scripts/viewdocument/portable_contracts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/json/unmarshal.h"
#include "scripts/viewdocument/methods.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The contract set id of the default catalogue (the SHA-256 of the compact form of
// testdata/default_catalogue.json); it changes with any built-in contract. A constraint without
// a message key never reaches the message schema rule: the registry check refuses it first.
constexpr std::string_view kDefaultContractSetID =
    "814934bce27ab0ea58c323c54560da5ee72d873860d30da9fc7880d27742f4aa";

// A text that does not parse is reported as a test failure but does not stop the test: EXPECT_THAT
// carries on, so the function still has to return something.
json::Value Json(std::string_view text) {
  Expected<json::Value> value = json::UnmarshalAny(text);
  EXPECT_THAT(value, IsOk()) << text;
  // The value is read only when parsing succeeded; otherwise a default json::Value stands in,
  // since an Expected that holds an error has nothing to move out.
  return value ? std::move(*value) : json::Value();
}

// Gives all four languages the same text and only the "other" plural form. That is enough for a
// plain message, but a counted one must add its further forms. A placeholder in `text` has to
// match `parameters`, which by default is no list at all, not an empty one.
PortableMessage Texts(std::string_view text, OptionalList<Field> parameters = std::nullopt) {
  PortableMessage message{.Parameters = std::move(parameters)};
  for (const char* language : {"pl", "en", "de", "zh"}) {
    message.Locales[language]["other"] = std::string(text);
  }
  return message;
}

// The smallest read operation that passes: without authorization, input, sample or transport.
// Cases copy it and set the fields whose rule they test.
PortableOperation Read() {
  return PortableOperation{.Access = "public", .Kind = "read", .Result = "short_text"};
}

// The method name serves as both map key and contract name, and the container is named "svc", so
// Service("m", ...) is the counterpart of the operation "svc.m". The method itself is always a
// write returning bool; `web` carries the settings that vary.
protocol::MethodContainer Service(const std::string& method, protocol::MethodWeb web) {
  protocol::MethodContainer container{.Name = "svc", .Kind = "service"};
  container.Methods[method] = protocol::MethodContract{
      .Name = method, .Kind = "write", .Output = "bool", .Web = std::move(web)};
  return container;
}

// Pins the id of the default catalogue, then shows what moves it and what does not.
TEST(CatalogueCheck, StampsTheDefaultCatalogue) {
  PortableCatalogue catalogue = NewPortableCatalogue();
  ASSERT_THAT(catalogue.Check(), IsOk());
  EXPECT_EQ(catalogue.ContractSetID, kDefaultContractSetID);
  // The second run starts with the id of the first already stored. If that id went into the
  // digest, this result would differ from the first.
  ASSERT_THAT(catalogue.Check(), IsOk());
  EXPECT_EQ(catalogue.ContractSetID, kDefaultContractSetID);  // the stored id is not hashed

  PortableCatalogue changed = NewPortableCatalogue();
  // A single changed text in one language is enough to give another id.
  changed.Messages.at("core.action.add").Locales.at("en").at("other") = "Plus";
  ASSERT_THAT(changed.Check(), IsOk());
  EXPECT_NE(changed.ContractSetID, kDefaultContractSetID);

  // This catalogue already carries the id of its successful check, so the failure below can show
  // that the id is neither cleared nor replaced.
  changed.RuntimeABI = "portable-ui-runtime/24";
  EXPECT_THAT(changed.Check(), ErrorIs("incompatible portable runtime adapter"));
  EXPECT_NE(changed.ContractSetID, "");  // a failed check keeps the previous id
  EXPECT_NE(changed.ContractSetID, kDefaultContractSetID);
}

// Each row changes a fresh default catalogue and names the exact error expected, or an empty
// string where Check must pass. Neighbouring rows often differ in one field, so a passing row
// shows which detail causes the refusal in the next.
TEST(CatalogueCheck, ReportsTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(PortableCatalogue&)> change;
    std::string error;  // empty: passes
  };
  // Shared by the two counted-message rows, whose lambdas capture it by copy.
  const Field required_count{.Name = "count", .Type = "quantity", .Required = true};
  const Case cases[] = {
      {"older runtime",
       [](PortableCatalogue& c) {
         // Two faults at once: the runtime does not fit and the language list is empty. The
         // expected text is the runtime's, which fixes that check as the earlier one.
         c.RuntimeABI = "portable-ui-runtime/24";
         c.Languages->clear();
       },
       "incompatible portable runtime adapter"},
      {"no runtime", [](PortableCatalogue& c) { c.RuntimeABI.clear(); },
       "incompatible portable runtime adapter"},
      {"model value",
       [](PortableCatalogue& c) {
         c.Values["shop.limit"] = {.Type = "integer", .Value = Json("3")};
       },
       ""},
      {"model value of the wrong shape",
       [](PortableCatalogue& c) { c.Values["p"] = {.Type = "integer", .Value = Json("\"x\"")}; },
       "invalid model value representation p (integer)"},
      {"model value of a bad name",
       [](PortableCatalogue& c) { c.Values["a..b"] = {.Type = "bool", .Value = Json("true")}; },
       "invalid model value representation a..b (bool)"},
      {"secret model value",
       [](PortableCatalogue& c) { c.Values["p"] = {.Type = "password", .Value = Json("\"x\"")}; },
       "secret model value p cannot be published"},
      {"duplicate locale", [](PortableCatalogue& c) { c.Languages->push_back("en"); },
       "invalid or duplicate locale en"},
      {"upper-case locale", [](PortableCatalogue& c) { c.Languages->push_back("EN"); },
       "invalid or duplicate locale EN"},
      {"missing locale", [](PortableCatalogue& c) { c.Languages->pop_back(); },
       "required locale zh is missing"},
      {"transport provider",
       [](PortableCatalogue& c) {
         // The kind, both modules and both names are filled in, so the refusal is not about one of
         // these being empty.
         c.Transports["files"] = {.Kind = "upload",
                                  .WebModule = "w",
                                  .WebName = "upload",
                                  .MockModule = "m",
                                  .MockName = "Upload"};
       },
       "invalid live/mock transport provider files"},
      {"write without idempotency",
       [](PortableCatalogue& c) {
         // Idempotency is left unset. A durable write is refused for that, while the memory write
         // in the next row passes without it.
         c.Operations["svc.m"] = {
             .Attempts = "durable", .Access = "public", .Kind = "write", .Result = "bool"};
       },
       "write svc.m requires idempotency"},
      {"memory write of a Web-only method",
       [](PortableCatalogue& c) {
         // The accepted form of a memory operation: a write without idempotency whose method has
         // memory attempts and no Resolve. The three rows after it each break one of these
         // conditions and get the same error.
         c.Services["svc"] = Service("m", {.Attempts = "memory"});
         c.Operations["svc.m"] = {
             .Attempts = "memory", .Access = "public", .Kind = "write", .Result = "bool"};
       },
       ""},
      {"memory write with idempotency",
       [](PortableCatalogue& c) {
         c.Services["svc"] = Service("m", {.Attempts = "memory"});
         c.Operations["svc.m"] = {.Attempts = "memory",
                                  .Access = "public",
                                  .Kind = "write",
                                  .Result = "bool",
                                  .Idempotency = true};
       },
       "memory operation svc.m requires an explicit Web-only method"},
      {"memory read",
       [](PortableCatalogue& c) {
         // The method is still a write here; only the operation says "read", and that alone is
         // enough for the refusal.
         c.Services["svc"] = Service("m", {.Attempts = "memory"});
         c.Operations["svc.m"] = {
             .Attempts = "memory", .Access = "public", .Kind = "read", .Result = "bool"};
       },
       "memory operation svc.m requires an explicit Web-only method"},
      {"memory write of a resolved method",
       [](PortableCatalogue& c) {
         // Differs from the accepted row only in Resolve, so a method that has one does not count
         // as Web-only.
         c.Services["svc"] = Service("m", {.Resolve = "r", .Attempts = "memory"});
         c.Operations["svc.m"] = {
             .Attempts = "memory", .Access = "public", .Kind = "write", .Result = "bool"};
       },
       "memory operation svc.m requires an explicit Web-only method"},
      {"secret sample",
       [](PortableCatalogue& c) {
         PortableOperation op = Read();
         op.Result = "password";
         // HasSample is set without giving a Sample. The secret result type is what gets reported,
         // not a sample of the wrong shape.
         op.HasSample = true;
         c.Operations["op"] = op;
       },
       "credential samples are forbidden for op"},
      {"invalid sample",
       [](PortableCatalogue& c) {
         PortableOperation op = Read();
         // The number 1 does not fit the result type short_text that Read() sets.
         op.Sample = Json("1");
         op.HasSample = true;
         c.Operations["op"] = op;
       },
       "invalid sample for op"},
      {"public without authorization", [](PortableCatalogue& c) { c.Operations["op"] = Read(); },
       ""},
      {"public with authorization",
       [](PortableCatalogue& c) {
         PortableOperation op = Read();
         // The permission "p" is not declared either, yet the expected error is the one about
         // public access, so that rule comes first.
         op.Authorization = "p";
         c.Operations["op"] = op;
       },
       "public operation op cannot require a session permission"},
      {"authenticated without authorization",
       [](PortableCatalogue& c) {
         // Authorization stays empty, and an empty name counts as an unknown permission once
         // access is "authenticated".
         PortableOperation op = Read();
         op.Access = "authenticated";
         c.Operations["op"] = op;
       },
       "operation op references unknown permission"},
      {"authenticated with authorization",
       [](PortableCatalogue& c) {
         PortableOperation op = Read();
         op.Access = "authenticated";
         op.Authorization = "p";
         c.Operations["op"] = op;
         // An empty field list suffices: the permission has to be declared, not to take
         // parameters.
         c.Permissions["p"] = std::vector<Field>{};
       },
       ""},
      {"unknown input type",
       [](PortableCatalogue& c) {
         PortableOperation op = Read();
         op.Input = std::vector<Field>{{.Name = "a", .Type = "nope"}};
         c.Operations["op"] = op;
       },
       "unknown input type nope"},
      {"unknown transport provider",
       [](PortableCatalogue& c) {
         PortableOperation op = Read();
         op.Transport = protocol::MethodTransport{.Kind = "upload", .Provider = "files"};
         c.Operations["op"] = op;
       },
       "operation op: missing compatible live/mock transport provider files"},
      {"destination permission with empty access",
       [](PortableCatalogue& c) {
         // Declaring "p" rules out an unknown permission as the cause. What remains is the Access
         // left empty, which is not taken to mean "authenticated".
         c.Permissions["p"] = std::vector<Field>{};
         c.Destinations["home"] = {.Permission = "p", .View = "home", .Path = "/home"};
       },
       "route permission requires authenticated access"},
      {"destination with a secret path parameter",
       [](PortableCatalogue& c) {
         // The parameter p is declared, so ":p" does belong to the context; its secret type is
         // what keeps it out of the path.
         c.Destinations["d"] = {.Access = "public",
                                .View = "v",
                                .Parameters = std::vector<Field>{{.Name = "p", .Type = "password"}},
                                .Path = "/d/:p"};
       },
       "route d: secret parameter p cannot occur in a path"},
      {"destination path parameter outside the context",
       [](PortableCatalogue& c) {
         // The reverse of the row above: ":id" stands in the path, but the destination declares no
         // parameters.
         c.Destinations["d"] = {.Access = "public", .View = "v", .Path = "/d/:id"};
       },
       "route d: parameter id is not in the destination context"},
      {"nullable null default",
       [](PortableCatalogue& c) {
         // A default-constructed json::Value is JSON null. It is accepted as a default because the
         // parameter is nullable; the next row drops that flag and fails.
         c.Destinations["d"] = {
             .Access = "public",
             .View = "v",
             .Parameters =
                 std::vector<Field>{{.Name = "page", .Type = "integer", .Nullable = true}},
             .Defaults = NameMap<json::Value>{{"page", json::Value()}}};
       },
       ""},
      {"null default of a non-nullable parameter",
       [](PortableCatalogue& c) {
         c.Destinations["d"] = {
             .Access = "public",
             .View = "v",
             .Parameters = std::vector<Field>{{.Name = "page", .Type = "integer"}},
             .Defaults = NameMap<json::Value>{{"page", json::Value()}}};
       },
       "invalid destination default page"},
      {"alias with another view",
       [](PortableCatalogue& c) {
         // An alias may have its own path but must keep the view of its target: "w" against "v"
         // fails, and the next row passes with "v" on both.
         c.Destinations["a"] = {.Access = "public", .View = "v", .Path = "/a"};
         c.Destinations["b"] = {.AliasOf = "a", .Access = "public", .View = "w", .Path = "/b"};
       },
       "alias b changes its target policy or context"},
      {"alias",
       [](PortableCatalogue& c) {
         c.Destinations["a"] = {.Access = "public", .View = "v", .Path = "/a"};
         c.Destinations["b"] = {.AliasOf = "a", .Access = "public", .View = "v", .Path = "/b"};
       },
       ""},
      {"inconsistent labels",
       [](PortableCatalogue& c) {
         // Labels are compared per view: both destinations show "v", so "A" and "B" contradict
         // each other although neither is an alias.
         c.Destinations["a"] = {.Access = "public", .NavLabel = "A", .View = "v"};
         c.Destinations["b"] = {.Access = "public", .NavLabel = "B", .View = "v"};
       },
       "inconsistent publication labels for v"},
      {"missing title message",
       [](PortableCatalogue& c) {
         c.Destinations["a"] = {.Access = "public", .TitleKey = "shop.title", .View = "v"};
       },
       "missing message shop.title"},
      {"custom component without implementation",
       [](PortableCatalogue& c) { c.Components["shop.map"] = {.Events = NameMap<std::string>{}}; },
       "component shop.map requires a typed Web implementation"},
      {"translation tree collision",
       [](PortableCatalogue& c) {
         // Message keys form a tree split at the dots, so "cart" would have to be a text and the
         // parent of "total" at once.
         c.Messages["cart"] = Texts("Cart");
         c.Messages["cart.total"] = Texts("Total");
       },
       "translation tree collision cart and cart.total"},
      {"counted message without plurals",
       [required_count](PortableCatalogue& c) {
         // Texts() fills only "other", so the Polish "one" is the first form found missing.
         c.Messages["items"] = Texts("{{count}}", std::vector<Field>{required_count});
       },
       "missing plural pl.one for items"},
      {"counted message with plurals",
       [required_count](PortableCatalogue& c) {
         PortableMessage m = Texts("{{count}}", std::vector<Field>{required_count});
         // With the "other" from Texts(), Polish now has four forms: 1 takes "one", 2 "few" and 5
         // "many". English and German need only "one" besides, and Chinese nothing more.
         for (const char* form : {"one", "few", "many"}) m.Locales["pl"][form] = "{{ count }}";
         // The singular leaves out {{count}} and the row still passes, so this form need not use
         // the declared parameter.
         m.Locales["en"]["one"] = "one";
         m.Locales["de"]["one"] = "eins";
         c.Messages["items"] = m;
       },
       ""},
      {"placeholder without a parameter",
       [](PortableCatalogue& c) { c.Messages["a"] = Texts("{{x}}"); },
       "message parameters differ for a in pl"},
      {"placeholders with and without blanks",
       [](PortableCatalogue& c) {
         // Both spellings name the same parameter, so the one declared field x covers them.
         c.Messages["a"] =
             Texts("{{x}} {{ x }}", std::vector<Field>{{.Name = "x", .Type = "short_text"}});
       },
       ""},
      {"an undeclared placeholder besides",
       [](PortableCatalogue& c) {
         // x is declared and used correctly; the extra y alone makes the sets differ.
         c.Messages["a"] =
             Texts("{{x}} {{y}}", std::vector<Field>{{.Name = "x", .Type = "short_text"}});
       },
       "message parameters differ for a in pl"},
      {"undeclared locale",
       [](PortableCatalogue& c) {
         PortableMessage m = Texts("A");
         // The message is complete in the required languages. The additional "fr" is refused
         // because the catalogue does not list that language.
         m.Locales["fr"]["other"] = "A";
         c.Messages["a"] = m;
       },
       "undeclared locale fr for a"},
      {"missing translation",
       [](PortableCatalogue& c) {
         PortableMessage m = Texts("A");
         m.Locales.erase("de");
         c.Messages["a"] = m;
       },
       "missing de translation for a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new catalogue for each row keeps one change from leaking into the next, and its id starts
    // out empty.
    PortableCatalogue catalogue = NewPortableCatalogue();
    c.change(catalogue);
    const Status got = catalogue.Check();
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
      // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
      EXPECT_EQ(catalogue.ContractSetID.size(), 64u);
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
      // No check has succeeded on this catalogue before, so the untouched id is still the empty
      // one.
      EXPECT_EQ(catalogue.ContractSetID, "");
    }
  }
}

// Covers two places where a type refers to something else: the properties of a presentation's
// component, and the message of a constraint.
TEST(CatalogueCheck, ChecksTypeReferences) {
  struct Case {
    std::string name;
    json::Value setting;
    std::string error;
  };
  // The level must be a JSON whole number: 0 and 7 fall just outside the headings 1 to 6, 3.5 is a
  // fraction, and "3" is refused for being text.
  const Case settings[] = {
      {"level 3", Json("3"), ""},
      {"level 3.5", Json("3.5"), "invalid heading level setting"},
      {"level 0", Json("0"), "invalid heading level setting"},
      {"level 7", Json("7"), "invalid heading level setting"},
      {"level text", Json("\"3\""), "invalid heading level setting"},
  };
  for (const Case& c : settings) {
    SCOPED_TRACE(c.name);
    PortableCatalogue catalogue = NewPortableCatalogue();
    catalogue.Types.Put({.ID = "shop.title",
                         .Kind = "simple",
                         .Base = "short_text",
                         .Presentations = {{"display",
                                            {.Component = "core.heading",
                                             .ValueProperty = "content",
                                             .Properties = {{"level", c.setting}}}}}});
    const Status got = catalogue.Check();
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
  const Field min{.Name = "min", .Type = "number", .Required = true};
  struct ConstraintCase {
    std::string name;
    typecontract::Constraint constraint;
    // The parameters declared by the message shop.min, not by the constraint.
    OptionalList<Field> parameters;
    std::string error;
  };
  // A constraint with a bound needs a message with a required parameter named after it, here
  // "min", whose type accepts the bound. 2.5 therefore fails against an integer parameter although
  // the constrained type is a number. The last row uses "required", which has no bound to pass on,
  // so there any parameter is one too many.
  const ConstraintCase constraints[] = {
      {"bound message",
       {.Kind = "min-length", .Value = 2, .MessageKey = "shop.min"},
       std::vector<Field>{min},
       ""},
      {"no parameter",
       {.Kind = "min-length", .Value = 2, .MessageKey = "shop.min"},
       std::vector<Field>{},
       "constraint message schema mismatch for shop.code.min-length"},
      {"other name",
       {.Kind = "min-length", .Value = 2, .MessageKey = "shop.min"},
       std::vector<Field>{{.Name = "max", .Type = "number", .Required = true}},
       "constraint message schema mismatch for shop.code.min-length"},
      {"optional parameter",
       {.Kind = "min-length", .Value = 2, .MessageKey = "shop.min"},
       std::vector<Field>{{.Name = "min", .Type = "number"}},
       "constraint message schema mismatch for shop.code.min-length"},
      {"bound the type refuses",
       {.Kind = "min-value", .Value = 2.5, .MessageKey = "shop.min"},
       std::vector<Field>{{.Name = "min", .Type = "integer", .Required = true}},
       "constraint message schema mismatch for shop.code.min-value"},
      {"parameters of another kind",
       {.Kind = "required", .MessageKey = "shop.min"},
       std::vector<Field>{min},
       "unexpected constraint message parameters for shop.code"},
  };
  for (const ConstraintCase& c : constraints) {
    SCOPED_TRACE(c.name);
    PortableCatalogue catalogue = NewPortableCatalogue();
    // The base follows the constraint: "min-value" compares numbers, while the other kinds used
    // here are put on a text.
    catalogue.Types.Put({.ID = "shop.code",
                         .Kind = "simple",
                         .Base = c.constraint.Kind == "min-value" ? "number" : "short_text",
                         .Constraints = {c.constraint}});
    // The text is chosen to agree with the declared parameters: "{{max}}" for a parameter max, no
    // placeholder for an empty list, "{{min}}" otherwise. A mismatch would be a message fault of
    // its own and could hide the constraint error under test.
    std::string text = "{{min}}";
    // The list must be known to exist and to be non-empty before front() is called on it.
    if (c.parameters && !c.parameters->empty() && c.parameters->front().Name == "max") {
      text = "{{max}}";
    }
    if (!c.parameters || c.parameters->empty()) text = "Too short";
    catalogue.Messages["shop.min"] = Texts(text, c.parameters);
    const Status got = catalogue.Check();
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

// The types are put straight into a registry and no Check is run, so the lookup is tested on its
// own.
TEST(SecretContractType, FollowsReferencesAndEndsOnCycles) {
  typecontract::Registry types = NewPortableCatalogue().Types;
  // a and b refer to each other and neither holds a secret, so the lookup has to notice types it
  // has already visited in order to end with false.
  types.Put({.ID = "a", .Kind = "object", .Fields = {{.Name = "b", .Type = "b"}}});
  types.Put({.ID = "b", .Kind = "object", .Fields = {{.Name = "a", .Type = "a"}}});
  // Secret only through its element type.
  types.Put({.ID = "c", .Kind = "list", .ElementType = "password"});
  // The base short_text is not secret; what marks d is the core.secret-field component in its
  // "edit" presentation.
  types.Put(
      {.ID = "d",
       .Kind = "simple",
       .Base = "short_text",
       .Presentations = {{"edit", {.Component = "core.secret-field", .ValueProperty = "value"}}}});
  EXPECT_FALSE(SecretContractType(types, "a"));
  EXPECT_TRUE(SecretContractType(types, "c"));
  EXPECT_TRUE(SecretContractType(types, "d"));
  EXPECT_TRUE(SecretContractType(types, "password"));
  // An empty or unknown name gives false, not an error, so a false result does not prove that the
  // type exists.
  EXPECT_FALSE(SecretContractType(types, ""));
  EXPECT_FALSE(SecretContractType(types, "unknown"));
}

}  // namespace
}  // namespace vorn::viewdocument
