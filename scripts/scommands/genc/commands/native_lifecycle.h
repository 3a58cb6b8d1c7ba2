#pragma once
// Native lifecycle types: the model types whose values the generated application creates,
// checks and stores through their own generated value code rather than as plain columns.

#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::commands {

/// True for a value type, a type whose extension carries a contract, and the built-in types
/// sku, email, language, password, username, web_title, person_name, order_number,
/// order_status, parcel_locker, postal_address, product_status and payment_reference (by
/// snake-case name); false for every other type.
bool NativeLifecycleType(const gentypes::Type& type);

}  // namespace vorn::commands
