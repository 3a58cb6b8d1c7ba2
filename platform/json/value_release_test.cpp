// Releasing a value never allocates: a destructor that runs while a std::bad_alloc unwinds must
// not need memory itself. This test binary counts the allocations of the whole process while
// a value is destroyed.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "testing/expected_matchers.h"
#include "testing/heap_counter.h"

namespace vorn::json {
namespace {

using ::vorn::testing::IsOk;

// The allocations made while `value` is destroyed.
long long AllocationsToRelease(Value value) {
  vorn::testing::HeapCounter heap;
  { const Value released = std::move(value); }
  return heap.allocations();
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
