#include "platform/base/no_destructor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Counts how often it was built and destroyed.
struct Counted {
  static inline int built = 0;
  static inline int destroyed = 0;
  Counted(int a, std::string b) : first(a), second(std::move(b)) { ++built; }
  ~Counted() { ++destroyed; }
  int first;
  std::string second;
};

TEST(NoDestructor, BuildsOnceFromArgumentsAndNeverDestroys) {
  const int destroyed_before = Counted::destroyed;
  {
    // Short enough for the small-string buffer: nothing on the heap is left behind.
    NoDestructor<Counted> value(3, "abc");
    EXPECT_EQ(value->first, 3);
    EXPECT_EQ((*value).second, "abc");
    value->first = 4;
    EXPECT_EQ(value.get()->first, 4);
  }
  EXPECT_EQ(Counted::destroyed, destroyed_before);
  EXPECT_EQ(Counted::built, 1);
}

const std::vector<std::string>& Names() {
  static const NoDestructor<std::vector<std::string>> names({"alpha", "beta", "gamma"});
  return *names;
}

TEST(NoDestructor, FunctionLocalStaticFromABracedList) {
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(Names()[1], "beta");
  EXPECT_EQ(&Names(), &Names());  // one object, built once
  static const NoDestructor<std::string> copied(std::string(40, 'x'));
  EXPECT_EQ(*copied, std::string(40, 'x'));
}

}  // namespace
}  // namespace vorn
