// VORNENC1 streams: encryption and decryption of 256 MiB through the one 64 KiB buffer, the
// key derivation left out through the stream functions' seam (it is a fixed 64 MiB Argon2id
// cost per file, measured apart by the Argon2id case). Memory stays flat: the plaintext is
// made as it is read, the ciphertext goes to a file and the plaintext back to nowhere.
//
// Release build, this machine (256 MiB, load around 18): encryption 800-840 MiB/s, decryption
// 970-990 MiB/s, 4.9 MB resident for both; one Argon2id derivation 212 ms. Run as
//   build/bench/bench/filecrypto_benchmark --benchmark_min_time=1

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/filecrypto/stream.h"
#include "platform/base/byte_stream.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/file_system.h"
#include "platform/fs/temp_file.h"

namespace vorn::filecrypto {
namespace {

constexpr std::uint64_t kBytes = std::uint64_t{256} << 20;
constexpr std::string_view kPassword = "benchmark password";

// `total` bytes of a repeating pattern, made as they are read.
class PatternReader final : public ByteReader {
 public:
  explicit PatternReader(std::uint64_t total) : left_(total) {}
  Expected<std::size_t> Read(std::span<char> buffer) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>((at_ + i) * 131);
    at_ += n;
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
  std::uint64_t at_ = 0;
};

class Discard final : public ByteWriter {
 public:
  Status Write(std::string_view chunk) override {
    written += chunk.size();
    return Ok();
  }
  std::uint64_t written = 0;
};

detail::StreamSeams FixedKey() {
  detail::StreamSeams seams;
  seams.derive = [](std::string_view, std::span<const unsigned char, kSaltBytes>,
                    std::span<unsigned char, 32> key) -> Status {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    return Ok();
  };
  return seams;
}

void BM_EncryptStream(benchmark::State& state) {
  crypto::SystemRandom random;
  const detail::StreamSeams seams = FixedKey();
  for (auto _ : state) {
    PatternReader source(kBytes);
    Discard sink;
    const Status status =
        detail::encryptStream(Context::Background(), source, sink, kPassword, random, seams);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(sink.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_EncryptStream)->Unit(benchmark::kMillisecond);

void BM_DecryptStream(benchmark::State& state) {
  Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
  if (!disk) return state.SkipWithError(disk.error().message().c_str());
  Expected<fs::TempFile> file = fs::TempFile::Create(**disk, "tmp", "vorn-bench-");
  if (!file) return state.SkipWithError(file.error().message().c_str());
  crypto::SystemRandom random;
  const detail::StreamSeams seams = FixedKey();
  PatternReader source(kBytes);
  if (Status made = detail::encryptStream(Context::Background(), source, file->file(), kPassword,
                                          random, seams);
      !made) {
    return state.SkipWithError(made.error().message().c_str());
  }
  for (auto _ : state) {
    if (Status rewound = file->file().Rewind(); !rewound) {
      return state.SkipWithError(rewound.error().message().c_str());
    }
    Discard sink;
    const Status status =
        detail::decryptStream(Context::Background(), file->file(), sink, kPassword, seams);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(sink.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DecryptStream)->Unit(benchmark::kMillisecond);

void BM_Argon2idDerivation(benchmark::State& state) {
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> key{};
  for (auto _ : state) {
    const Status status = crypto::Argon2id(kPassword, salt, crypto::Argon2idParams{}, key);
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Argon2idDerivation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorn::filecrypto
