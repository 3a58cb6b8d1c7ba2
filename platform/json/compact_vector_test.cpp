/*
 * Puts the one-pointer vector through growth, erasure, copying and moving with strings as
 * elements. The growth test repeats each step on a std::vector and compares the two, while the
 * others compare with written-out lists.
 */
#include "platform/json/compact_vector.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorn::json {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Strings longer than the small-string buffer, so that a lost or doubly freed element shows
// under the address sanitizer.
std::string Item(int i) { return "element number " + std::to_string(i) + " of the vector"; }

TEST(CompactVector, GrowsKeepingElementsAndAliasedArguments) {
  CompactVector<std::string> v;
  std::vector<std::string> want;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), 0u);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // True at sizes 1, 4, 8, 16, 32 and 64. Size 2 is passed within one round, where emplace_back
    // does the growing. An empty vector also has size equal to capacity, but no front() to push.
    if (v.size() == v.capacity() && !v.empty()) {
      // The argument lives in the block that growing replaces.
      v.push_back(v.front());
      want.push_back(want.front());
    }
    EXPECT_EQ(v.emplace_back(Item(i)), Item(i));
    want.push_back(Item(i));
    ASSERT_THAT(v, ElementsAreArray(want));
  }
  v.pop_back();
  want.pop_back();
  EXPECT_EQ(v.back(), want.back());
  EXPECT_EQ(std::vector<std::string>(v.rbegin(), v.rend()),
            std::vector<std::string>(want.rbegin(), want.rend()));
}

TEST(CompactVector, EraseAndClearKeepTheRestInOrder) {
  CompactVector<std::string> v{Item(0), Item(1), Item(2), Item(3), Item(4)};
  // The result points at the first element after the gap, which has moved down to index 1.
  EXPECT_EQ(v.erase(v.begin() + 1, v.begin() + 3), v.begin() + 1);
  EXPECT_THAT(v, ElementsAre(Item(0), Item(3), Item(4)));
  v.erase(v.begin() + 2);
  EXPECT_THAT(v, ElementsAre(Item(0), Item(3)));
  v.erase(v.begin(), v.begin());
  EXPECT_THAT(v, ElementsAre(Item(0), Item(3)));
  // clear() destroys the elements but keeps the block, so the capacity must not change.
  const std::size_t capacity = v.capacity();
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), capacity);
  v.push_back(Item(5));
  EXPECT_THAT(v, ElementsAre(Item(5)));
}

TEST(CompactVector, CopiesAreIndependentAndMovesTakeTheBlock) {
  static_assert(sizeof(CompactVector<std::string>) == sizeof(void*));
  CompactVector<std::string> a{Item(0), Item(1)};
  CompactVector<std::string> copy = a;
  copy.push_back(Item(2));
  EXPECT_THAT(a, ElementsAre(Item(0), Item(1)));
  // `a` is a proper prefix of `copy`, which orders it first.
  EXPECT_LT(a, copy);
  EXPECT_NE(a, copy);
  copy = a;
  EXPECT_EQ(copy, a);
  // Assigning through a reference makes this a self-assignment, which must leave the elements
  // alone.
  CompactVector<std::string>& alias = copy;
  copy = alias;
  EXPECT_EQ(copy, a);

  CompactVector<std::string> moved = std::move(a);
  EXPECT_THAT(moved, ElementsAre(Item(0), Item(1)));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from vector is empty
  moved = std::move(copy);
  EXPECT_THAT(moved, ElementsAre(Item(0), Item(1)));
  const CompactVector<std::string> sized(3);
  EXPECT_THAT(sized, ElementsAre("", "", ""));
}

}  // namespace
}  // namespace vorn::json
