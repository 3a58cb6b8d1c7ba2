#include "platform/crypto/crypto.h"

// The statically linked program carries libargon2 under a prefix (see CMakeLists.txt).
#ifdef VORN_ARGON2_PREFIXED
#define argon2id_hash_raw vorn_argon2id_hash_raw
#define argon2_error_message vorn_argon2_error_message
#endif
#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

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

void Wipe(std::span<unsigned char> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void Wipe(std::span<char> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

bool EqualConstantTime(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  EnsureSodium();
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Status Argon2id(std::string_view password, std::span<const unsigned char> salt,
                const Argon2idParams& params, std::span<unsigned char> key) {
  const int result = argon2id_hash_raw(params.passes, params.memory_kib, params.lanes,
                                       password.data(), password.size(), salt.data(), salt.size(),
                                       key.data(), key.size());
  if (result == ARGON2_OK) return Ok();
  const ErrorCode code =
      result == ARGON2_MEMORY_ALLOCATION_ERROR ? ErrorCode::kResourceExhausted : ErrorCode::kInternal;
  return Fail("argon2id: " + std::string(argon2_error_message(result)), code);
}

XChaCha20::XChaCha20(std::span<const unsigned char, kKeyBytes> key,
                     std::span<const unsigned char, kNonceBytes> nonce, std::uint64_t first_block)
    : next_block_(first_block) {
  EnsureSodium();
  std::copy(key.begin(), key.end(), key_.begin());
  std::copy(nonce.begin(), nonce.end(), nonce_.begin());
}

XChaCha20::~XChaCha20() {
  Wipe(key_);
  Wipe(rest_);
}

void XChaCha20::Block(std::uint64_t block, std::span<unsigned char, kBlockBytes> out) const {
  std::fill(out.begin(), out.end(), 0);
  if (block == 0) {
    crypto_stream_xchacha20(out.data(), out.size(), nonce_.data(), key_.data());
    return;
  }
  crypto_stream_xchacha20_xor_ic(out.data(), out.data(), out.size(), nonce_.data(), block,
                                 key_.data());
}

void XChaCha20::Xor(std::span<unsigned char> data) {
  // First what is left of a block a piece before only began.
  while (!data.empty() && rest_at_ < kBlockBytes) {
    data[0] ^= rest_[rest_at_];
    rest_[rest_at_++] = 0;
    data = data.subspan(1);
  }
  const std::size_t whole = data.size() - data.size() % kBlockBytes;
  if (whole > 0) {
    crypto_stream_xchacha20_xor_ic(data.data(), data.data(), whole, nonce_.data(), next_block_,
                                   key_.data());
    next_block_ += whole / kBlockBytes;
    data = data.subspan(whole);
  }
  if (data.empty()) return;
  Block(next_block_++, rest_);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] ^= rest_[i];
    rest_[i] = 0;
  }
  rest_at_ = data.size();
}

struct Poly1305::State {
  crypto_onetimeauth_poly1305_state state;
};

Poly1305::Poly1305(std::span<const unsigned char, kKeyBytes> key)
    : state_(std::make_unique<State>()) {
  EnsureSodium();
  crypto_onetimeauth_poly1305_init(&state_->state, key.data());
}

Poly1305::~Poly1305() {
  sodium_memzero(&state_->state, sizeof state_->state);
}

void Poly1305::Update(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;
  crypto_onetimeauth_poly1305_update(&state_->state, bytes.data(), bytes.size());
}

Poly1305::Tag Poly1305::Final() {
  Tag tag{};
  crypto_onetimeauth_poly1305_final(&state_->state, tag.data());
  return tag;
}

}  // namespace vorn::crypto
