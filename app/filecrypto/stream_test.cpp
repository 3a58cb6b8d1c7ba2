/*
 * Checks the encrypted format against libsodium and a recorded Argon2id result, and checks its
 * failure paths. The StreamTest fixture puts a quick derivation into `seams_` and counts its
 * calls, so tests can run many files cheaply and show that a rejected file never reached key
 * derivation. Its Encrypt helper works in memory from an OddReader, while Decrypt goes through a
 * real file, because decryptStream takes a ReadableFile and asks it for its size. The last test
 * leaves the seams out and runs the public functions.
 */
#include "app/filecrypto/stream.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/strings.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::filecrypto {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Hands out a fixed run of bytes (0x64, 0x65, ...), so salt and nonce are known.
class FixedRandom final : public crypto::RandomSource {
 public:
  void Fill(std::span<unsigned char> out) override {
    // The counter carries on between calls: the first 40-byte Fill gives 0x64 to 0x8b, the next
    // starts at 0x8c. A test that checks exact header bytes therefore needs a new instance for
    // each file.
    for (unsigned char& b : out) b = next_++;
  }

 private:
  unsigned char next_ = 0x64;
};

std::string Plaintext(std::size_t n) {
  std::string out(n, '\0');
  // Since 7 and 256 share no factor, each run of 256 bytes holds every value once, beginning 3,
  // 10, 17.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + 3) % 256);
  return out;
}

// Reads its input in odd pieces, as a pipe or a decoder hands it out.
class OddReader final : public ByteReader {
 public:
  explicit OddReader(std::string_view data) : data_(data) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    // Pieces of 40000 to 40006 bytes stay below the 64 KiB buffer and soon start in the middle of
    // a cipher block: the third begins at offset 80001. For 200000 bytes the fifth read returns
    // the last 39994, and the sixth returns 0, which ends the stream.
    const std::size_t n = std::min({buffer.size(), data_.size(), std::size_t{40000} + turn_++ % 7});
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t turn_ = 0;
};

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> opened =
        fs::ConfinedFileSystem::Open(dir_.path());
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    // A quick key that still depends on password and salt, counted.
    seams_.derive = [this](std::string_view password,
                           std::span<const unsigned char, kSaltBytes> salt,
                           std::span<unsigned char, 32> key) -> Status {
      ++derivations_;
      // The whole digest is copied below, so it must not be longer than the 32-byte key.
      const crypto::Blake2bDigest digest = crypto::Blake2b(
          std::string(password) + std::string(reinterpret_cast<const char*>(salt.data()), 16));
      std::copy(digest.begin(), digest.end(), key.begin());
      return Ok();
    };
  }

  // Returns the file only on success; on failure the partial output is lost, so a test that
  // inspects it calls detail::encryptStream itself.
  Expected<std::string> Encrypt(std::string_view plaintext, std::string_view password,
                                crypto::RandomSource& random) {
    OddReader source(plaintext);
    std::string out;
    StringWriter sink(out);
    VORN_TRY(detail::encryptStream(Context::Background(), source, sink, password, random, seams_),
             "");
    return out;
  }
  // The file `bytes` written to disk and decrypted.
  Expected<std::string> Decrypt(std::string_view bytes, std::string_view password,
                                const Context& ctx = Context::Background()) {
    // Each call writes to the same path, so one test can decrypt many variants in turn.
    vorn::testing::WriteFile(dir_.path() + "/file.vornenc", bytes);
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<fs::ReadableFile> file, disk_->OpenFile("file.vornenc"),
                          "");
    std::string out;
    StringWriter sink(out);
    VORN_TRY(detail::decryptStream(ctx, *file, sink, password, seams_), "");
    return out;
  }

  // Declared before `disk_`, so the file system opened on this directory is destroyed first.
  vorn::testing::ScopedTempDir dir_{"vornenc"};
  std::unique_ptr<fs::FileSystem> disk_;
  detail::StreamSeams seams_;
  int derivations_ = 0;
};

constexpr std::string_view kPassword = "correct horse battery staple";

TEST(Vornenc, ConstantsArePinned) {
  EXPECT_EQ(kMaxPlaintextBytes, 274'877'906'880u);
  // 2^38 is 274,877,906,944; the 64 bytes taken off are block 0, which goes to the one-time key.
  EXPECT_EQ(kMaxPlaintextBytes, (std::uint64_t{1} << 38) - 64);
  EXPECT_EQ(kMaxPlaintextBytes, (std::uint64_t{0xffffffff}) * 64);
}

TEST(Vornenc, Argon2idKeyMatchesTheArgon2Program) {
  const std::string recorded = vorn::testing::ReadFile(std::string(VORN_SOURCE_DIR) +
                                                       "/testdata/argon2id.txt");
  std::string want;
  for (const std::string_view line : gosem::SplitString(recorded, "\n")) {
    // Blank lines and lines starting with # are skipped, and the last other line wins. If none is
    // left, `want` stays empty and cannot equal the 64 hex digits below.
    if (!line.empty() && line[0] != '#') want = line;
  }
  constexpr std::string_view kSalt = "salt-of-16-bytes";
  std::array<unsigned char, 32> key{};
  ASSERT_THAT(crypto::Argon2id(kPassword,
                               std::span(reinterpret_cast<const unsigned char*>(kSalt.data()), 16),
                               crypto::Argon2idParams{}, key),
              IsOk());
  EXPECT_EQ(gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(key.data()), 32)),
            want);
}

TEST_F(StreamTest, BodyIsTheXChaCha20Poly1305SealWithTheHeaderAsData) {
  std::array<unsigned char, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 3 + 1);
  // Ignores password and salt, so libsodium can be handed the very same key further down.
  seams_.derive = [&](std::string_view, std::span<const unsigned char, kSaltBytes>,
                      std::span<unsigned char, 32> out) -> Status {
    std::copy(key.begin(), key.end(), out.begin());
    return Ok();
  };
  // sodium_init returns 1 when the library is already initialised, and a negative value only on
  // failure.
  ASSERT_GE(sodium_init(), 0);
  // The sizes cover no payload, one full Poly1305 block without padding, exactly one decryption
  // unit, one byte more (which needs 15 zeros of padding), and several units with a shorter last
  // one.
  for (const std::size_t n : {0u, 16u, 65536u, 65537u, 200000u}) {
    SCOPED_TRACE(n);
    const std::string plaintext = Plaintext(n);
    FixedRandom random;
    const Expected<std::string> file = Encrypt(plaintext, kPassword, random);
    ASSERT_THAT(file, IsOk());
    ASSERT_EQ(file->size(), 64 + n);
    const std::string header = file->substr(0, 48);
    EXPECT_EQ(header.substr(0, 8), "VORNENC1");
    for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<unsigned char>(header[8 + i]), 0x64 + i);
    std::string sealed(n + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long sealed_length = 0;
    // libsodium appends the tag to the ciphertext, so its output must equal everything after the
    // 48-byte header. The header serves twice: whole as associated data, and from byte 24 on as
    // the nonce.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(sealed.data()), &sealed_length,
        reinterpret_cast<const unsigned char*>(plaintext.data()), n,
        reinterpret_cast<const unsigned char*>(header.data()), header.size(), nullptr,
        reinterpret_cast<const unsigned char*>(header.data()) + 24, key.data());
    ASSERT_EQ(sealed_length, sealed.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 200,016 bytes of binary.
    EXPECT_TRUE(file->substr(48) == sealed) << "the body differs from libsodium's seal";
    EXPECT_THAT(Decrypt(*file, kPassword), ::vorn::testing::HasValue(plaintext));
  }
}

TEST_F(StreamTest, EveryChangeAfterTheMagicIsAWrongPassword) {
  crypto::SystemRandom random;
  const std::string plaintext = Plaintext(1000);
  const Expected<std::string> good = Encrypt(plaintext, kPassword, random);
  ASSERT_THAT(good, IsOk());
  // The file is 1064 bytes: magic 0 to 7, salt 8 to 23, nonce 24 to 47, ciphertext 48 to 1047, tag
  // 1048 to 1063. The offsets used below each hit one of these parts after the magic.
  const auto flipped = [&](std::size_t at) {
    std::string out = *good;
    out[at] = static_cast<char>(out[at] ^ 0x01);
    return out;
  };
  // A changed size moves the point where the tag is expected. With the last byte removed, 1063 -
  // 64 gives 999 bytes of ciphertext, and the 1000th is read as the first tag byte. With one
  // appended, the first tag byte is taken for ciphertext.
  const struct {
    std::string name;
    std::string file;
    std::string password;
  } kCases[] = {
      {"wrong password", *good, "correct horse battery stapler"},
      {"last byte removed", good->substr(0, good->size() - 1), std::string(kPassword)},
      {"a byte appended", *good + "x", std::string(kPassword)},
      {"salt", flipped(8), std::string(kPassword)},
      {"nonce", flipped(30), std::string(kPassword)},
      {"ciphertext", flipped(48 + 500), std::string(kPassword)},
      {"tag", flipped(good->size() - 1), std::string(kPassword)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> got = Decrypt(c.file, c.password);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "decrypt archive: wrong password or damaged file");
    EXPECT_TRUE(got.error().Is(ErrWrongPassword()));
  }
  EXPECT_THAT(Decrypt(*good, kPassword), ::vorn::testing::HasValue(plaintext));
}

TEST_F(StreamTest, EmptyPlaintextAndFreshSaltAndNonce) {
  crypto::SystemRandom random;
  const Expected<std::string> empty = Encrypt("", kPassword, random);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->size(), 64u);
  EXPECT_THAT(Decrypt(*empty, kPassword), ::vorn::testing::HasValue(""));
  // With no ciphertext at all the tag still covers header and lengths, so a wrong password shows
  // up here too.
  EXPECT_TRUE(Decrypt(*empty, "another password!").error().Is(ErrWrongPassword()));
  const Expected<std::string> again = Encrypt("", kPassword, random);
  ASSERT_THAT(again, IsOk());
  // Plaintext and password are the same both times, so only the random salt and nonce can make the
  // files differ.
  EXPECT_NE(*empty, *again);
  EXPECT_THAT(Decrypt(*again, kPassword), ::vorn::testing::HasValue(""));
}

TEST_F(StreamTest, ForeignFilesFailBeforeAnyKeyIsDerived) {
  FixedRandom random;
  const Expected<std::string> good = Encrypt("content", kPassword, random);
  ASSERT_THAT(good, IsOk());
  std::string foreign = *good;
  // Turns the N of the magic into X. The file keeps its valid size of 71 bytes, so it passes the
  // size check and is stopped by the magic comparison; the other two cases fail on size.
  foreign[3] = 'X';
  const struct {
    std::string name;
    std::string file;
  } kCases[] = {
      {"63 bytes", std::string(63, 'V')},
      {"nothing", ""},
      {"foreign magic", foreign},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Encrypt above has already counted one derivation, so the counter is reset for each case.
    derivations_ = 0;
    EXPECT_THAT(Decrypt(c.file, kPassword), ErrorIs("unsupported or damaged encrypted archive"));
    EXPECT_EQ(derivations_, 0);
  }
  // A sparse file one byte beyond the limit is judged by its size alone.
  derivations_ = 0;
  const std::string path = dir_.path() + "/huge.vornenc";
  vorn::testing::WriteFile(path, *good);
  // Growing the file by truncate keeps the good header in place, which leaves the size as the only
  // reason to refuse it. The payload length comes out as the limit plus 1.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(64 + kMaxPlaintextBytes + 1)), 0);
  Expected<std::unique_ptr<fs::ReadableFile>> huge = disk_->OpenFile("huge.vornenc");
  ASSERT_THAT(huge, IsOk());
  std::string out;
  StringWriter sink(out);
  EXPECT_THAT(detail::decryptStream(Context::Background(), **huge, sink, kPassword, seams_),
              ErrorIs("unsupported or damaged encrypted archive"));
  EXPECT_EQ(derivations_, 0);
}

TEST_F(StreamTest, WriterRefusesThePieceThatPassesTheLimit) {
  seams_.writer_limit = 1000;
  FixedRandom random;
  // Exactly 1000 bytes pass, since the closing read adds 0 and the total does not exceed the
  // limit.
  EXPECT_THAT(Encrypt(Plaintext(1000), kPassword, random), IsOk());
  const std::string over = Plaintext(1001);
  StringReader source(over);
  std::string out;
  StringWriter sink(out);
  EXPECT_THAT(detail::encryptStream(Context::Background(), source, sink, kPassword, random, seams_),
              ErrorIs("archive exceeds VORNENC1 size limit"));
  // The header goes out before the first read, so its 48 bytes are all that the sink holds.
  EXPECT_EQ(out.size(), 48u) << "bytes of the refused read were written";
}

TEST_F(StreamTest, CancellationStopsBothDirections) {
  FixedRandom random;
  const Expected<std::string> good = Encrypt(Plaintext(100), kPassword, random);
  ASSERT_THAT(good, IsOk());
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel.Cancel();
  StringReader source("text");
  std::string out;
  StringWriter sink(out);
  // The context is asked before the source is read, so `source` is still unread when the
  // contextReader below wraps it.
  const Status encrypted =
      detail::encryptStream(ctx, source, sink, kPassword, random, seams_);
  EXPECT_THAT(encrypted, ::vorn::testing::HasError(ErrorCode::kCancelled));
  // Decrypt's file was made under the background context, so the error can only come from the
  // cancelled one passed here.
  EXPECT_THAT(Decrypt(*good, kPassword, ctx), ::vorn::testing::HasError(ErrorCode::kCancelled));
  contextReader reader(ctx, source);
  std::array<char, 4> buffer{};
  EXPECT_THAT(reader.Read(buffer), ::vorn::testing::HasError(ErrorCode::kCancelled));
}

// Runs the real Argon2id once in each direction, at 64 MiB a time, so one short text has to do.
TEST(Vornenc, RealKeyDerivationRoundTrip) {
  vorn::testing::ScopedTempDir dir("vornenc-real");
  crypto::SystemRandom random;
  StringReader source("secret text");
  std::string file;
  StringWriter sink(file);
  ASSERT_THAT(encryptStream(Context::Background(), source, sink, kPassword, random), IsOk());
  vorn::testing::WriteFile(dir.path() + "/f", file);
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open(dir.path());
  ASSERT_THAT(disk, IsOk());
  Expected<std::unique_ptr<fs::ReadableFile>> opened = (*disk)->OpenFile("f");
  ASSERT_THAT(opened, IsOk());
  std::string plain;
  StringWriter plain_sink(plain);
  ASSERT_THAT(decryptStream(Context::Background(), **opened, plain_sink, kPassword), IsOk());
  EXPECT_EQ(plain, "secret text");
}

}  // namespace
}  // namespace vorn::filecrypto
