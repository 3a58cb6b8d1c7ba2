/*
 * Pins the built-in registry from two sides. Some tests check single properties, such as the set
 * of ids, the independence of calls and the order of enum options, while the last two compare the
 * whole contract JSON with a stored file and the fingerprint with a stored digest. A deliberate
 * change to that JSON needs both the file and the digest constant brought up to date, and only the
 * file can be rewritten by the test run itself.
 */
#include "app/typecontract/builtins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/typecontract/contract_json.h"
#include "platform/base/process_env.h"
#include "platform/json/writer.h"
#include "testing/files.h"

namespace vorn::typecontract {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::vorn::testing::ReadFile;

// The reviewed contract JSON of the built-ins, indented for review; the compact form of the
// same value is what the fingerprint digests.
const std::filesystem::path kGolden =
    std::filesystem::path(VORN_SOURCE_DIR) / "testdata/builtins.contract.json";
// SHA-256 of the compact contract JSON of the built-ins (checked independently with
// `jq -cj . testdata/builtins.contract.json | sha256sum`, whose compact form is the same).
constexpr char kBuiltinsFingerprint[] =
    "b45ea769ef838762c784631bd51c514ec37a8c7b07dcbbeca2fcab2f8562aee6";

// The ids are collected into a set and compared as a whole, so a missing contract and an
// unexpected one both fail. The loop also holds that each type is filed under its own ID.
TEST(Builtins, HoldsExactlyTheThirtyContracts) {
  const Registry registry = Builtins();
  std::set<std::string> ids;
  for (const auto& [id, type] : registry.types()) {
    ids.insert(id);
    EXPECT_EQ(type.ID, id);
    EXPECT_EQ(type.ModelName, id);
  }
  EXPECT_EQ(ids, (std::set<std::string>{"short_text",     "bool",
                                        "number",         "integer",
                                        "quantity",       "stock_quantity",
                                        "instant",        "date",
                                        "date_time",      "id",
                                        "email",          "nice_name",
                                        "web_title",      "seo_description",
                                        "country",        "language",
                                        "role",           "web_slug",
                                        "username",       "sku",
                                        "order_number",   "payment_reference",
                                        "password",       "person_name",
                                        "product_status", "order_status",
                                        "money",          "position",
                                        "json_value",     "block_content"}));
  // Applies the registry's own rules to the built-ins and prints its message if one of them breaks
  // a rule.
  const Status checked = registry.Check();
  EXPECT_TRUE(checked.has_value()) << checked.error().message();
}

TEST(Builtins, EveryCallIsIndependent) {
  Registry first = Builtins();
  first.Put(Type{.ID = "extra", .Kind = "bool"});
  // Find gives access to the stored type itself, so this empties the fields inside the first
  // registry. If the two registries shared their types, the second would lose its two money fields
  // as well.
  first.Find("money")->Fields.clear();
  const Registry second = Builtins();
  EXPECT_EQ(second.Find("extra"), nullptr);
  EXPECT_EQ(second.Find("money")->Fields.size(), 2u);
  EXPECT_EQ(second, Builtins());
}

TEST(Builtins, PresentationsPassTheValueThroughValueExceptTextDisplay) {
  const Registry registry = Builtins();
  for (const auto& [id, type] : registry.types()) {
    for (const auto& [key, presentation] : type.Presentations) {
      SCOPED_TRACE(id + " " + key);
      // The display of short_text is the single exception, picked out by id and key so that its
      // edit presentation is still held to "value".
      const bool text_display = id == "short_text" && key == "display";
      EXPECT_EQ(presentation.ValueProperty, text_display ? "content" : "value");
    }
  }
}

TEST(Builtins, QuantitiesDifferOnlyInTheirMinimum) {
  const Registry registry = Builtins();
  // Copies, because the registry is const and one type is altered below to match the other.
  Type quantity = *registry.Find("quantity");
  Type stock = *registry.Find("stock_quantity");
  EXPECT_EQ(quantity.Kind, "simple");
  EXPECT_EQ(quantity.Base, "integer");
  // Both lists need exactly one entry before index 0 is read from them.
  ASSERT_EQ(quantity.Constraints.size(), 1u);
  ASSERT_EQ(stock.Constraints.size(), 1u);
  EXPECT_EQ(quantity.Constraints[0].Value, 1);
  EXPECT_EQ(stock.Constraints[0].Value, 0);
  // Once the ids and the bound are aligned, the two types must be equal as a whole. This covers
  // the message key and the presentations without naming them.
  quantity.ID = quantity.ModelName = stock.ID;
  quantity.Constraints[0].Value = 0;
  EXPECT_EQ(quantity, stock);
}

TEST(Builtins, EnumOptionsKeepTheirOrderAndLabels) {
  const Registry registry = Builtins();
  EXPECT_THAT(registry.Find("product_status")->Options,
              ElementsAre(Option{"draft", "core.product_status.draft"},
                          Option{"active", "core.product_status.active"},
                          Option{"archived", "core.product_status.archived"}));
  const std::vector<Option>& order = registry.Find("order_status")->Options;
  // Stops the test before the indexing below, which reaches up to element 7. Only two of the eight
  // options are spot-checked here; the stored JSON covers the rest of the contract.
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[2], (Option{"paid", "core.order_status.paid"}));
  EXPECT_EQ(order[7], (Option{"refunded", "core.order_status.refunded"}));
}

TEST(Builtins, ContractJsonMatchesTheReviewedFile) {
  const Expected<json::Value> value = ToJson(Builtins());
  ASSERT_TRUE(value.has_value()) << value.error().message();
  // The stored file ends with a line break, which the writer's text does not include.
  const std::string indented = json::WriteIndented(*value) + "\n";
  // With this variable set the file is rewritten before it is compared, so that run passes and the
  // change appears as a difference in the file. The stream is a temporary that closes at the end
  // of its statement, so the read below sees the complete text. Binary mode keeps the line breaks
  // as they are.
  if (LookupProcessEnv("VORN_UPDATE_GOLDEN")) {
    std::ofstream(kGolden, std::ios::binary) << indented;
  }
  EXPECT_EQ(indented, ReadFile(kGolden));
}

// The update variable does not touch this constant. After a change to the contract JSON this test
// keeps failing until the new digest is entered by hand, even when the file has already been
// rewritten.
TEST(Builtins, FingerprintIsTheDigestOfTheReviewedJson) {
  EXPECT_EQ(Builtins().Fingerprint(), kBuiltinsFingerprint);
}

}  // namespace
}  // namespace vorn::typecontract
