#pragma once
// Random bytes, digests and base64 over libsodium, whose start-up runs once for the process;
// RandomSource, the seam through which code above platform/ draws random bytes; and the
// primitives of password-encrypted files: Argon2id (libargon2), the XChaCha20 stream and
// Poly1305 in pieces (libsodium), a constant-time comparison and a wipe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::crypto {

/// A SHA-256 digest.
using Sha256Digest = std::array<unsigned char, 32>;
/// A BLAKE2b digest of 32 bytes (libsodium's generic hash with its default length, no key).
using Blake2bDigest = std::array<unsigned char, 32>;

/// Each of these initialises libsodium on its first call; that it cannot start (no source of
/// randomness) is a defect of the machine and raises vorn::Panic("libsodium cannot be
/// initialised"). Thread-safe.
Sha256Digest Sha256(std::string_view bytes);
Blake2bDigest Blake2b(std::string_view bytes);
/// Fills `out` from the system's cryptographic random source.
void RandomBytes(std::span<unsigned char> out);
/// `bytes` in standard base64 (RFC 4648's alphabet with "+" and "/", padded with "="), on one
/// line.
std::string Base64(std::string_view bytes);

/// Where random bytes come from: SystemRandom in the program, a fixed sequence in tests.
class RandomSource {
 public:
  virtual ~RandomSource();
  /// Fills `out`. Safe to call from several threads at once.
  virtual void Fill(std::span<unsigned char> out) = 0;
};

/// RandomBytes.
class SystemRandom final : public RandomSource {
 public:
  void Fill(std::span<unsigned char> out) override;
};

/// Overwrites `bytes` with zeros in a way the compiler may not drop (sodium_memzero).
void Wipe(std::span<unsigned char> bytes);
void Wipe(std::span<char> bytes);

/// Whether `a` and `b` (of equal length) hold the same bytes, in time that depends only on
/// the length (sodium_memcmp). Different lengths are never equal.
bool EqualConstantTime(std::span<const unsigned char> a, std::span<const unsigned char> b);

/// The parameters of an Argon2id derivation (RFC 9106, version 0x13; no secret value or
/// associated data).
struct Argon2idParams {
  std::uint32_t passes = 3;
  std::uint32_t memory_kib = 65536;
  std::uint32_t lanes = 4;
};

/// Fills `key` (its length is the tag length) with Argon2id of `password` and `salt`, using up
/// to `params.lanes` threads. Fails with "argon2id: REASON" (libargon2's message; kInternal,
/// kResourceExhausted when memory runs out) for parameters the library refuses.
[[nodiscard]] Status Argon2id(std::string_view password, std::span<const unsigned char> salt,
                              const Argon2idParams& params, std::span<unsigned char> key);

/// The XChaCha20 stream cipher (24-byte nonce) keyed once, read as one key stream from block
/// `first_block` on: Xor applies the next bytes of the stream to data of any length, so pieces
/// of any size give what one call over their concatenation gives. The key is copied in and
/// wiped when the value goes. Not thread-safe.
class XChaCha20 {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 24;
  static constexpr std::size_t kBlockBytes = 64;

  XChaCha20(std::span<const unsigned char, kKeyBytes> key,
            std::span<const unsigned char, kNonceBytes> nonce, std::uint64_t first_block);
  ~XChaCha20();
  XChaCha20(const XChaCha20&) = delete;
  XChaCha20& operator=(const XChaCha20&) = delete;

  /// The key-stream block `block` itself (crypto_stream_xchacha20 for block 0).
  void Block(std::uint64_t block, std::span<unsigned char, kBlockBytes> out) const;
  /// XORs the next data.size() bytes of the stream into `data`.
  void Xor(std::span<unsigned char> data);

 private:
  std::array<unsigned char, kKeyBytes> key_;
  std::array<unsigned char, kNonceBytes> nonce_;
  std::uint64_t next_block_;
  // The unused end of the last block of the stream that was only partly applied.
  std::array<unsigned char, kBlockBytes> rest_{};
  std::size_t rest_at_ = kBlockBytes;
};

/// Poly1305 fed in pieces under a 32-byte one-time key (copied in; the state is wiped when the
/// value goes). Not thread-safe.
class Poly1305 {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kTagBytes = 16;
  using Tag = std::array<unsigned char, kTagBytes>;

  explicit Poly1305(std::span<const unsigned char, kKeyBytes> key);
  ~Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;

  void Update(std::span<const unsigned char> bytes);
  /// The tag of everything fed; the authenticator is spent afterwards.
  Tag Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorn::crypto
