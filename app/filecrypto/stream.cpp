/*
 * Encrypts a byte stream into header, ciphertext and tag, and reverses it, holding at most one 64
 * KiB unit of payload at a time. The public functions forward to their `detail` namesakes with
 * default seams. Both of those derive the key into a Secrets, build a Sealer from that and the
 * header, then run each unit through the Sealer's cipher and authenticator. The authenticator has
 * to see ciphertext, so encryption calls Xor before Update and decryption Update before Xor.
 * Finish comes last, with the total length, because it closes the tag.
 */
#include "app/filecrypto/stream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/base/no_destructor.h"

namespace vorn::filecrypto {
namespace {

constexpr crypto::Argon2idParams kArgon2{.passes = 3, .memory_kib = 65536, .lanes = 4};

Error Unsupported() {
  return InvalidArgument("unsupported or damaged encrypted archive");
}

Status DeriveArgon2id(std::string_view password, std::span<const unsigned char, kSaltBytes> salt,
                      std::span<unsigned char, 32> key) {
  return crypto::Argon2id(password, salt, kArgon2, key);
}

// The secrets of one pass, wiped on every way out.
struct Secrets {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, crypto::XChaCha20::kBlockBytes> block0{};
  // Sized once and never grown, so no reallocation leaves an unwiped copy behind.
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kUnitBytes);

  ~Secrets() {
    crypto::Wipe(key);
    crypto::Wipe(block0);
    crypto::Wipe(buffer);
  }
};

std::span<char> AsChars(std::span<unsigned char> bytes) {
  return {reinterpret_cast<char*>(bytes.data()), bytes.size()};
}
std::string_view AsText(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Fills `block0` with key-stream block 0, whose first half is the one-time Poly1305 key.
std::span<const unsigned char, 32> OneTimeKey(
    const crypto::XChaCha20& cipher,
    std::array<unsigned char, crypto::XChaCha20::kBlockBytes>& block0) {
  cipher.Block(0, block0);
  return std::span<const unsigned char, 32>(block0.data(), 32);
}

// The cipher and authenticator of one file, keyed from the header: the one-time key is the
// first half of key-stream block 0, the payload starts at block 1, the header is the
// associated data.
struct Sealer {
  // The nonce follows magic and salt, at header bytes 24 to 47 (8 + 16 = 24).
  Sealer(Secrets& secrets, std::span<const unsigned char, kHeaderBytes> header)
      : cipher(secrets.key, header.subspan<kMagic.size() + kSaltBytes, kNonceBytes>(), 1),
        mac(OneTimeKey(cipher, secrets.block0)) {
    // The authenticator has its key by now, so the block need not wait for the destructor of
    // Secrets.
    crypto::Wipe(secrets.block0);
    // The header's 48 bytes are a multiple of 16, so no padding is needed before the ciphertext.
    mac.Update(header);
  }

  crypto::Poly1305::Tag Finish(std::uint64_t length) {
    padMAC(mac, length);
    // Two little-endian 64-bit lengths end the authenticated data. For 1000 bytes of ciphertext,
    // padMAC adds 8 zeros, then the lengths are 30 00... (48) and e8 03 00... (1000).
    std::array<unsigned char, 16> lengths{};
    for (int i = 0; i < 8; ++i) {
      lengths[i] = static_cast<unsigned char>(std::uint64_t{kHeaderBytes} >> (8 * i));
      lengths[8 + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    mac.Update(lengths);
    return mac.Final();
  }

  // Must stay declared before `mac`: members are initialised in declaration order, and the
  // initialiser of `mac` reads `cipher`.
  crypto::XChaCha20 cipher;
  crypto::Poly1305 mac;
};

}  // namespace

const Error& ErrWrongPassword() {
  static const NoDestructor<Error> error("wrong password or damaged file",
                                         ErrorCode::kPermissionDenied);
  return *error;
}

Expected<std::size_t> contextReader::Read(std::span<char> buffer) {
  VORN_TRY(ctx.Check(), "");
  return reader->Read(buffer);
}

void padMAC(crypto::Poly1305& mac, std::uint64_t length) {
  static constexpr std::array<unsigned char, 16> kZeros{};
  // Without this test a multiple of 16 would get 16 extra zeros and a different tag. A length of
  // 20 leaves 4, so 12 zeros follow.
  if (const std::uint64_t rest = length % 16; rest != 0) {
    mac.Update(std::span<const unsigned char>(kZeros).first(16 - rest));
  }
}

Status encryptStream(const Context& ctx, ByteReader& source, ByteWriter& sink,
                     std::string_view password, crypto::RandomSource& random) {
  return detail::encryptStream(ctx, source, sink, password, random, detail::StreamSeams{});
}

Status decryptStream(const Context& ctx, fs::ReadableFile& archive, ByteWriter& sink,
                     std::string_view password) {
  return detail::decryptStream(ctx, archive, sink, password, detail::StreamSeams{});
}

namespace detail {

Status encryptStream(const Context& ctx, ByteReader& source, ByteWriter& sink,
                     std::string_view password, crypto::RandomSource& random,
                     const StreamSeams& seams) {
  std::array<unsigned char, kHeaderBytes> header{};
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  // A fresh salt and nonce keep two files under one password from sharing a key stream.
  random.Fill(std::span(header).subspan(kMagic.size()));
  Secrets secrets;
  const auto salt = std::span<const unsigned char, kHeaderBytes>(header).subspan<8, kSaltBytes>();
  // An empty std::function tests false, so default seams select Argon2id.
  VORN_TRY((seams.derive ? seams.derive : DeriveArgon2id)(password, salt, secrets.key), "");
  Sealer sealer(secrets, header);
  VORN_TRY(sink.Write(AsText(header)), "");
  std::uint64_t count = 0;
  while (true) {
    VORN_TRY(ctx.Check(), "");
    VORN_ASSIGN_OR_RETURN(const std::size_t got, source.Read(AsChars(secrets.buffer)), "");
    // A total equal to the limit still passes. The check stands before Xor and Write, so a refused
    // read leaves no trace in the sink.
    if (count + got > seams.writer_limit) {
      return Fail("archive exceeds VORNENC1 size limit", ErrorCode::kOutOfRange);
    }
    // A read of zero bytes means the end of the source; a short read is just a smaller piece.
    if (got == 0) {
      const crypto::Poly1305::Tag tag = sealer.Finish(count);
      return sink.Write(AsText(tag));
    }
    const std::span<unsigned char> piece = std::span(secrets.buffer).first(got);
    sealer.cipher.Xor(piece);
    sealer.mac.Update(piece);
    VORN_TRY(sink.Write(AsText(piece)), "");
    count += got;
  }
}

Status decryptStream(const Context& ctx, fs::ReadableFile& archive, ByteWriter& sink,
                     std::string_view password, const StreamSeams& seams) {
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, archive.Stat(), "");
  // Taken as unsigned, a file shorter than 64 bytes comes out beyond the limit too.
  const std::uint64_t length =
      static_cast<std::uint64_t>(info.size_bytes) - (kHeaderBytes + kTagBytes);
  // For 63 bytes, 63 - 64 wraps to 2^64 - 1 and is refused; 64 bytes give 0, a valid empty
  // plaintext.
  if (length > kMaxPlaintextBytes) return Fail(Unsupported());
  std::array<unsigned char, kHeaderBytes> header{};
  VORN_TRY(ReadFull(archive, AsChars(header)), "");
  if (!crypto::EqualConstantTime(std::span(header).first(kMagic.size()),
                                 std::span(reinterpret_cast<const unsigned char*>(kMagic.data()),
                                           kMagic.size()))) {
    return Fail(Unsupported());
  }
  Secrets secrets;
  const auto salt = std::span<const unsigned char, kHeaderBytes>(header).subspan<8, kSaltBytes>();
  VORN_TRY((seams.derive ? seams.derive : DeriveArgon2id)(password, salt, secrets.key), "");
  // The derivation is not given the context, so a cancellation during it is noticed here, even
  // when an empty payload skips the loop.
  VORN_TRY(ctx.Check(), "");
  Sealer sealer(secrets, header);
  for (std::uint64_t remaining = length; remaining > 0;) {
    VORN_TRY(ctx.Check(), "");
    // A length of 200000 gives three units of 65536 and a last one of 3392.
    const std::size_t unit = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kUnitBytes));
    const std::span<unsigned char> piece = std::span(secrets.buffer).first(unit);
    VORN_TRY(ReadFull(archive, AsChars(piece)), "");
    // Xor overwrites the unit in place, so afterwards the ciphertext is gone from the buffer.
    sealer.mac.Update(piece);
    sealer.cipher.Xor(piece);
    VORN_TRY(sink.Write(AsText(piece)), "");
    remaining -= unit;
  }
  const crypto::Poly1305::Tag computed = sealer.Finish(length);
  crypto::Poly1305::Tag stored{};
  VORN_TRY(ReadFull(archive, AsChars(stored)), "");
  // Constant time keeps the duration from telling how many leading tag bytes matched.
  if (!crypto::EqualConstantTime(computed, stored)) {
    return Fail(Error::Wrap("decrypt archive", ErrWrongPassword()));
  }
  return ctx.Check();
}

}  // namespace detail

}  // namespace vorn::filecrypto
