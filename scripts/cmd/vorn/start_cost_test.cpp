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

#include "app/terminal/terminal.h"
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

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

[[maybe_unused]] void OnAllocation(const volatile void*, std::size_t) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
[[maybe_unused]] void OnRelease(const volatile void*) {}

// The heap allocations of a start of `help` in an empty directory (no env files): up to the
// end of the command table's registration, then from there to the command's look-up (the
// start-up application services). The table's part may grow with its commands (each is an
// object and a node of the table), by no more than kPerCommand each; the rest is fixed. A
// start made 300 allocations for 87 commands and 29 for the services.
constexpr long kPerCommand = 3;
constexpr long kTableFixed = 60;
constexpr long kServices = 40;

TEST(StartCostDeathTest, HeapAllocationsBeforeTheCommandStayWithinBudget) {
#ifndef VORN_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = [] {
    vorn::testing::ScopedTempDir dir;
    std::filesystem::current_path(dir.path());
    __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnRelease);
    long table = 0;
    std::size_t commands = 0;
    const StartHooks hooks{
        .register_extra =
            [&](terminal::Terminal& t) {
              table = allocations.load();
              commands = t.CommandNames().size();  // not counted: counting restarts below
              allocations = 0;
            },
        .before_command =
            [&](terminal::Terminal&) {
              counting = false;
              const long services = allocations.load();
              const long table_budget = kTableFixed + kPerCommand * static_cast<long>(commands);
              std::fprintf(stderr,
                           "start of help: %ld allocations registering %zu commands (budget "
                           "%ld), %ld for the start-up services (budget %ld)\n",
                           table, commands, table_budget, services, kServices);
              std::filesystem::current_path("/");
              std::filesystem::remove_all(dir.path());
              std::_Exit(table <= table_budget && services <= kServices ? 0 : 1);
            }};
    allocations = 0;
    counting = true;
    Start(vorn::testing::W({"help"}), hooks);
    std::_Exit(2);
  };
  EXPECT_EXIT(start(), ::testing::ExitedWithCode(0), "start of help: ");
#endif
}

}  // namespace
}  // namespace vorn::cmd
