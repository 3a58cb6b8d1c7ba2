// Releasing a value never allocates: a destructor that runs while a std::bad_alloc unwinds must
// not need memory itself. This test binary counts the allocations of the whole process while
// a value is destroyed.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

}  // namespace

// The replacements below allocate with malloc, so free is the matching release; g++ cannot see
// that through the replacement and warns where it inlines one into the other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vorn::json {
namespace {

using ::vorn::testing::IsOk;

// The allocations made while `value` is destroyed.
long AllocationsToRelease(Value value) {
  allocations = 0;
  counting = true;
  { const Value released = std::move(value); }
  counting = false;
  return allocations.load();
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ValueRelease, NeverAllocates) {
  const struct {
    std::string name, json;
    std::size_t depth;
  } kCases[] = {
      {"a scalar in an array", "[1]", 1},
      {"long text", R"(["a text longer than fourteen bytes"])", 1},
      {"arrays nested deeply", Repeat("[", 20'000) + Repeat("]", 20'000), 20'000},
      {"objects nested deeply", Repeat(R"({"k":)", 20'000) + "0" + Repeat("}", 20'000), 20'000},
      {"arrays nested in the last slot",
       Repeat(R"([1,"a text longer than fourteen bytes",)", 20'000) + "[]" +
           Repeat("]", 20'000),
       20'001},
      {"a wide array of small documents",
       "[" + Repeat(R"({"data":{"text":"a"},"type":"paragraph"},)", 20'000) + "{}]", 3},
      {"a tree", "[" + Repeat(R"([[[1],[2,[3,[]]]],{"a":[{"b":{}}],"c":[[],[[]]]}],)", 5'000) +
                     "0]", 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Expected<Value> parsed = Parse(c.json, ParseOptions{.max_depth = c.depth});
    ASSERT_THAT(parsed, IsOk());
    // Released after a copy is checked against it, so the reshaping leaves the copy whole.
    const Value copy = *parsed;
    EXPECT_EQ(AllocationsToRelease(std::move(*parsed)), 0);
    EXPECT_TRUE(WriteCompact(copy) == c.json);
    EXPECT_EQ(AllocationsToRelease(copy), 0);
  }
}

}  // namespace
}  // namespace vorn::json
