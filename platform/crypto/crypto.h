#pragma once
// Random bytes, digests and base64 over libsodium, whose start-up runs once for the process; and
// RandomSource, the seam through which code above platform/ draws random bytes.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace vorn::crypto
