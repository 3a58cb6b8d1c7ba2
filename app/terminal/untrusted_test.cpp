#include "app/terminal/untrusted.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

// Only untrusted.h and the base library are used here, so this file also builds on its own
// under ThreadSanitizer (see the untrusted_tsan_test target).

namespace vorn::terminal {
namespace {

TEST(UntrustedPolicy, InnerPolicyReplacesOuterWithAFreshOverlay) {
  const Context outer = WithUntrusted(Context::Background(), [](std::string_view) { return true; });
  ASSERT_TRUE(SetUntrustedEnv(outer, {{"OUTER", "o"}}));
  const Context inner = WithUntrusted(outer, [](std::string_view name) { return name == "only"; });

  EXPECT_TRUE(CheckCommandAllowed(outer, "other").has_value());
  EXPECT_TRUE(CheckCommandAllowed(inner, "only").has_value());
  EXPECT_FALSE(CheckCommandAllowed(inner, "other").has_value());
  EXPECT_EQ(UntrustedEnv(inner)->lookup("OUTER"), std::nullopt);
  EXPECT_EQ(UntrustedEnv(outer)->lookup("OUTER"), "o");
}

TEST(UntrustedPolicy, DerivedContextsShareOneOverlay) {
  const Context root = WithUntrusted(Context::Background(), nullptr);
  auto [child, cancel] = root.WithCancel();
  cancel.Cancel();
  // Additions through a derived (even cancelled) context reach every context of the run.
  ASSERT_TRUE(SetUntrustedEnv(child, {{"FROM_CHILD", "c"}}));
  EXPECT_EQ(UntrustedEnv(root)->lookup("FROM_CHILD"), "c");
  EXPECT_EQ(UntrustedEnv(child), UntrustedEnv(root));
  EXPECT_TRUE(IsUntrusted(child));
}

TEST(UntrustedPolicy, RefusalCodeAndQuoting) {
  const Context ctx = WithUntrusted(Context::Background(), [](std::string_view) { return false; });
  struct Case {
    std::string name, want;
  } cases[] = {
      {"deploy", "command \"deploy\" is not allowed in untrusted mode"},
      {"a\"b", "command \"a\\\"b\" is not allowed in untrusted mode"},
      {"", "command \"\" is not allowed in untrusted mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status result = CheckCommandAllowed(ctx, c.name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.want);
    EXPECT_EQ(result.error().code(), ErrorCode::kPermissionDenied);
  }
}

// Readers and writers of one overlay at the same time, the way parallel script blocks and
// the environment loader meet. Every reader must see, for each name, either nothing or the
// first value ever added (a later addition never replaces it), and after all writers finish
// every name holds its first value. Under ThreadSanitizer this also proves the locking.
TEST(EnvOverlay, ConcurrentReadersAndWritersSeeFirstValuesOnly) {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr int kNames = 64;
  const Context ctx = WithUntrusted(Context::Background(), nullptr);
  const std::shared_ptr<EnvOverlay> overlay = UntrustedEnv(ctx);
  ASSERT_NE(overlay, nullptr);

  // The first half is added before the threads start, so its values are known; writer w then
  // adds every name with the value "w", and the first batch to land decides the second half.
  std::map<std::string, std::string> first_half;
  for (int n = 0; n < kNames / 2; ++n) first_half.emplace(fmt::format("N{}", n), "0");
  overlay->AddMissing(first_half);

  std::atomic<bool> bad_read = false;
  std::atomic<bool> writers_done = false;
  std::vector<std::jthread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w, &ctx] {
      for (int round = 0; round < 50; ++round) {
        std::map<std::string, std::string> batch;
        for (int n = 0; n < kNames; ++n) batch.emplace(fmt::format("N{}", n), std::to_string(w));
        SetUntrustedEnv(ctx, batch);
      }
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      std::vector<std::optional<std::string>> seen(kNames);
      do {
        std::optional<std::string> batch_value;  // the value of the first name of the 2nd half
        for (int n = 0; n < kNames; ++n) {
          const auto value = overlay->lookup(fmt::format("N{}", n));
          if (n < kNames / 2 && value != "0") bad_read = true;
          // A batch lands whole: once its first name is there, every later name is too, with
          // the same value.
          if (n == kNames / 2) batch_value = value;
          if (n > kNames / 2 && batch_value && value != batch_value) bad_read = true;
          // Once a name is seen it keeps that value.
          if (seen[n] && value != seen[n]) bad_read = true;
          if (value) seen[n] = value;
        }
      } while (!writers_done.load());
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writers_done = true;
  threads.clear();

  EXPECT_FALSE(bad_read.load());
  const auto second_half = overlay->lookup(fmt::format("N{}", kNames / 2));
  ASSERT_TRUE(second_half.has_value());
  for (int n = 0; n < kNames; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(overlay->lookup(fmt::format("N{}", n)), n < kNames / 2 ? "0" : *second_half);
  }
}

}  // namespace
}  // namespace vorn::terminal
