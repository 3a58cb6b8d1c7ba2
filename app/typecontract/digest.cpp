#include "app/typecontract/digest.h"

#include <sodium.h>

#include <array>

#include "platform/base/error.h"
#include "platform/gosem/hex.h"

namespace vorn::typecontract {

std::string Sha256Hex(std::string_view bytes) {
  // Idempotent and thread-safe; it only selects the fastest SHA-256 routine for the CPU.
  if (sodium_init() < 0) throw Panic("libsodium cannot be initialised");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vorn::typecontract
