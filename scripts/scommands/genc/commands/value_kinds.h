#pragma once
// What the value and contract generators ask of a model type: whether it carries a contract,
// a live one (not implemented natively), and a generated schema module of its own.

#include "app/typecontract/type.h"
#include "scripts/gencommon/gencode/gentypes/type.h"

namespace vorn::commands {

inline bool HasContract(const gentypes::Type& type) {
  return type.Extension && type.Extension->Contract;
}

/// A contract the registries check and normalise (every kind but an implemented one).
inline bool HasLiveContract(const gentypes::Type& type) {
  return HasContract(type) && type.Extension->Contract->Kind != typecontract::kKindImplemented;
}

/// Value types and types with a live contract have generated schema modules of their own.
inline bool HasOwnSchema(const gentypes::Type& type) { return type.Value || HasLiveContract(type); }

}  // namespace vorn::commands
