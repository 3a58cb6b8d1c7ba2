// The only four functions of libm that the program calls, defined in the executable itself:
// without them the dynamic loader would map libm.so at every start for nothing else, which
// costs about a tenth of the whole start of a short command. libstdc++'s floating-point
// from_chars and to_chars save and restore the rounding mode (fegetround, fesetround); ceil and
// trunc come from our own code. Linked into the executable as an object of its own, so these
// definitions are chosen before any library is searched.

#include <cfenv>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)

namespace {

// Every double of at least this magnitude is an integer already.
constexpr double kIntegral = 4503599627370496.0;  // 2^52

// x rounded toward zero when |x| < 2^52 (the conversion to int64_t truncates exactly), with the
// sign of x kept for results of zero.
double TruncSmall(double x) { return std::copysign(static_cast<double>(static_cast<int64_t>(x)), x); }

}  // namespace

extern "C" {

double trunc(double x) noexcept {
  if (!(std::fabs(x) < kIntegral)) return x;  // large, infinite or NaN
  return TruncSmall(x);
}

double ceil(double x) noexcept {
  if (!(std::fabs(x) < kIntegral)) return x;
  const double truncated = TruncSmall(x);
  // Above zero truncation went down; below zero it went up, as ceil does (-0.5 gives -0).
  return truncated < x ? truncated + 1.0 : truncated;
}

// The rounding mode lives in the x87 control word (bits 10 and 11) and, for SSE arithmetic, in
// MXCSR (bits 13 and 14); FE_* values are the x87 bits. Both units are kept in step.
int fegetround() noexcept {
  uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  return control & (FE_DOWNWARD | FE_UPWARD | FE_TOWARDZERO);
}

int fesetround(int mode) noexcept {
  constexpr int kModes = FE_DOWNWARD | FE_UPWARD | FE_TOWARDZERO;
  if ((mode & ~kModes) != 0) return 1;
  uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = static_cast<uint16_t>((control & ~kModes) | mode);
  __asm__ volatile("fldcw %0" : : "m"(control));
  uint32_t mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = (mxcsr & ~(static_cast<uint32_t>(kModes) << 3)) | (static_cast<uint32_t>(mode) << 3);
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  return 0;
}

}  // extern "C"

#endif  // __x86_64__
