#pragma once
// The built-in contracts: the 30 value types every registry starts from (texts, numbers,
// instants, the validated text identifiers, the shop enums, money, position and JSON values).

#include "app/typecontract/registry.h"

namespace vorn::typecontract {

/// A new registry holding the 30 built-in contracts, built anew on every call so that callers
/// may add to or change what it returns. It passes Registry::Check.
Registry Builtins();

}  // namespace vorn::typecontract
