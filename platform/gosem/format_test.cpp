/*
 * Checks the text FormatV gives for each kind of value, and with it that overload resolution picks
 * the intended function for literals, narrow integers and floats.
 */
#include "platform/gosem/format.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::gosem {
namespace {

TEST(FormatV, Scalars) {
  // Needs the const char* overload: without it the literal would convert to bool and print "true".
  EXPECT_EQ(FormatV("text"), "text");
  EXPECT_EQ(FormatV(std::string_view("view")), "view");
  EXPECT_EQ(FormatV(true), "true");
  EXPECT_EQ(FormatV(-42), "-42");
  EXPECT_EQ(FormatV(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  // Widened to uint64_t first, so it prints as a number and not as a character.
  EXPECT_EQ(FormatV(uint8_t{200}), "200");
}

TEST(FormatV, Floats) {
  struct Case {
    double in;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "0"},          {1.5, "1.5"},       {100000, "100000"},  {1e6, "1e+06"},
      {1e21, "1e+21"},   {0.0001, "0.0001"}, {0.00001, "1e-05"},  {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatV(c.in), c.want);
  }
  // Widened to double, this would show digits beyond 0.1.
  EXPECT_EQ(FormatV(0.1f), "0.1");
}

TEST(FormatV, ListsAndMaps) {
  EXPECT_EQ(FormatV(std::vector<std::string>{}), "[]");
  // Items are not quoted, and an empty last item still gets its separator.
  EXPECT_EQ(FormatV(std::vector<std::string>{"a", "b c", ""}), "[a b c ]");
  EXPECT_EQ(FormatV(std::map<std::string, std::string>{}), "map[]");
  // Byte order puts "B" (0x42) before "a" (0x61).
  EXPECT_EQ(FormatV(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}, {"B", "0"}}),
            "map[B:0 a:1 b:2]");
}

}  // namespace
}  // namespace vorn::gosem
