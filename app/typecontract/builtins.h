#pragma once
// The built-in contracts: the 30 value types every registry starts from (texts, numbers,
// instants, the validated text identifiers, the shop enums, money, position and JSON values).

#include <array>
#include <string_view>

#include "app/typecontract/registry.h"

namespace vorn::typecontract {

/// The options of the built-in enums product_status and order_status, in order; their native
/// validation adapters accept exactly these.
inline constexpr std::array<std::string_view, 3> kProductStatusOptions = {"draft", "active",
                                                                          "archived"};
inline constexpr std::array<std::string_view, 8> kOrderStatusOptions = {
    "pending", "confirmed", "paid", "processing", "shipped", "completed", "cancelled", "refunded"};

/// A new registry holding the 30 built-in contracts, built anew on every call so that callers
/// may add to or change what it returns. It passes Registry::Check.
Registry Builtins();

}  // namespace vorn::typecontract
