/*
 * Checks the core message table, the readers of JSON message maps, key lists and field lists, and
 * ParseMessages, which fills a whole catalogue. The failure tests are tables of a body and its
 * exact error text, run with the row's name as the trace. Bodies for ParseMessages come from two
 * helpers: Locales writes the translation lines and MessageLine wraps them in one message:add
 * command. Tests that look into a result assert success first, because an Expected that holds an
 * error has no value to read.
 */
#include "scripts/viewdocument/portable_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/unmarshal.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

TEST(CorePortableMessages, HoldsTheTableAndTheEnumLabels) {
  const NameMap<PortableMessage> messages = CorePortableMessages();
  // 45 table messages and 11 enum labels make 56. A message added to either source changes this
  // number and the 58 expected after ParseMessages below.
  ASSERT_EQ(messages.size(), 56u);
  const PortableMessage& page = messages.at("core.page.current");
  ASSERT_TRUE(page.Parameters.has_value());
  // ElementsAre fixes both count and order, page before pages. The override tests below build on
  // this schema of two required quantity fields.
  EXPECT_THAT(*page.Parameters,
              ElementsAre(Field{.Name = "page", .Type = "quantity", .Required = true},
                          Field{.Name = "pages", .Type = "quantity", .Required = true}));
  EXPECT_EQ(page.Locales.at("zh").at("other"), "第 {{page}} 页，共 {{pages}} 页");
  EXPECT_EQ(messages.at("core.validation.min_value").Parameters->at(0).Type, "number");
  EXPECT_EQ(messages.at("core.status.loading").Locales.at("en").at("other"), "Loading…");
  const PortableMessage& retry = messages.at("core.action.retry");
  // A table message without placeholders has an empty parameter list, while an enum label has no
  // list: has_value() is true for the first and false for the second.
  ASSERT_TRUE(retry.Parameters.has_value());
  EXPECT_TRUE(retry.Parameters->empty());
  EXPECT_FALSE(messages.at("core.product_status.archived").Parameters.has_value());
  EXPECT_EQ(messages.at("core.order_status.refunded").Locales.at("pl").at("other"), "Zwrócone");
}

TEST(PortableMessagesFromJson, ReadsOverrideParametersAndForms) {
  const Expected<json::Value> document = json::Unmarshal(
      R"({"a.b":{"override":true,"parameters":null,"locales":{"en":{"one":"x","other":"y"}}}})");
  ASSERT_THAT(document, IsOk());
  const Expected<NameMap<PortableMessage>> messages = PortableMessagesFromJson(*document);
  ASSERT_THAT(messages, IsOk());
  const PortableMessage& message = messages->at("a.b");
  EXPECT_TRUE(message.Override);
  // A null "parameters" member is read as no list, not as an empty one.
  EXPECT_FALSE(message.Parameters.has_value());
  EXPECT_EQ(message.Locales.at("en").at("one"), "x");
  // This is well-formed JSON, so Unmarshal must pass and the refusal has to come from
  // PortableMessagesFromJson. The form "other" holds the number 1 where a text belongs.
  const Expected<json::Value> wrong = json::Unmarshal(R"({"a":{"locales":{"en":{"other":1}}}})");
  ASSERT_THAT(wrong, IsOk());
  EXPECT_FALSE(PortableMessagesFromJson(*wrong).has_value());
}

TEST(PortableMessageKeys, ReadsKeysInOrder) {
  const Expected<OptionalList<std::string>> keys =
      PortableMessageKeys("message:use --key=a.b\nmessage:use --key=core.x_1\n", "component c");
  ASSERT_THAT(keys, IsOk());
  // Two layers are unwrapped: the Expected tells whether the body could be read, the OptionalList
  // whether there is a list at all.
  ASSERT_TRUE(keys->has_value());
  EXPECT_THAT(**keys, ElementsAre("a.b", "core.x_1"));
  const Expected<OptionalList<std::string>> empty = PortableMessageKeys("", "component c");
  ASSERT_THAT(empty, IsOk());
  EXPECT_FALSE(empty->has_value());
}

TEST(PortableMessageKeys, RefusesBadAndRepeatedKeys) {
  struct Case {
    std::string name, body, error;
  };
  // The label's place tells the two kinds of error apart. A bad or repeated key ends with "for
  // component c", while an unknown command or option has "component c: " in front. A missing --key
  // is treated as an empty key and so reported as "".
  const Case cases[] = {
      {"repeat", "message:use --key=a\nmessage:use --key=a",
       R"(invalid or duplicate message "a" for component c)"},
      {"capital", "message:use --key=a.Bc",
       R"(invalid or duplicate message "a.Bc" for component c)"},
      {"leading digit", "message:use --key=1a",
       R"(invalid or duplicate message "1a" for component c)"},
      {"empty segment", "message:use --key=a..b",
       R"(invalid or duplicate message "a..b" for component c)"},
      {"no key", "message:use", R"(invalid or duplicate message "" for component c)"},
      {"other command", "text:set --key=a",
       "component c: command text:set is unavailable in this subterminal"},
      {"other option", "message:use --name=a",
       "component c: message:use: unknown argument --name=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(PortableMessageKeys(c.body, "component c"), ErrorIs(c.error));
  }
}

TEST(PortableFields, ReadsFieldsInSourceOrder) {
  // A bare --required counts as true. The second line writes --required=false, which equals the
  // default, so its expected field does not mention Required.
  const Expected<std::vector<Field>> fields = PortableFields(
      "add --name=id --type=short_text --required --label-key=a.id\n"
      "add --name=note --type=short_text --nullable=true --required=false --help-key=a.note\n");
  ASSERT_THAT(fields, IsOk());
  EXPECT_THAT(
      *fields,
      ElementsAre(
          Field{.Name = "id", .Type = "short_text", .LabelKey = "a.id", .Required = true},
          Field{.Name = "note", .Type = "short_text", .HelpKey = "a.note", .Nullable = true}));
  // Unlike an empty key list, an empty field list is a real list without elements.
  const Expected<std::vector<Field>> none = PortableFields("");
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST(PortableFields, RefusesBadAndRepeatedNames) {
  struct Case {
    std::string name, body, error;
  };
  // These errors carry no label. Field names are also narrower than message keys: first_name is
  // refused here, while the key core.x_1 passes above. The row with a quote in the name pins the
  // escaping of names in the message.
  const Case cases[] = {
      {"repeat", "add --name=a --type=bool\nadd --name=a --type=bool",
       R"(invalid or duplicate field "a")"},
      {"capital first", "add --name=Name", R"(invalid or duplicate field "Name")"},
      {"underscore", "add --name=first_name", R"(invalid or duplicate field "first_name")"},
      {"no name", "add --type=bool", R"(invalid or duplicate field "")"},
      {"quoted in the message", "add --name=\"a\\\"b\"", R"(invalid or duplicate field "a\"b")"},
      {"other command", "field --name=a", "command field is unavailable in this subterminal"},
      {"other option", "add --name=a --doc=x", "add: unknown argument --doc=x"},
      {"not a boolean", "add --name=a --required=yes", "add: --required requires a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(PortableFields(c.body), ErrorIs(c.error));
  }
}

// A message body with one locale:add per language of the default catalogue.
std::string Locales(std::string_view text) {
  std::string body;
  for (const char* language : {"pl", "en", "de", "zh"}) {
    // The text goes in as a format argument, so a placeholder such as {{page}} keeps both braces;
    // fmt reads them as an escape in the format string alone. It is put between quotes unescaped,
    // so it must not contain a double quote.
    body += fmt::format("locale:add --language={} --text=\"{}\"\n", language, text);
  }
  return body;
}

std::string MessageLine(std::string_view key, std::string_view extra, std::string_view body) {
  // The arguments are passed with body before extra, the reverse of the parameter order. The extra
  // options follow the closing EOF on its line, so they still belong to the command and may open a
  // block of their own, as --parameters=<<P does.
  return fmt::format("message:add --key={} --body=<<EOF\n{}\nEOF {}\n", key, body, extra);
}

TEST(ParseMessages, AddsAndOverridesMessages) {
  PortableCatalogue catalogue = NewPortableCatalogue();
  // The last message overrides a core one. It lists pages before page and adds a label key, so it
  // passes only if schemas are matched by name and keys are left out of the comparison.
  const std::string body =
      MessageLine("shop.title", "", Locales("Shop")) +
      MessageLine("shop.items", "--parameters=\"add --name=count --type=quantity --required\"",
                  "locale:add --language=en --text=\"{{count}} items\" --forms=<<F\n"
                  "form:add --name=one --text=\"one item\"\nF\n"
                  "locale:add --language=pl\n") +
      MessageLine("core.page.current",
                  "--override --parameters=<<P\n"
                  "add --name=pages --type=quantity --required --label-key=x.pages\n"
                  "add --name=page --type=quantity --required\nP\n",
                  Locales("{{page}}/{{pages}}"));
  ASSERT_THAT(ParseMessages(catalogue, body), IsOk());

  const PortableMessage& title = catalogue.Messages.at("shop.title");
  EXPECT_FALSE(title.Override);
  // A message:add without --parameters gives an empty list, not a missing one.
  ASSERT_TRUE(title.Parameters.has_value());
  EXPECT_TRUE(title.Parameters->empty());
  EXPECT_EQ(title.Locales.size(), 4u);
  EXPECT_EQ(title.Locales.at("zh").at("other"), "Shop");

  const PortableMessage& items = catalogue.Messages.at("shop.items");
  // The --text value is stored under the form "other", beside the forms named in --forms.
  EXPECT_EQ(items.Locales.at("en"),
            (NameMap<std::string>{{"one", "one item"}, {"other", "{{count}} items"}}));
  EXPECT_TRUE(items.Locales.at("pl").empty());  // a locale without texts is still recorded

  const PortableMessage& page = catalogue.Messages.at("core.page.current");
  EXPECT_TRUE(page.Override);
  EXPECT_EQ(page.Parameters->at(0).Name, "pages");  // the new list replaces the old one
  EXPECT_EQ(page.Locales.at("en").at("other"), "{{page}}/{{pages}}");
  // The 56 core messages plus shop.title and shop.items make 58; the override replaces an entry
  // and adds none.
  EXPECT_EQ(catalogue.Messages.size(), 58u);
}

TEST(ParseMessages, ReportsTheFirstFailure) {
  struct Case {
    std::string name, body, error;
  };
  // The same two fields as the core message has, for the override after the table that must pass.
  // The final newline puts the closing P on a line of its own.
  const std::string page_parameters =
      "add --name=page --type=quantity --required\nadd --name=pages --type=quantity --required\n";
  // The failing overrides of core.page.current differ from its schema in one respect each: a flag,
  // a type, the number of fields or a name. core.order_status.paid has no parameter list, which
  // compares like zero parameters, so a single one is already a mismatch.
  const Case cases[] = {
      {"core message without override", MessageLine("core.action.add", "", Locales("Add")),
       "duplicate message core.action.add"},
      {"override written false", MessageLine("core.action.add", "--override=false", Locales("A")),
       "duplicate message core.action.add"},
      {"repeated key", MessageLine("a.b", "", "") + MessageLine("a.b", "", ""),
       "duplicate message a.b"},
      {"repeated locale",
       MessageLine("a.b", "", "locale:add --language=en --text=x\nlocale:add --language=en"),
       "duplicate locale en"},
      {"text and a form named other",
       MessageLine("a.b", "",
                   "locale:add --language=en --text=x --forms=\"form:add --name=other --text=y\""),
       "duplicate plural form"},
      {"repeated form",
       MessageLine("a.b", "",
                   "locale:add --language=en --forms=<<F\nform:add --name=one --text=a\n"
                   "form:add --name=one --text=b\nF"),
       "duplicate plural form"},
      {"override with a required flag changed",
       MessageLine("core.page.current",
                   "--override --parameters=<<P\nadd --name=page --type=quantity --required\n"
                   "add --name=pages --type=quantity\nP\n",
                   Locales("{{page}}/{{pages}}")),
       "override parameter schema mismatch for core.page.current"},
      {"override with a type changed",
       MessageLine("core.page.current",
                   "--override --parameters=<<P\nadd --name=page --type=integer --required\n"
                   "add --name=pages --type=quantity --required\nP\n",
                   ""),
       "override parameter schema mismatch for core.page.current"},
      {"override with one parameter less",
       MessageLine("core.page.current",
                   "--override --parameters=\"add --name=page --type=quantity --required\"", ""),
       "override parameter schema mismatch for core.page.current"},
      {"override with a parameter renamed",
       MessageLine("core.page.current",
                   "--override --parameters=<<P\nadd --name=page --type=quantity --required\n"
                   "add --name=total --type=quantity --required\nP\n",
                   ""),
       "override parameter schema mismatch for core.page.current"},
      {"override of a label without parameters",
       MessageLine("core.order_status.paid", "--override --parameters=\"add --name=x --type=bool\"",
                   ""),
       "override parameter schema mismatch for core.order_status.paid"},
      {"bad parameter", MessageLine("a.b", "--parameters=\"add --name=X\"", ""),
       R"(invalid or duplicate field "X")"},
      {"other command", "message:set --key=a",
       "command message:set is unavailable in this subterminal"},
      {"other locale option", MessageLine("a.b", "", "locale:add --lang=en"),
       "locale:add: unknown argument --lang=en"},
      {"other form option",
       MessageLine("a.b", "", "locale:add --language=en --forms=\"form:add --form=one\""),
       "form:add: unknown argument --form=one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ParseMessages keeps what it added before a failure, so each row needs a fresh catalogue: the
    // "repeated key" row leaves a.b behind, and later rows add a.b again.
    PortableCatalogue catalogue = NewPortableCatalogue();
    EXPECT_THAT(ParseMessages(catalogue, c.body), ErrorIs(c.error));
  }
  // The overriding message is the new one as a whole; its schema differs only in keys.
  PortableCatalogue catalogue = NewPortableCatalogue();
  ASSERT_THAT(
      ParseMessages(catalogue,
                    MessageLine("core.page.current",
                                "--override --parameters=<<P\n" + page_parameters + "P\n", "")),
      IsOk());
  // The new message had no locale lines, and the core translations are gone: an override does not
  // merge with the message it replaces.
  EXPECT_TRUE(catalogue.Messages.at("core.page.current").Locales.empty());
}

}  // namespace
}  // namespace vorn::viewdocument
