#include "app/core/varutil/rand_string.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/testing/fake_clock.h"

namespace vorn::varutil {
namespace {

constexpr std::string_view kAlnum36 = "abcdefghijklmnopqrstuvwxyz0123456789";

// The clock the process-wide generator is seeded from at its first call.
const clock::Clock& Clock() {
  static const clock::FakeClock clock;
  return clock;
}

TEST(RandString, CharactersComeFromTheAlphabet) {
  const std::string s = RandString(Clock(), 10, kAlnum36);
  ASSERT_EQ(s.size(), 10u);
  for (const char c : s) EXPECT_NE(kAlnum36.find(c), std::string_view::npos) << c;
  EXPECT_EQ(RandString(Clock(), 0, kAlnum36), "");
}

TEST(RandString, OnlyTheFirst64OfALongerAlphabet) {
  std::string alphabet;
  for (int i = 0; i < 64; ++i) alphabet.push_back(static_cast<char>('0' + i));
  alphabet += "!#%&";  // positions 64 to 67: never reachable with 6 bits
  std::set<char> seen;
  for (const char c : RandString(Clock(), 4000, alphabet)) seen.insert(c);
  EXPECT_EQ(seen.size(), 64u);
  for (const char c : std::string_view("!#%&")) EXPECT_EQ(seen.count(c), 0u) << c;
}

TEST(RandString, UsesSixBitsAtATimeFromTheLastPosition) {
  // 0b000010'000001'000000 gives indexes 0, 1, 2 (lowest first), written from the back; an
  // index past the alphabet (3 here, in the fourth group) is dropped.
  int calls = 0;
  const Int63Source source = [&calls] {
    ++calls;
    return int64_t{(2 << 12) | (1 << 6) | 0 | (3LL << 18)};
  };
  EXPECT_EQ(RandStringFrom(source, 3, "abc"), "cba");
  EXPECT_EQ(calls, 1);
  // After ten uses a new number is drawn.
  calls = 0;
  EXPECT_EQ(RandStringFrom([&calls] { ++calls; return int64_t{0}; }, 11, "xy"),
            std::string(11, 'x'));
  EXPECT_EQ(calls, 2);
}

TEST(RandString, ThreadsTakeTurns) {
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 200; ++j) ASSERT_EQ(RandString(Clock(), 8, kAlnum36).size(), 8u);
    });
  }
}

}  // namespace
}  // namespace vorn::varutil
