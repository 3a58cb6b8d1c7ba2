#include "scripts/viewdocument/portable_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/json/unmarshal.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

TEST(CorePortableMessages, HoldsTheTableAndTheEnumLabels) {
  const NameMap<PortableMessage> messages = CorePortableMessages();
  ASSERT_EQ(messages.size(), 56u);
  const PortableMessage& page = messages.at("core.page.current");
  ASSERT_TRUE(page.Parameters.has_value());
  EXPECT_THAT(*page.Parameters,
              ElementsAre(Field{.Name = "page", .Type = "quantity", .Required = true},
                          Field{.Name = "pages", .Type = "quantity", .Required = true}));
  EXPECT_EQ(page.Locales.at("zh").at("other"), "第 {{page}} 页，共 {{pages}} 页");
  EXPECT_EQ(messages.at("core.validation.min_value").Parameters->at(0).Type, "number");
  EXPECT_EQ(messages.at("core.status.loading").Locales.at("en").at("other"), "Loading…");
  const PortableMessage& retry = messages.at("core.action.retry");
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
  EXPECT_FALSE(message.Parameters.has_value());
  EXPECT_EQ(message.Locales.at("en").at("one"), "x");
  const Expected<json::Value> wrong = json::Unmarshal(R"({"a":{"locales":{"en":{"other":1}}}})");
  ASSERT_THAT(wrong, IsOk());
  EXPECT_FALSE(PortableMessagesFromJson(*wrong).has_value());
}

TEST(PortableMessageKeys, ReadsKeysInOrder) {
  const Expected<OptionalList<std::string>> keys =
      PortableMessageKeys("message:use --key=a.b\nmessage:use --key=core.x_1\n", "component c");
  ASSERT_THAT(keys, IsOk());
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

}  // namespace
}  // namespace vorn::viewdocument
