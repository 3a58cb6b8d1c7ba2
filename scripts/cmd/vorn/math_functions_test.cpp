// The libm functions the executable defines for itself (math_functions.cpp), called through
// their symbols as the libraries call them.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

namespace {

#if defined(__x86_64__)

using Unary = double (*)(double);
// Volatile, so the compiler calls the symbols rather than folding the results.
Unary volatile ceil_fn = &::ceil;
Unary volatile trunc_fn = &::trunc;

TEST(MathFunctions, CeilAndTruncRoundLikeLibm) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, ceil, trunc;
  } cases[] = {
      {0.5, 1.0, 0.0},
      {-0.5, -0.0, -0.0},
      {2.0, 2.0, 2.0},
      {-2.5, -2.0, -2.0},
      {2.25, 3.0, 2.0},
      {-0.0, -0.0, -0.0},
      {4503599627370495.5, 4503599627370496.0, 4503599627370495.0},
      {-4503599627370495.5, -4503599627370495.0, -4503599627370495.0},
      {1e300, 1e300, 1e300},
      {-inf, -inf, -inf},
      {inf, inf, inf},
      {5e-324, 1.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(ceil_fn(c.x), c.ceil);
    EXPECT_EQ(std::signbit(ceil_fn(c.x)), std::signbit(c.ceil));
    EXPECT_EQ(trunc_fn(c.x), c.trunc);
    EXPECT_EQ(std::signbit(trunc_fn(c.x)), std::signbit(c.trunc));
  }
  EXPECT_TRUE(std::isnan(ceil_fn(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(trunc_fn(std::numeric_limits<double>::quiet_NaN())));
}

TEST(MathFunctions, RoundingModeIsSetForSseArithmetic) {
  volatile double one = 1.0;
  volatile double three = 3.0;
  ASSERT_EQ(fegetround(), FE_TONEAREST);
  EXPECT_EQ(fesetround(FE_UPWARD), 0);
  EXPECT_EQ(fegetround(), FE_UPWARD);
  const double up = one / three;
  EXPECT_EQ(fesetround(FE_DOWNWARD), 0);
  EXPECT_EQ(fegetround(), FE_DOWNWARD);
  const double down = one / three;
  EXPECT_LT(down, up);
  EXPECT_EQ(fesetround(FE_TOWARDZERO), 0);
  EXPECT_EQ(fegetround(), FE_TOWARDZERO);
  EXPECT_EQ(-one / three, -down);
  // An unknown mode is refused and changes nothing.
  EXPECT_NE(fesetround(0x123), 0);
  EXPECT_EQ(fegetround(), FE_TOWARDZERO);
  EXPECT_EQ(fesetround(FE_TONEAREST), 0);
  EXPECT_EQ(fegetround(), FE_TONEAREST);
}

#endif  // __x86_64__

}  // namespace
