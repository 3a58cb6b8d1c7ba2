#include "app/typecontract/digest.h"

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"

namespace vorn::typecontract {

std::string Sha256Hex(std::string_view bytes) {
  const crypto::Sha256Digest digest = crypto::Sha256(bytes);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vorn::typecontract
