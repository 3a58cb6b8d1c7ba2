#pragma once
// The built-in generation types: the 31 type names that every model knows without declaring
// them, as one table keyed by identifier and as named constants.

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::gentypes {

/// The built-in types, in the order the table is built (the order of kBuiltinTypeIds).
enum class BuiltinType {
  kID,
  kCreatedAt,
  kModifiedAt,
  kDateTime,
  kUsername,
  kLanguage,
  kRole,
  kPassword,
  kEmail,
  kNiceName,
  kBlockContent,
  kJsonValue,
  kWebSlug,
  kWebTitle,
  kSeoDescription,
  kShortText,
  kBool,
  kFileSet,
  kImage,
  kMoney,
  kSku,
  kQuantity,
  kStockQuantity,
  kProductStatus,
  kOrderStatus,
  kOrderNumber,
  kPaymentReference,
  kPersonName,
  kPostalAddress,
  kParcelLocker,
  kCountry,
};

/// The identifiers of the built-in types, indexed by BuiltinType. "ID" is the only one whose
/// key differs from its snake name ("id").
// clang-format off
inline constexpr std::array<std::string_view, 31> kBuiltinTypeIds = {
    "ID", "created_at", "modified_at", "date_time", "username", "language", "role", "password",
    "email", "nice_name", "block_content", "json_value", "web_slug", "web_title",
    "seo_description", "short_text", "bool", "file_set", "image", "money", "sku", "quantity",
    "stock_quantity", "product_status", "order_status", "order_number", "payment_reference",
    "person_name", "postal_address", "parcel_locker", "country"};
// clang-format on

using TypeTable = std::map<std::string, Type, std::less<>>;

/// The built-in type table: identifier, exactly as listed in kBuiltinTypeIds, to a Type whose
/// Name is NameFromUnderscore of the identifier, without Extension or Value. Built on first
/// use and never changed afterwards; safe to read from any thread.
const TypeTable& BuiltinTypes();

/// The built-in type `which`, the same record the table holds.
const Type& Builtin(BuiltinType which);

/// The built-in type stored under exactly `id`, or nullptr ("id" finds nothing; "ID" does).
const Type* FindBuiltinType(std::string_view id);

/// The built-in half of a model's type look-up, exact and case-sensitive: the type stored under
/// the key `name`, else the one whose Name.SnakeCase is `name` (so "id" finds the identifier
/// type), else nullptr. The model validator and the application model look types up by this.
const Type* LookupBuiltinType(std::string_view name);

/// Whether `text` matches "^[a-z][a-z0-9_]*$", the pattern of value-type and value-field names.
bool IsValueName(std::string_view text);

}  // namespace vorn::gentypes
