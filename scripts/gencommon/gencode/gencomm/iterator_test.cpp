/*
 * Runs MapIterator over ordered and hashed maps and checks the key order, the value read at each
 * call and the failure past the end. Walk drains an iterator into a vector so that a whole walk
 * can be compared at once; the tests that change the map or probe the end call Next by hand.
 */
#include "scripts/gencommon/gencode/gencomm/iterator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorn::gencomm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

template <class Map>
std::vector<std::pair<std::string, int>> Walk(const Map& m) {
  MapIterator<Map> it(m);
  std::vector<std::pair<std::string, int>> out;
  while (it.HasNext()) out.push_back(it.Next());
  return out;
}

TEST(MapIterator, EmptyMapHasNoNext) {
  const std::map<std::string, int> m;
  MapIterator it(m);
  EXPECT_FALSE(it.HasNext());
  EXPECT_THROW(it.Next(), Panic);
}

TEST(MapIterator, YieldsEveryKeyOnceInSortedOrder) {
  const std::map<std::string, int> ordered = {{"b", 2}, {"a", 1}, {"c", 3}};
  const std::unordered_map<std::string, int> hashed = {{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_THAT(Walk(ordered), ElementsAre(Pair("a", 1), Pair("b", 2), Pair("c", 3)));
  // A hash map promises no order, so this holds only because the constructor sorts the keys.
  EXPECT_THAT(Walk(hashed), ElementsAre(Pair("a", 1), Pair("b", 2), Pair("c", 3)));
}

TEST(MapIterator, ReadsTheValueAtTheMomentOfTheCall) {
  std::map<std::string, int> m = {{"a", 1}, {"b", 2}, {"c", 3}};
  MapIterator it(m);
  EXPECT_THAT(it.Next(), Pair("a", 1));
  m["b"] = 20;
  m.erase("c");
  m["d"] = 4;  // keys were taken when the iterator was made
  EXPECT_THAT(it.Next(), Pair("b", 20));
  // The key list still holds "c", but find misses it in the map, so the value is a fresh int, 0.
  EXPECT_THAT(it.Next(), Pair("c", 0));
  EXPECT_FALSE(it.HasNext());
}

TEST(MapIterator, WorksThroughTheInterface) {
  const std::map<std::string, int> m = {{"x", 7}};
  MapIterator concrete(m);
  Iterator<std::string, int>& it = concrete;
  ASSERT_TRUE(it.HasNext());
  EXPECT_THAT(it.Next(), Pair("x", 7));
  EXPECT_FALSE(it.HasNext());
  // The temporary map lives until the full expression ends, so the reference kept inside Walk
  // stays valid.
  EXPECT_THAT(Walk(std::map<std::string, int>{}), IsEmpty());
}

}  // namespace
}  // namespace vorn::gencomm
