#include "app/typecontract/digest.h"

#include <sodium.h>

#include <array>

#include "platform/base/error.h"

namespace vorn::typecontract {

std::string Sha256Hex(std::string_view bytes) {
  // Idempotent and thread-safe; it only selects the fastest SHA-256 routine for the CPU.
  if (sodium_init() < 0) throw Panic("libsodium cannot be initialised");
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

}  // namespace vorn::typecontract
