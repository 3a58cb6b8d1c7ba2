/*
 * Wraps libsodium and libargon2 in functions and classes that take views and spans: hashes, HMAC,
 * signatures, base64, random bytes, password hashing, a stream cipher and a one-time
 * authenticator. The libraries take bare pointers, so lengths are settled here first, by
 * static_assert, by span extents or by a check that refuses the input. Operations that depend on
 * libsodium being started go through EnsureSodium, the hasher, cipher and authenticator classes
 * doing so in their constructors. Base64 is encoded by libsodium but decoded by hand, because
 * refusals must name an exact offset.
 */
#include "platform/crypto/crypto.h"

// The statically linked program carries libargon2 under a prefix (see CMakeLists.txt).
#ifdef VORN_ARGON2_PREFIXED
#define argon2id_hash_raw vorn_argon2id_hash_raw
// Both macros must stand before argon2.h is included, so that its declarations are renamed along
// with the calls below.
#define argon2_error_message vorn_argon2_error_message
#endif
#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/error.h"

namespace vorn::crypto {
namespace {

// sodium_init is idempotent and thread-safe; it selects the fastest routines for the CPU and
// opens the random source. A static runs it once.
void EnsureSodium() {
  // sodium_init gives 1 when it has already run, hence >= 0. A failure is remembered too, so each
  // later call throws again.
  static const bool started = sodium_init() >= 0;
  if (!started) throw Panic("libsodium cannot be initialised");
}

}  // namespace

// The digest arrays are handed over as bare pointers; a size that differed would make the library
// write past them or leave bytes unset.
static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);
static_assert(crypto_generichash_BYTES == std::tuple_size_v<Blake2bDigest>);

Sha256Digest Sha256(std::string_view bytes) {
  EnsureSodium();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

std::string Sha256Hex(std::string_view bytes) {
  const Sha256Digest digest = Sha256(bytes);
  // Two digits a byte and the NUL that sodium_bin2hex writes: 32 bytes need 65 characters, and
  // pop_back leaves 64.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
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

std::string Base64(std::string_view bytes) { return Base64Encode(bytes, Base64Form::kStd); }

namespace {

int SodiumVariant(Base64Form form) {
  switch (form) {
    case Base64Form::kStd:
      return sodium_base64_VARIANT_ORIGINAL;
    case Base64Form::kRawStd:
      return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64Form::kRawUrl:
      return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a form is added.
  return sodium_base64_VARIANT_ORIGINAL;
}

// The value of each byte of the form's alphabet, 0xff for every other byte.
const std::array<unsigned char, 256>& DecodeMap(Base64Form form) {
  static const auto make = [](std::string_view alphabet) {
    std::array<unsigned char, 256> map{};
    // Real values end at 63, so 0xff cannot be mistaken for one. '=' keeps 0xff too, which sends
    // padding to its own branch in Base64Decode.
    map.fill(0xff);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      map[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
    return map;
  };
  static const std::array<unsigned char, 256> kStd =
      make("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  static const std::array<unsigned char, 256> kUrl =
      make("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
  // kRawStd shares the standard map, as it differs from kStd in padding and not in alphabet.
  return form == Base64Form::kRawUrl ? kUrl : kStd;
}

Error CorruptInput(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset),
               ErrorCode::kInvalidArgument);
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Form form) {
  EnsureSodium();
  const int variant = SodiumVariant(form);
  // The encoded length counts the terminating NUL that sodium_bin2base64 writes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // Base64 text holds no NUL, so the first one marks its end: "ab" in the padded form fills 5
  // characters and leaves "YWI=".
  out.resize(out.find('\0'));
  return out;
}

// Go's decodeQuantum one quantum of four characters at a time, so that every refusal names
// the offset Go names; unlike Go, a line break is an illegal byte like any other.
Expected<std::string> Base64Decode(std::string_view text, Base64Form form) {
  const std::array<unsigned char, 256>& map = DecodeMap(form);
  const bool padded = form == Base64Form::kStd;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::size_t si = 0;
  while (si < text.size()) {
    // Starts at zero, so characters that a short quantum lacks add only zero bits.
    std::array<unsigned, 4> quantum{};
    std::size_t length = 4;
    std::optional<Error> trailing;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == text.size()) {
        // One character carries 6 bits, too few for a byte, and the padded form allows no short
        // quantum without '='. The offset is the quantum's start: unpadded "QUJDR" fails at 4.
        if (j == 1 || padded) return Fail(CorruptInput(si - j));
        length = j;
        break;
      }
      const unsigned char in = static_cast<unsigned char>(text[si++]);
      if (map[in] != 0xff) {
        quantum[j] = map[in];
        continue;
      }
      if (!padded || in != '=') return Fail(CorruptInput(si - 1));
      // Padding: only after two or three characters, "==" after two.
      if (j < 2) return Fail(CorruptInput(si - 1));
      // A single '=' at the end, as in "QQ=", is refused at the text's length, 3; another byte in
      // place of the second '=', as in "QQ=x", at the first '=', 2.
      if (j == 2) {
        if (si == text.size()) return Fail(CorruptInput(text.size()));
        if (text[si] != '=') return Fail(CorruptInput(si - 1));
        ++si;
      }
      // Held back until the unused bits are checked, since that refusal comes first: "QR==A" fails
      // at 2 for its bits, "QQ==A" at 4 for the extra byte.
      if (si < text.size()) trailing = CorruptInput(si);
      length = j;
      break;
    }
    // "QUI=" gives 16, 20, 8 and 0, so the bytes are 0x41, 0x42 and 0; length is 3 and two bytes,
    // "AB", are kept.
    const unsigned value = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
    const unsigned char bytes[3] = {static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    // The bits a short quantum leaves unused must be zero.
    if (length == 3 && bytes[2] != 0) return Fail(CorruptInput(si - 1));
    // Two characters carry 12 bits, of which 8 make the byte. In "QR==" the other four are 0001,
    // so bytes[1] is 0x10 and the text is refused.
    if (length == 2 && (bytes[1] != 0 || bytes[2] != 0)) return Fail(CorruptInput(si - 2));
    if (length >= 2) out.append(reinterpret_cast<const char*>(bytes), length - 1);
    if (trailing) return Fail(*std::move(trailing));
  }
  return out;
}

struct Sha256Hasher::State {
  crypto_hash_sha256_state state;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
  EnsureSodium();
  crypto_hash_sha256_init(&state_->state);
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::string_view bytes) {
  // An empty view may have a null pointer; skipping it leaves the hash as it was.
  if (bytes.empty()) return;
  crypto_hash_sha256_update(&state_->state, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

// Hashing has no failure to report, so the status is Ok for every chunk.
Status Sha256Hasher::Write(std::string_view chunk) {
  Update(chunk);
  return Ok();
}

Sha256Digest Sha256Hasher::Final() {
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state_->state, digest.data());
  // Starts the next message, so the hasher can be used again; a second Final straight after gives
  // the hash of empty input.
  crypto_hash_sha256_init(&state_->state);
  return digest;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view message) {
  EnsureSodium();
  crypto_auth_hmacsha256_state state;
  // The init, update and final calls take a key of any length, where libsodium's one-call form
  // expects a fixed one.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  Sha256Digest mac{};
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state is derived from the key, so it is cleared before its stack space is reused.
  sodium_memzero(&state, sizeof state);
  return mac;
}

static_assert(crypto_sign_SEEDBYTES == kEd25519SeedBytes);
static_assert(crypto_sign_PUBLICKEYBYTES == kEd25519PublicKeyBytes);
static_assert(crypto_sign_SECRETKEYBYTES == kEd25519PrivateKeyBytes);
static_assert(crypto_sign_BYTES == kEd25519SignatureBytes);

// libsodium's private key begins with the seed, so this clears both.
Ed25519KeyPair::~Ed25519KeyPair() { Wipe(std::span<char>(private_key)); }

Expected<Ed25519KeyPair> Ed25519FromSeed(std::string_view seed) {
  // The library reads exactly kEd25519SeedBytes from the pointer, whatever the view's length, so
  // other lengths must stop here.
  if (seed.size() != kEd25519SeedBytes) {
    return FailInvalid("ed25519: bad seed length: " + std::to_string(seed.size()));
  }
  EnsureSodium();
  Ed25519KeyPair pair;
  pair.public_key.resize(kEd25519PublicKeyBytes);
  pair.private_key.resize(kEd25519PrivateKeyBytes);
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pair.public_key.data()),
                           reinterpret_cast<unsigned char*>(pair.private_key.data()),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return pair;
}

Ed25519KeyPair Ed25519Generate(RandomSource& random) {
  std::array<unsigned char, kEd25519SeedBytes> seed{};
  random.Fill(seed);
  Expected<Ed25519KeyPair> pair =
      Ed25519FromSeed(std::string_view(reinterpret_cast<const char*>(seed.data()), seed.size()));
  Wipe(seed);
  // A wrong length is the only error Ed25519FromSeed returns, and the array's size rules it out,
  // so the result is used unchecked.
  return *std::move(pair);
}

Expected<std::string> Ed25519Sign(std::string_view private_key, std::string_view message) {
  if (private_key.size() != kEd25519PrivateKeyBytes) {
    return FailInvalid("ed25519: bad private key length: " + std::to_string(private_key.size()));
  }
  EnsureSodium();
  std::string signature(kEd25519SignatureBytes, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(private_key.data()));
  return signature;
}

bool Ed25519Verify(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  // A key or signature of the wrong length counts as a failed check, so callers cannot tell it
  // from a signature that does not match.
  if (public_key.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) {
    return false;
  }
  EnsureSodium();
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(public_key.data())) ==
         0;
}

RandomSource::~RandomSource() = default;

void SystemRandom::Fill(std::span<unsigned char> out) { RandomBytes(out); }

void Wipe(std::span<unsigned char> bytes) {
  // sodium_memzero is not optimised away as a plain memset of dying memory may be. EnsureSodium is
  // left out because it can throw and destructors call Wipe.
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void Wipe(std::span<char> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

bool EqualConstantTime(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  EnsureSodium();
  // Only contents are compared in constant time; unequal lengths return at once.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool EqualConstantTime(std::string_view a, std::string_view b) {
  return EqualConstantTime(
      std::span(reinterpret_cast<const unsigned char*>(a.data()), a.size()),
      std::span(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
}

Status Argon2id(std::string_view password, std::span<const unsigned char> salt,
                const Argon2idParams& params, std::span<unsigned char> key) {
  // The size of `key` sets the output length, which Argon2 also mixes into the hash: a shorter key
  // is not the start of a longer one. The raw output carries neither salt nor parameters, so the
  // caller must keep them to derive the key again.
  const int result = argon2id_hash_raw(params.passes, params.memory_kib, params.lanes,
                                       password.data(), password.size(), salt.data(), salt.size(),
                                       key.data(), key.size());
  if (result == ARGON2_OK) return Ok();
  // Running out of memory has its own code, so callers can tell it from the other failures.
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
  // rest_ can hold key stream not used yet, which would uncover the data it is meant for, so it
  // goes with the key.
  Wipe(key_);
  Wipe(rest_);
}

void XChaCha20::Block(std::uint64_t block, std::span<unsigned char, kBlockBytes> out) const {
  // Zeros combined by XOR with the key stream give the key stream itself, which is what the
  // counter call below needs. Block does not move next_block_.
  std::fill(out.begin(), out.end(), 0);
  if (block == 0) {
    crypto_stream_xchacha20(out.data(), out.size(), nonce_.data(), key_.data());
    return;
  }
  crypto_stream_xchacha20_xor_ic(out.data(), out.data(), out.size(), nonce_.data(), block,
                                 key_.data());
}

// However the data is cut into pieces, the result is the same. With 64-byte blocks, a first call
// of 100 bytes uses one whole block and 36 bytes of the next; a second call of 30 takes the 28
// left over, then 2 from a third block.
void XChaCha20::Xor(std::span<unsigned char> data) {
  // First what is left of a block a piece before only began.
  while (!data.empty() && rest_at_ < kBlockBytes) {
    data[0] ^= rest_[rest_at_];
    // Spent key stream is cleared at once, so rest_ holds only bytes still to be used.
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
  // rest_at_ is left alone here, so a piece that ended inside the old block lets the next call go
  // on from there.
  if (data.empty()) return;
  // The block counts as used even if only partly needed; its remainder lives on in rest_, so no
  // key stream byte serves twice.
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

// A Poly1305 key may authenticate one message only, so each message needs an object with a fresh
// key.
Poly1305::Poly1305(std::span<const unsigned char, kKeyBytes> key)
    : state_(std::make_unique<State>()) {
  EnsureSodium();
  crypto_onetimeauth_poly1305_init(&state_->state, key.data());
}

Poly1305::~Poly1305() {
  // The state holds values taken from the key, and an object dropped before Final still has them.
  sodium_memzero(&state_->state, sizeof state_->state);
}

void Poly1305::Update(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;
  crypto_onetimeauth_poly1305_update(&state_->state, bytes.data(), bytes.size());
}

// Unlike Sha256Hasher::Final this does not start over: no Update or second Final may follow.
Poly1305::Tag Poly1305::Final() {
  Tag tag{};
  crypto_onetimeauth_poly1305_final(&state_->state, tag.data());
  return tag;
}

}  // namespace vorn::crypto
