/*
 * Delegates the hashing to platform/crypto, whose header stays out of digest.h.
 */
#include "app/typecontract/digest.h"

#include "platform/crypto/crypto.h"

namespace vorn::typecontract {

std::string Sha256Hex(std::string_view bytes) { return crypto::Sha256Hex(bytes); }

}  // namespace vorn::typecontract
