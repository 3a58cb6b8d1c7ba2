/*
 * Decides by three tests in turn, any of which is enough: a value, an extension contract, or a
 * snake-case name in a fixed list.
 */
#include "scripts/scommands/genc/commands/native_lifecycle.h"

#include <algorithm>
#include <string_view>

namespace vorn::commands {

namespace {

// The header's comment repeats these names, so change both together.
constexpr std::string_view kNativeTypes[] = {
    "sku",
    "email",
    "language",
    "password",
    "username",
    "web_title",
    "person_name",
    "order_number",
    "order_status",
    "parcel_locker",
    "postal_address",
    "product_status",
    "payment_reference",
};

}  // namespace

bool NativeLifecycleType(const gentypes::Type& type) {
  if (type.Value != nullptr) return true;
  if (type.Extension != nullptr && type.Extension->Contract != nullptr) return true;
  return std::find(std::begin(kNativeTypes), std::end(kNativeTypes), type.Name.SnakeCase) !=
         std::end(kNativeTypes);
}

}  // namespace vorn::commands
