/*
 * Pins the outward behaviour of the portable catalogue: the digest encoding, the JSON of its
 * records, the default catalogue, the sharing between documents and the property rules. Several
 * tests run a table of cases through one function and compare whole results, with SCOPED_TRACE
 * telling which row failed. JSON is compared as the text that ToJson or DigestValue and then
 * DigestText give, so member order, omitted members and null against [] all count. The sharing
 * tests lean on NewPortableCatalogue giving an equal value on each call.
 */
#include "scripts/viewdocument/portable_components.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/json/reader.h"
#include "platform/json/unmarshal.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/json_test.h"
#include "scripts/viewdocument/portable_dialog_focus.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

using testing::Decoded;

// A failed ToJson is recorded here and answered with an empty string, so the caller's own
// expectations fail as well and no missing value is read.
std::string CatalogueText(const PortableCatalogue& catalogue) {
  Expected<json::Value> value = ToJson(catalogue);
  EXPECT_THAT(value, IsOk());
  return value ? DigestText(*value) : std::string();
}

TEST(DigestEncoding, WritesTheBytesThatAreHashed) {
  struct Case {
    std::string name;
    json::Value value;  // a free value, as a JSON document holds it
    std::string want;
  };
  // The rows on numbers pin where the exponent form begins: 0.000001 stays decimal while 1e-7
  // keeps its exponent, and 1e3 is written out as 1000 while 1e21 becomes 1e+21. The nested row
  // has an object inside a list inside an object, so sorting that stopped at the top level would
  // fail it.
  const std::vector<Case> cases = {
      {"less than", json::Value("<"), R"("\u003c")"},
      {"greater than", json::Value(">"), R"("\u003e")"},
      {"ampersand", json::Value("a&b"), R"("a\u0026b")"},
      {"line separator", json::Value("\u2028\u2029"), R"("\u2028\u2029")"},
      {"control character", json::Value("\x01\n"), R"("\u0001\n")"},
      {"invalid UTF-8",
       json::Value("a\xff"
                   "b"),
       R"("a\ufffdb")"},
      {"large number", Decoded("1e21"), "1e+21"},
      {"small number", Decoded("1e-7"), "1e-7"},
      {"trailing zero", Decoded("1.50"), "1.5"},
      {"exponent of a whole number", Decoded("1e3"), "1000"},
      {"negative zero", Decoded("-0"), "-0"},
      {"below the exponent form", Decoded("0.000001"), "0.000001"},
      {"nested map keys", Decoded(R"({"b":{"d":1,"c":[{"z":1,"y":2}]},"a":null})"),
       R"({"a":null,"b":{"c":[{"y":2,"z":1}],"d":1}})"},
      {"repeated key keeps the last", Decoded(R"({"a":1,"a":2})"), R"({"a":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two steps do different work: DigestValue settles the number texts and the order of keys,
    // and DigestText then writes and escapes. A value that skipped the first step would keep a
    // text such as 1.50 and hash differently from 1.5.
    const Expected<json::Value> encoded = DigestValue(c.value);
    ASSERT_THAT(encoded, IsOk());
    EXPECT_EQ(DigestText(*encoded), c.want);
  }
  EXPECT_EQ(DigestHex(json::Value("")),
            "12ae32cb1ec02d01eda3581b127c1fee3b0dc53572ed6baf239721a03d82e126");  // sha256
                                                                                  // of
                                                                                  // ""
}

TEST(DigestEncoding, KeepsTheOrderOfRecordMembers) {
  // Members of a record stay in field order; only free values are sorted.
  PortableModelValue value{.Type = "json", .Value = Decoded(R"({"z":1.0,"a":"<"})")};
  // ToJson has to put the free value in digest form itself, since the test never calls
  // DigestValue: the members arrive as z, a and leave as a, z, and 1.0 leaves as 1.
  const Expected<json::Value> encoded = ToJson(value);
  ASSERT_THAT(encoded, IsOk());
  EXPECT_EQ(DigestText(*encoded), R"({"type":"json","value":{"a":"\u003c","z":1}})");
}

TEST(PortableRecords, WriteTheirMembersAndOmissions) {
  // Only Kind and Result are set, which shows what is left out when empty (attempts, access,
  // transport, inputType) and what is written regardless (sample, hasSample, input, authorization,
  // idempotency).
  PortableOperation operation{.Kind = "read", .Result = "short_text"};
  // Every member is filled here, so the expected text fixes the full member order. Input is a list
  // made empty and has to appear as [], where the operation above, whose list was never made,
  // writes null.
  PortableOperation method{.Attempts = "durable",
                           .Access = "public",
                           .Transport = protocol::MethodTransport{.Kind = "json"},
                           .Sample = Decoded("[1.0]"),
                           .HasSample = true,
                           .Kind = "write",
                           .Input = std::vector<Field>{},
                           .InputType = "svc.m-input",
                           .Result = "bool",
                           .Authorization = "p",
                           .Idempotency = true};
  PortableDestination destination{.Access = "public", .View = "home"};
  // A destination with all members set. The default 1e3 for id has to come out as 1000, which
  // shows that the values inside Defaults go through the digest form too.
  PortableDestination alias{.AliasOf = "home",
                            .Access = "authenticated",
                            .Permission = "p",
                            .TitleKey = "t",
                            .NavKey = "n",
                            .NavLabel = "l",
                            .View = "home",
                            .Parameters = std::vector<Field>{{.Name = "id", .Type = "short_text"}},
                            .Defaults = NameMap<json::Value>{{"id", Decoded("1e3")}},
                            .Identity = "id",
                            .Path = "/home/:id"};
  TransportProvider provider{.Kind = "upload"};
  PortableMessage message{.Override = true,
                          .Parameters = std::vector<Field>{},
                          .Locales = {{"en", {{"one", "x"}, {"other", "y"}}}}};
  // Events, Properties, Slots and TextRoles are never made and must be written as null, not
  // dropped. WebModule, WebName and ValueType are set here; the core.stack text further down shows
  // that they vanish when empty.
  PortableComponent component{.ValueType = "money",
                              .Inputs = {{"b", "bool"}},
                              .Messages = std::vector<std::string>{"m"},
                              .WebModule = "w",
                              .WebName = "c"};
  struct Case {
    std::string name;
    Expected<json::Value> got;
    std::string want;
  };
  // Each row converts its record while the table is built, so a failed conversion is kept in the
  // row and reported by the loop under the row's name.
  const Case cases[] = {
      {"declared operation", ToJson(operation),
       R"({"sample":null,"hasSample":false,"kind":"read","input":null,"result":"short_text",)"
       R"("authorization":"","idempotency":false})"},
      {"method operation", ToJson(method),
       R"({"attempts":"durable","access":"public","transport":{"kind":"json"},"sample":[1],)"
       R"("hasSample":true,"kind":"write","input":[],"inputType":"svc.m-input","result":"bool",)"
       R"("authorization":"p","idempotency":true})"},
      {"destination", ToJson(destination),
       R"({"access":"public","view":"home","parameters":null,"defaults":null})"},
      {"alias", ToJson(alias),
       R"({"aliasOf":"home","access":"authenticated","permission":"p","titleKey":"t",)"
       R"("navKey":"n","navLabel":"l","view":"home","parameters":[{"name":"id",)"
       R"("type":"short_text"}],"defaults":{"id":1000},)"
       R"("identity":"id","path":"/home/:id"})"},
      {"transport provider", ToJson(provider),
       R"({"kind":"upload","webModule":"","webName":"","mockModule":"","mockName":""})"},
      {"message", ToJson(message),
       R"({"override":true,"parameters":[],"locales":{"en":{"one":"x","other":"y"}}})"},
      {"custom component", ToJson(component),
       R"({"valueType":"money","events":null,"inputs":{"b":"bool"},"messages":["m"],)"
       R"("properties":null,"slots":null,"textRoles":null,"webModule":"w","webName":"c"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(c.got, IsOk());
    EXPECT_EQ(DigestText(*c.got), c.want);
  }
}

TEST(NewPortableCatalogue, IsTheDefaultCatalogue) {
  const PortableCatalogue catalogue = NewPortableCatalogue();
  EXPECT_EQ(catalogue.Components.size(), 31u);
  EXPECT_EQ(catalogue.Messages.size(), 56u);
  EXPECT_THAT(*catalogue.Languages, ElementsAre("pl", "en", "de", "zh"));
  EXPECT_THAT(*catalogue.Catalogs, ElementsAre("core"));
  const std::string text = CatalogueText(catalogue);
  // Values, Transports and Services stand before RuntimeABI in the record and are empty here. The
  // text starting with runtimeAbi shows that such empty maps are left out.
  EXPECT_TRUE(text.starts_with(R"({"runtimeAbi":"portable-ui-runtime/25","types":{)")) << text;
  // The id is the last member and still empty, because building the default catalogue does not
  // check it; only Check stamps an id.
  EXPECT_TRUE(text.ends_with(
      R"("languages":["pl","en","de","zh"],"catalogs":["core"],"contractSetId":""})"));
  // Null and empty both occur in one core component: events is a map made empty and gives {},
  // while properties was never made and gives null. Swapping one for the other would change the
  // hashed text.
  EXPECT_EQ(DigestText(ToJson(catalogue.Components.at("core.stack"))),
            R"({"events":{},"properties":null,"slots":["content"],)"
            R"("textRoles":["accessibility-label","accessibility-description"]})");
  // This message has parameters null and the next one has []. Both mean no parameters, but the
  // texts differ, so the built-in messages must keep whichever of the two they were given.
  EXPECT_EQ(DigestText(ToJson(catalogue.Messages.at("core.order_status.paid"))),
            R"({"parameters":null,"locales":{"de":{"other":"Bezahlt"},"en":{"other":"Paid"},)"
            R"("pl":{"other":"Opłacone"},"zh":{"other":"已支付"}}})");
  EXPECT_EQ(DigestText(ToJson(catalogue.Messages.at("core.action.add"))),
            R"({"parameters":[],"locales":{"de":{"other":"Hinzufügen"},"en":{"other":"Add"},)"
            R"("pl":{"other":"Dodaj"},"zh":{"other":"添加"}}})");
  // An input of a component is listed twice, as a typed entry in Inputs and as a name in
  // Properties. Here disabledOptions is checked in both places, and as the last property.
  const PortableComponent& choice = catalogue.Components.at("core.choice-field");
  EXPECT_EQ(choice.Properties->back(), "disabledOptions");
  EXPECT_EQ(choice.Inputs.at("disabledOptions"), "core.choice-values");
  EXPECT_EQ(catalogue.Components.at("core.text-field").Properties->size(), 7u);
  // Each built-in message has exactly one form, "other", in each of the four languages. A core
  // message with a count parameter would need more forms in Polish, German and English, and would
  // have to change this loop.
  for (const auto& [key, message] : catalogue.Messages) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(message.Override);
    for (const std::string language : {"en", "pl", "de", "zh"}) {
      EXPECT_EQ(message.Locales.at(language).size(), 1u);
      EXPECT_FALSE(message.Locales.at(language).at("other").empty());
    }
  }
}

TEST(NewPortableCatalogue, MatchesTheReviewedCatalogue) {
  const Expected<json::Value> value = ToJson(NewPortableCatalogue());
  ASSERT_THAT(value, IsOk());
  // The golden file holds the complete indented JSON, so any change to a built-in type, component
  // or message shows up here and needs the file changed along with it.
  vorn::testing::ExpectGolden(std::filesystem::path(VORN_SOURCE_DIR) / "testdata",
                              "default_catalogue.json", json::WriteIndented(*value) + "\n");
}

TEST(SharedPortableCatalogue, CopiesShareUntilOneIsEdited) {
  const SharedPortableCatalogue empty;
  EXPECT_EQ(*empty, PortableCatalogue{});
  SharedPortableCatalogue first = NewPortableCatalogue();
  const SharedPortableCatalogue second = first;
  EXPECT_TRUE(first.SharesWith(second));
  // Both values view one catalogue at this point, so Edit has to copy before it hands out a
  // reference. Without the copy the new operation would appear in second as well.
  first.Edit().Operations.emplace("op", PortableOperation{.Kind = "read"});
  EXPECT_FALSE(first.SharesWith(second));
  EXPECT_TRUE(second->Operations.empty());
  EXPECT_EQ(first->Operations.size(), 1u);
  // A catalogue no one else views is edited in place of a copy, and stays equal to itself.
  SharedPortableCatalogue alone = NewPortableCatalogue();
  alone.Edit().Languages->push_back("fr");
  EXPECT_EQ(alone->Languages->back(), "fr");
  // Equality goes by content once the shared catalogues differ: the added "fr" makes alone
  // unequal, while a freshly built default catalogue equals second without sharing anything with
  // it.
  EXPECT_FALSE(alone == second);
  EXPECT_TRUE(SharedPortableCatalogue(NewPortableCatalogue()) == second);
}

TEST(SharedPortableCatalogue, IsCheckedAndWrittenOncePerSharedCatalogue) {
  const SharedPortableCatalogue shared = NewPortableCatalogue();
  SharedPortableCatalogue one = shared;
  SharedPortableCatalogue two = shared;
  ASSERT_THAT(one.Check(), IsOk());
  ASSERT_THAT(two.Check(), IsOk());
  // A plain catalogue, checked directly, gives the expected result for the shared one, stamped
  // ContractSetID included.
  PortableCatalogue stamped = NewPortableCatalogue();
  ASSERT_THAT(stamped.Check(), IsOk());
  EXPECT_EQ(*one, stamped);
  // After both checks one and two view the same stamped catalogue, although each was checked
  // through its own copy. The value named shared was never checked itself, so it still views the
  // catalogue without an id.
  EXPECT_TRUE(one.SharesWith(two));
  EXPECT_TRUE(shared->ContractSetID.empty());
  // A stamped catalogue checks as itself.
  SharedPortableCatalogue again = one;
  ASSERT_THAT(again.Check(), IsOk());
  EXPECT_TRUE(again.SharesWith(one));

  // The text kept with the shared catalogue must equal the one made here step by step, so a writer
  // may use either.
  const Expected<json::Value> value = ToJson(*one);
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ(one.JsonText(), Expected<std::string>(DigestText(*value)));

  // A refused catalogue refuses every view of it alike and stays as it was.
  PortableCatalogue broken = NewPortableCatalogue();
  // The runtime ABI is the first thing the check compares, so this one change is enough to refuse
  // an otherwise valid catalogue with a known message.
  broken.RuntimeABI = "other";
  const SharedPortableCatalogue refused = broken;
  // The loop variable is a copy because Check is not const. Each round is a separate view of one
  // catalogue, and after the failure it must still view that same catalogue.
  for (SharedPortableCatalogue copy : {refused, refused}) {
    EXPECT_THAT(copy.Check(), ErrorIs("incompatible portable runtime adapter"));
    EXPECT_TRUE(copy.SharesWith(refused));
  }
}

TEST(NewPortableCatalogue, CataloguesShareNothing) {
  PortableCatalogue first = NewPortableCatalogue();
  const PortableCatalogue second = NewPortableCatalogue();
  // The edits reach different depths: a map entry, a list inside a component, a text inside a
  // message, the type registry and the language list. A part held in common by two calls would
  // carry its edit over into second.
  first.Operations.emplace("op", PortableOperation{.Kind = "read"});
  first.Components.at("core.stack").Slots->push_back("extra");
  first.Messages.at("core.action.add").Locales.at("en").at("other") = "Plus";
  first.Types.types().erase("core.dismiss-event");
  first.Languages->push_back("fr");
  EXPECT_TRUE(second.Operations.empty());
  EXPECT_THAT(*second.Components.at("core.stack").Slots, ElementsAre("content"));
  EXPECT_EQ(second.Messages.at("core.action.add").Locales.at("en").at("other"), "Add");
  EXPECT_NE(second.Types.Find("core.dismiss-event"), nullptr);
  EXPECT_EQ(NewPortableCatalogue(), second);
}

TEST(PortablePropertyKinds, AnswersByPropertyAndComponent) {
  struct Case {
    std::string component, property;
    std::vector<std::string> want;
  };
  const std::vector<std::string> none;
  // Some answers depend on the component and not just on the property: value is an integer for
  // core.pagination, a short_text for core.tabs and has no rule for core.text-field. Rows that
  // expect none keep a rule from spreading to components it was not meant for.
  const Case cases[] = {
      {"core.pagination", "value", {"integer"}},
      {"core.tabs", "value", {"short_text"}},
      {"core.text-field", "value", none},
      {"core.text-field", "readOnly", {"bool"}},
      {"core.action", "current", {"bool"}},
      {"core.group", "current", none},
      {"core.anchor", "target", {"short_text"}},
      {"core.text", "target", none},
      {"core.action", "icon", {"short_text"}},
      {"core.anchor", "icon", none},
      {"core.dialog", "returnFocus", {"short_text"}},
      {"core.dialog", "returnFocusDialog", {"short_text"}},
      {"core.stack", "returnFocus", none},
      {"core.heading", "level", {"integer"}},
      {"core.chart", "items", {"list"}},
      {"core.choice-field", "disabledOptions", {"list"}},
      {"core.text-field", "disabledOptions", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component + " " + c.property);
    EXPECT_EQ(PortablePropertyKinds(c.component, c.property), c.want);
  }
}

TEST(ValidatePortableProperty, ChecksFormThenVocabulary) {
  struct Case {
    std::string component, property, value;  // value as JSON text
    std::string error;                       // empty: accepted
  };
  // The range 1 to 6 belongs to level alone, as pages accepts 0. The value 1e400 parses but does
  // not fit a double, so it fails as a malformed property. "_top" is refused on core.action and
  // accepted on core.anchor, while a bad intent is refused on core.text too. An object passes as
  // the value of core.text-field, which has no kind rule.
  const Case cases[] = {
      {"core.heading", "level", "3", ""},
      {"core.heading", "level", "0", "invalid property core.heading.level"},
      {"core.heading", "level", "7", "invalid property core.heading.level"},
      {"core.heading", "level", "2.5", "invalid property core.heading.level"},
      {"core.heading", "level", "-1", "invalid property core.heading.level"},
      {"core.heading", "level", "\"3\"", "invalid property core.heading.level"},
      {"core.pagination", "pages", "0", ""},
      {"core.pagination", "pages", "1e400", "invalid property core.pagination.pages"},
      {"core.action", "busy", "\"true\"", "invalid property core.action.busy"},
      {"core.action", "busy", "false", ""},
      {"core.chart", "items", "{}", "invalid property core.chart.items"},
      {"core.text-field", "value", "{}", ""},
      {"core.action", "target", "\"_top\"", "invalid link target"},
      {"core.action", "target", "\"_self\"", ""},
      {"core.anchor", "target", "\"_top\"", ""},
      {"core.action", "icon", "\"plus\"", ""},
      {"core.action", "icon", "\"star\"", R"(invalid action icon "star")"},
      {"core.action", "variant", "\"ghost\"", R"(invalid action variant "ghost")"},
      {"core.action", "iconPosition", "\"top\"", R"(invalid action iconPosition "top")"},
      {"core.action", "intent", "\"go\"", "invalid action intent"},
      {"core.text", "intent", "\"go\"", "invalid action intent"},
      {"core.action", "emphasis", "\"loud\"", "invalid action emphasis"},
      {"core.dialog", "initialFocus", "\"body\"", "invalid dialog initial focus"},
      {"core.dialog", "initialFocus", "\"title\"", ""},
      {"core.text-field", "submitKey", "\"tab\"", "invalid text submit key"},
      {"core.text-field", "submitKey", "\"modifier-enter\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component + " " + c.property + " " + c.value);
    const Expected<json::Value> value = json::Parse(c.value);
    ASSERT_THAT(value, IsOk());
    const Status got = ValidatePortableProperty(c.component, c.property, *value);
    if (c.error.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
    }
  }
}

TEST(PortableDialogFocusReference, ReadsTheReferencedIdentifier) {
  struct Case {
    std::string property, value, want;
    bool focus;
  };
  // The value may be a JSON string or bare text: "save" with quotes and save without give the same
  // identifier, and 12 is kept as the text 12. For initialFocus, which names no element to return
  // to, the value comes back unchanged, quotes included, with the flag false.
  const Case cases[] = {
      {"returnFocus", R"("save")", "save", true},
      {"returnFocus", "save", "save", true},
      {"returnFocusDialog", "12", "12", true},
      {"initialFocus", R"("save")", R"("save")", false},
      {"returnFocus", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property + " " + c.value);
    const auto [id, focus] = PortableDialogFocusReference(c.property, c.value);
    EXPECT_EQ(id, c.want);
    EXPECT_EQ(focus, c.focus);
  }
}

}  // namespace
}  // namespace vorn::viewdocument
