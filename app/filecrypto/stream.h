#pragma once
// VORNENC1, the one password-encrypted file format: a 48-byte header (the magic "VORNENC1",
// a 16-byte Argon2id salt, a 24-byte XChaCha20 nonce), the ciphertext and a 16-byte Poly1305
// tag, the body being exactly the XChaCha20-Poly1305 seal of the whole plaintext with the
// header as associated data, written and read in one pass through one 64 KiB buffer.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/file_system.h"

namespace vorn::filecrypto {

inline constexpr std::string_view kMagic = "VORNENC1";
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kHeaderBytes = 48;
inline constexpr std::size_t kTagBytes = 16;
/// The most plaintext one file holds: the 2^32 - 1 key-stream blocks of 64 bytes that a 32-bit
/// block counter starting at 1 allows (2^38 - 64).
inline constexpr std::uint64_t kMaxPlaintextBytes = 274'877'906'880;
/// The one working buffer of both directions.
inline constexpr std::size_t kUnitBytes = 64 * 1024;

/// "wrong password or damaged file" (kPermissionDenied): a tag that does not verify, which a
/// wrong password and any change of the file after its magic give alike. Returned wrapped as
/// "decrypt archive: wrong password or damaged file"; recognise it with Error::Is.
const Error& ErrWrongPassword();

/// A reader that asks `ctx` before every read of `reader` (not owned): once the context is
/// done, a read returns the context's error without touching `reader`.
struct contextReader final : ByteReader {
  contextReader(const Context& context, ByteReader& underlying)
      : ctx(context), reader(&underlying) {}
  [[nodiscard]] Expected<std::size_t> Read(std::span<char> buffer) override;

  Context ctx;
  ByteReader* reader;
};

/// Feeds 16 - (length mod 16) zero bytes to `mac` unless `length` is a multiple of 16.
void padMAC(crypto::Poly1305& mac, std::uint64_t length);

/// Writes one VORNENC1 file of all of `source` to `sink`: salt and nonce from one 40-byte Fill
/// of `random`, the key Argon2id of `password` (t=3, 64 MiB, 4 lanes, 32 bytes). Fails with
/// "archive exceeds VORNENC1 size limit" (kOutOfRange) before the bytes of a read that would
/// pass kMaxPlaintextBytes are used, with the context's error (asked before every read), and
/// with the errors of source and sink unchanged. The key, the one-time key and the buffer are
/// wiped on every way out; the password is the caller's to wipe. On failure the sink may hold
/// a partial file, which the caller discards.
[[nodiscard]] Status encryptStream(const Context& ctx, ByteReader& source, ByteWriter& sink,
                                   std::string_view password, crypto::RandomSource& random);

/// Reads the VORNENC1 file `archive` (from its start; its size from Stat) and writes the
/// plaintext to `sink` unit by unit, returning Ok only once the tag verified: what reached the
/// sink before is untrusted until then. Failures: "unsupported or damaged encrypted archive"
/// (kInvalidArgument) for a file shorter than 64 bytes or longer than 64 + kMaxPlaintextBytes,
/// or whose first 8 bytes are not the magic, both before any key is derived; "decrypt archive:
/// wrong password or damaged file" wrapping ErrWrongPassword(); the context's error (asked
/// after the derivation, before every unit and after the tag verified); the file's and the
/// sink's errors unchanged (a file shorter than its size said gives ErrUnexpectedEof()).
[[nodiscard]] Status decryptStream(const Context& ctx, fs::ReadableFile& archive,
                                   ByteWriter& sink, std::string_view password);

namespace detail {

/// The key derivation both directions use; tests and the benchmark replace it.
using DeriveKey = std::function<Status(std::string_view password,
                                       std::span<const unsigned char, kSaltBytes> salt,
                                       std::span<unsigned char, 32> key)>;

/// The internal seams of the two stream functions: the key derivation (Argon2id unless set)
/// and the writer's size limit.
struct StreamSeams {
  DeriveKey derive;
  std::uint64_t writer_limit = kMaxPlaintextBytes;
};

[[nodiscard]] Status encryptStream(const Context& ctx, ByteReader& source, ByteWriter& sink,
                                   std::string_view password, crypto::RandomSource& random,
                                   const StreamSeams& seams);
[[nodiscard]] Status decryptStream(const Context& ctx, fs::ReadableFile& archive,
                                   ByteWriter& sink, std::string_view password,
                                   const StreamSeams& seams);

}  // namespace detail

}  // namespace vorn::filecrypto
