// What the start-up costs before a command runs, held to a budget: a package that adds work to
// every start (a table built at load, a pattern compiled, a file read) fails here, where the
// slower start would otherwise go unnoticed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/process_streams.h"
#include "scripts/cmd/vorn/start.h"
#include "testing/scoped_temp_dir.h"
#include "testing/words.h"

#if defined(__SANITIZE_ADDRESS__)
#define VORN_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_COUNTS_ALLOCATIONS 1
#endif
#endif

#ifdef VORN_COUNTS_ALLOCATIONS
// The sanitizer's allocator calls these on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
#endif

namespace vorn::cmd {
namespace {

using vorn::testing::W;

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

[[maybe_unused]] void OnAllocation(const volatile void*, std::size_t) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
[[maybe_unused]] void OnRelease(const volatile void*) {}

// The heap allocations of a start in an empty directory (no env files), in three parts: the
// start up to the command table (signals, the disk, the outside world, the terminal with its
// built-in commands), the table's registration, and from there to the command's look-up (the
// start-up application services). Each is fixed: the table lists its commands from constant
// data and makes a package only when one of its commands is looked up, so none of the three
// grows with the number of commands or packages. Then the command itself, where it returns:
// the listing and a built-in command's help make no command of the table either.
// A start makes 87 allocations before the table (168 while it made its streams, the world's
// facts and the index of the embedded tree at once), 4 registering it and 30 for the services;
// the listing and the help of flow:if 4 or fewer (the table's 87 commands made at start took
// 156).
#ifdef VORN_COUNTS_ALLOCATIONS
constexpr long kBeforeTable = 100;
constexpr long kTable = 4;
constexpr long kServices = 40;
#endif

TEST(StartCostDeathTest, HeapAllocationsOfAStartStayWithinBudget) {
#ifndef VORN_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string> line;
    long command;  // the budget of the command after its look-up; -1: it ends the process
  } cases[] = {
      {W({"help"}), 10},
      {W({"help", "flow:if"}), 10},
      {W({"nosuch"}), -1},
  };
  const auto start = [](const Case& c) {
    vorn::testing::ScopedTempDir dir;
    std::filesystem::current_path(dir.path());
    __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnRelease);
    long before_table = 0;
    long table = 0;
    const StartHooks hooks{
        .before_table =
            [&](terminal::Terminal&) {
              before_table = allocations.load();
              allocations = 0;
            },
        .register_extra =
            [&](terminal::Terminal&) {
              table = allocations.load();
              allocations = 0;
            },
        .before_command =
            [&](terminal::Terminal&) {
              const long services = allocations.load();
              std::fprintf(stderr,
                           "start: %ld allocations before the command table (budget %ld), %ld "
                           "registering it (budget %ld), %ld for the start-up services (budget "
                           "%ld)\n",
                           before_table, kBeforeTable, table, kTable, services, kServices);
              std::filesystem::current_path("/");
              std::filesystem::remove_all(dir.path());
              if (before_table > kBeforeTable || table > kTable || services > kServices) {
                std::_Exit(1);
              }
              if (c.command < 0) std::_Exit(0);
              allocations = 0;
            }};
    allocations = 0;
    counting = true;
    ::testing::internal::CaptureStdout();
    Start(c.line, hooks);
    counting = false;
    const long command = allocations.load();
    std::fprintf(stderr, "command: %ld allocations (budget %ld)\n", command, c.command);
    // The listing and the help text are written without the standard streams, whose making
    // (the stream objects and the global locale) would cost a start more than all the rest.
    if (ProcessStreamsMade()) {
      std::fprintf(stderr, "the command made the standard streams\n");
      std::_Exit(1);
    }
    std::_Exit(command <= c.command ? 0 : 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.back());
    EXPECT_EXIT(start(c), ::testing::ExitedWithCode(0), "start: ");
  }
#endif
}

}  // namespace
}  // namespace vorn::cmd
