#include "app/core/varutil/rand_string.h"

#include <chrono>
#include <mutex>
#include <random>

#include "platform/base/error.h"
#include "platform/base/no_destructor.h"
#include "platform/clock/clock.h"

namespace vorn::varutil {
namespace {

constexpr int kBitsPerIndex = 6;
constexpr int64_t kIndexMask = (1 << kBitsPerIndex) - 1;
constexpr int kIndexesPerNumber = 63 / kBitsPerIndex;

struct Generator {
  // Seeded from the wall clock once: the text only needs to differ between runs, it is no
  // secret and no test depends on it.
  explicit Generator(const clock::Clock& clock)
      : engine(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch())
                .count())) {}

  std::mutex mu;
  std::mt19937_64 engine;  // guarded by mu
};

}  // namespace

std::string RandStringFrom(const Int63Source& source, size_t n, std::string_view alphabet) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (alphabet.empty()) throw Panic("RandString: empty alphabet");
  int64_t cache = source();
  int remain = kIndexesPerNumber;
  for (size_t i = n; i > 0;) {
    if (remain == 0) {
      cache = source();
      remain = kIndexesPerNumber;
    }
    const auto index = static_cast<size_t>(cache & kIndexMask);
    if (index < alphabet.size()) out[--i] = alphabet[index];
    cache >>= kBitsPerIndex;
    --remain;
  }
  return out;
}

std::string RandString(const clock::Clock& clock, size_t n, std::string_view alphabet) {
  static NoDestructor<Generator> generator(clock);
  std::scoped_lock lock(generator->mu);
  return RandStringFrom([&] { return static_cast<int64_t>(generator->engine() >> 1); }, n,
                        alphabet);
}

}  // namespace vorn::varutil
