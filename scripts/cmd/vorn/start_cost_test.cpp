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
#include "app/terminal/unavailable_command.h"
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

// The heap allocations of a start of `help` in an empty directory (no env files), in three
// parts: the start up to the command table (signals, the disk, the outside world, the terminal
// with its built-in commands), the table's registration, and from there to the command's
// look-up (the start-up application services). The first and last are fixed. The table grows
// with its commands and nothing else: each is a node of the table, its name when the name is
// too long to be held in the node's string itself, and, unless it is a stand-in for a command
// not in this build (one shared object per row), its object; kTableShared covers the few
// collaborators that packages share among their commands (runners, registries, formatters).
// A start made 167 allocations before the table, 156 registering 87 commands (37 of them
// stand-ins), for 159 nodes, names and objects, and 29 for the services.
constexpr long kBeforeTable = 180;
constexpr long kTableShared = 10;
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
    long before_table = 0;
    long table = 0;
    long registered = 0;
    long stand_ins = 0;
    long expected = 0;  // nodes, names and objects
    const StartHooks hooks{
        .before_table =
            [&](terminal::Terminal&) {
              before_table = allocations.load();
              allocations = 0;
            },
        .register_extra =
            [&](terminal::Terminal& t) {
              table = allocations.load();
              counting = false;  // the census below is not part of the start
              for (const std::string& name : t.CommandNames()) {
                const auto command = t.FindCommand(name);
                const bool stand_in =
                    dynamic_cast<const terminal::UnavailableCommand*>(command.get()) != nullptr;
                ++(stand_in ? stand_ins : registered);
                expected += 1 + (name.size() > std::string().capacity() ? 1 : 0) + (stand_in ? 0 : 1);
              }
              allocations = 0;
              counting = true;
            },
        .before_command =
            [&](terminal::Terminal&) {
              counting = false;
              const long services = allocations.load();
              const long table_budget = expected + kTableShared;
              std::fprintf(stderr,
                           "start of help: %ld allocations before the command table (budget "
                           "%ld), %ld registering %ld commands and %ld stand-ins (budget %ld), "
                           "%ld for the start-up services (budget %ld)\n",
                           before_table, kBeforeTable, table, registered, stand_ins,
                           table_budget, services, kServices);
              std::filesystem::current_path("/");
              std::filesystem::remove_all(dir.path());
              std::_Exit(before_table <= kBeforeTable && table <= table_budget &&
                                 services <= kServices
                             ? 0
                             : 1);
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
