/*
 * Checks the built-in type table against a second, written-out list of its identifiers, then the
 * two look-ups, the name forms and the value-name pattern. The first two tests guard the pairing
 * of positions and identifiers on which Builtin depends. FindBuiltinType is held to the exact key,
 * while LookupBuiltinType also takes the snake name, so "id" fails in the one and succeeds in the
 * other.
 */
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vorn::gentypes {
namespace {

TEST(BuiltinTypes, HoldsTheThirtyOneIdentifiers) {
  const TypeTable& table = BuiltinTypes();
  // The table is a map and drops repeated keys, so a size of 31 also shows that no identifier is
  // listed twice.
  EXPECT_EQ(table.size(), 31u);
  for (std::size_t i = 0; i < kBuiltinTypeIds.size(); ++i) {
    const std::string id(kBuiltinTypeIds[i]);
    SCOPED_TRACE(id);
    const Type* found = FindBuiltinType(id);
    ASSERT_NE(found, nullptr);
    // Compares addresses, not contents: the look-up by position and the one by key must reach the
    // same record.
    EXPECT_EQ(found, &Builtin(static_cast<BuiltinType>(i)));
    EXPECT_EQ(found->Name, gencomm::NameFromUnderscore(id));
    EXPECT_EQ(found->Extension, nullptr);
    EXPECT_EQ(found->Value, nullptr);
    // Only "ID" is keyed apart from its snake name.
    EXPECT_EQ(found->Name.SnakeCase == id, id != "ID");
  }
  // Equal addresses from two calls show that the table is not rebuilt.
  EXPECT_EQ(&BuiltinTypes(), &BuiltinTypes());
}

// The list is spelled out again instead of being taken from kBuiltinTypeIds, so a reordered or
// renamed identifier fails here. Order matters because an enum value is used as the index into
// that array: with two identifiers swapped, two constants would name each other's type.
TEST(BuiltinTypes, AreBuiltInTheirListedOrder) {
  const std::vector<std::string> want = {"ID",           "created_at",     "modified_at",
                                         "date_time",    "username",       "language",
                                         "role",         "password",       "email",
                                         "nice_name",    "block_content",  "json_value",
                                         "web_slug",     "web_title",      "seo_description",
                                         "short_text",   "bool",           "file_set",
                                         "image",        "money",          "sku",
                                         "quantity",     "stock_quantity", "product_status",
                                         "order_status", "order_number",   "payment_reference",
                                         "person_name",  "postal_address", "parcel_locker",
                                         "country"};
  EXPECT_EQ(std::vector<std::string>(kBuiltinTypeIds.begin(), kBuiltinTypeIds.end()), want);
  for (const std::string& id : want) {
    SCOPED_TRACE(id);
    EXPECT_NE(FindBuiltinType(id), nullptr);
  }
}

// The near misses differ from a key only in letter case or form, such as "createdAt" and "Bool";
// "integer" and "number" are no built-in types.
TEST(BuiltinTypes, LooksUpByTheExactIdentifier) {
  const struct {
    std::string id;
    bool found;
  } cases[] = {{"ID", true},
               {"id", false},
               {"created_at", true},
               {"createdAt", false},
               {"Bool", false},
               {"bool", true},
               {"postal_address", true},
               {"parcel_locker", true},
               {"integer", false},
               {"number", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(FindBuiltinType(c.id) != nullptr, c.found);
  }
}

TEST(BuiltinTypes, LookupFallsBackToTheSnakeName) {
  // Only "id" differs from its key; a wrong letter case or another form finds nothing.
  const struct {
    std::string name;
    // Compared by address, with nullptr for a name that must not be found.
    const Type* want;
  } cases[] = {{"ID", &Builtin(BuiltinType::kID)},
               {"id", &Builtin(BuiltinType::kID)},
               {"created_at", &Builtin(BuiltinType::kCreatedAt)},
               {"email", &Builtin(BuiltinType::kEmail)},
               {"Email", nullptr},
               {"Id", nullptr},
               {"createdAt", nullptr},
               {"nicename", nullptr},
               {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookupBuiltinType(c.name), c.want);
  }
}

TEST(BuiltinTypes, NamedConstantsCarryTheirForms) {
  // Key and InnerName drop the underscores, so "payment_reference" becomes "paymentreference". The
  // Pascal form of "ID" stays "ID" and does not become "Id".
  const struct {
    BuiltinType which;
    std::string key, snake, pascal, camel, kebab;
  } cases[] = {
      {BuiltinType::kID, "id", "id", "ID", "id", "id"},
      {BuiltinType::kPaymentReference, "paymentreference", "payment_reference", "PaymentReference",
       "paymentReference", "payment-reference"},
      {BuiltinType::kCountry, "country", "country", "Country", "country", "country"},
      {BuiltinType::kBool, "bool", "bool", "Bool", "bool", "bool"},
      {BuiltinType::kModifiedAt, "modifiedat", "modified_at", "ModifiedAt", "modifiedAt",
       "modified-at"},
  };
  for (const auto& c : cases) {
    const Type& type = Builtin(c.which);
    SCOPED_TRACE(type.Name.SnakeCase);
    EXPECT_EQ(type.Name.Key, c.key);
    EXPECT_EQ(type.Name.InnerName, c.key);
    EXPECT_EQ(type.Name.SnakeCase, c.snake);
    EXPECT_EQ(type.Name.PascalCase, c.pascal);
    EXPECT_EQ(type.Name.CamelCase, c.camel);
    EXPECT_EQ(type.Name.KebabCase, c.kebab);
  }
}

// The last two rows are the subtle ones. "\xC3\xA9" is one accented letter in UTF-8, and its bytes
// lie outside the accepted ranges. "a\n" ends in a line break, which some regex engines let pass
// before "$", but the function tests each character and rejects it.
TEST(IsValueName, FollowsThePattern) {
  const struct {
    std::string text;
    bool want;
  } cases[] = {{"a", true},    {"first_name", true}, {"a1_", true}, {"", false},    {"1a", false},
               {"_a", false},  {"Aa", false},        {"aB", false}, {"a-b", false}, {"a.b", false},
               {"a b", false}, {"\xC3\xA9", false},  {"a\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValueName(c.text), c.want);
  }
}

}  // namespace
}  // namespace vorn::gentypes
