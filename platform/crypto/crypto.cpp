#include "platform/crypto/crypto.h"

#include <sodium.h>

#include "platform/base/error.h"

namespace vorn::crypto {
namespace {

// sodium_init is idempotent and thread-safe; it selects the fastest routines for the CPU and
// opens the random source. A static runs it once.
void EnsureSodium() {
  static const bool started = sodium_init() >= 0;
  if (!started) throw Panic("libsodium cannot be initialised");
}

}  // namespace

static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);
static_assert(crypto_generichash_BYTES == std::tuple_size_v<Blake2bDigest>);

Sha256Digest Sha256(std::string_view bytes) {
  EnsureSodium();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

Blake2bDigest Blake2b(std::string_view bytes) {
  EnsureSodium();
  Blake2bDigest digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  return digest;
}

void RandomBytes(std::span<unsigned char> out) {
  EnsureSodium();
  // An empty span may have no storage at all, which randombytes_buf must not be handed.
  if (out.empty()) return;
  randombytes_buf(out.data(), out.size());
}

std::string Base64(std::string_view bytes) {
  EnsureSodium();
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The encoded length counts the terminating NUL that sodium_bin2base64 writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), kVariant);
  out.pop_back();
  return out;
}

RandomSource::~RandomSource() = default;

void SystemRandom::Fill(std::span<unsigned char> out) { RandomBytes(out); }

}  // namespace vorn::crypto
