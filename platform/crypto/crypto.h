#pragma once
// Random bytes, digests (one-shot and streamed), HMAC-SHA256, Ed25519 and base64 in its three
// forms over libsodium, whose start-up runs once for the process; RandomSource, the seam
// through which code above platform/ draws random bytes; and the primitives of
// password-encrypted files: Argon2id (libargon2), the XChaCha20 stream and Poly1305 in pieces
// (libsodium), constant-time comparisons and a wipe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::crypto {

class RandomSource;

/// A SHA-256 digest.
using Sha256Digest = std::array<unsigned char, 32>;
/// A BLAKE2b digest of 32 bytes (libsodium's generic hash with its default length, no key).
using Blake2bDigest = std::array<unsigned char, 32>;

/// Each of these initialises libsodium on its first call; that it cannot start (no source of
/// randomness) is a defect of the machine and raises vorn::Panic("libsodium cannot be
/// initialised"). Thread-safe.
Sha256Digest Sha256(std::string_view bytes);
/// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, high half of each byte
/// first.
std::string Sha256Hex(std::string_view bytes);
Blake2bDigest Blake2b(std::string_view bytes);
/// Fills `out` from the system's cryptographic random source.
void RandomBytes(std::span<unsigned char> out);
/// `bytes` in standard base64 (RFC 4648's alphabet with "+" and "/", padded with "="), on one
/// line: Base64Encode(bytes, Base64Form::kStd).
std::string Base64(std::string_view bytes);

/// The three base64 forms in use, named after Go's encodings: kStd (StdEncoding: "+", "/",
/// padded with "="), kRawStd (RawStdEncoding: the same without padding) and kRawUrl
/// (RawURLEncoding: "-" and "_", no padding).
enum class Base64Form { kStd, kRawStd, kRawUrl };

/// `bytes` encoded in `form`, on one line.
std::string Base64Encode(std::string_view bytes, Base64Form form);
/// The bytes `text` encodes in `form`, read strictly as Go's Strict() encodings read them,
/// and stricter in one point: white space of any kind, line breaks included (which Go
/// skips), is refused. A byte outside the form's alphabet, padding where there must be none
/// or missing where it must be, and unused bits that are not zero fail with "illegal base64
/// data at input byte N" (kInvalidArgument; N the offset Go reports).
[[nodiscard]] Expected<std::string> Base64Decode(std::string_view text, Base64Form form);

/// SHA-256 of content fed in pieces: the pieces' digest is that of their concatenation. As
/// a ByteWriter, a stream copied into it is hashed as it passes. Not thread-safe.
class Sha256Hasher final : public ByteWriter {
 public:
  Sha256Hasher();
  ~Sha256Hasher() override;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  void Update(std::string_view bytes);
  /// Update; never fails.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// The digest of everything fed; the hasher starts again empty afterwards.
  Sha256Digest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// HMAC-SHA256 (RFC 2104) of `message` under `key` of any length.
Sha256Digest HmacSha256(std::string_view key, std::string_view message);

/// Ed25519 (RFC 8032) sizes. A private key is Go's ed25519.PrivateKey: the 32-byte seed
/// followed by the public key.
inline constexpr std::size_t kEd25519SeedBytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519PrivateKeyBytes = 64;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

struct Ed25519KeyPair {
  std::string public_key;   // kEd25519PublicKeyBytes
  std::string private_key;  // kEd25519PrivateKeyBytes; wiped when the value goes
  Ed25519KeyPair() = default;
  Ed25519KeyPair(const Ed25519KeyPair&) = default;
  Ed25519KeyPair(Ed25519KeyPair&&) noexcept = default;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = default;
  Ed25519KeyPair& operator=(Ed25519KeyPair&&) noexcept = default;
  ~Ed25519KeyPair();
};

/// The key pair of a 32-byte seed (Go's ed25519.NewKeyFromSeed). Another length fails with
/// "ed25519: bad seed length: N" (kInvalidArgument).
[[nodiscard]] Expected<Ed25519KeyPair> Ed25519FromSeed(std::string_view seed);
/// A new key pair from a seed drawn from `random`.
Ed25519KeyPair Ed25519Generate(RandomSource& random);
/// The detached signature of `message`. A private key of another length fails with
/// "ed25519: bad private key length: N" (kInvalidArgument).
[[nodiscard]] Expected<std::string> Ed25519Sign(std::string_view private_key,
                                                std::string_view message);
/// Whether `signature` is a valid signature of `message` by `public_key`. A key or signature
/// of the wrong length is no valid signature (false, where Go's Verify panics on a bad key).
bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature);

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
/// The same for two texts (Go's subtle.ConstantTimeCompare): the time depends on the lengths
/// only, a difference in length answers at once.
bool EqualConstantTime(std::string_view a, std::string_view b);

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
