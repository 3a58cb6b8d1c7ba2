#include "platform/gosem/duration.h"

#include <cstdint>
#include <optional>

#include "platform/gosem/utf8.h"

namespace vorn::gosem {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |min int64|

// The time package quotes inputs more simply than strconv.Quote: every byte of a non-ASCII or
// control character becomes \xNN, and only '"' and '\' are backslashed.
std::string QuoteForTime(std::string_view s) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    const auto size = static_cast<std::size_t>(d.size);
    if (d.rune >= 0x80 || d.rune < ' ') {
      for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
    } else {
      if (d.rune == '"' || d.rune == '\\') out.push_back('\\');
      out.push_back(s[0]);
    }
    s.remove_prefix(size);
  }
  out.push_back('"');
  return out;
}

std::unexpected<Error> InvalidDuration(std::string_view text) {
  return FailInvalid("time: invalid duration " + QuoteForTime(text));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of `s` as an integer; nullopt once the value passes 2^63.
std::optional<uint64_t> TakeInteger(std::string_view& s) {
  uint64_t x = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (x > kMaxMagnitude / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Leading digits of a fraction: its value and 10^(digits kept). Digits that no longer fit are
// read and dropped, as they no longer change the result.
struct Fraction {
  uint64_t value = 0;
  double scale = 1;
};
Fraction TakeFraction(std::string_view& s) {
  Fraction f;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (f.value > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t next = f.value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    f.value = next;
    f.scale *= 10;
  }
  s.remove_prefix(i);
  return f;
}

std::optional<uint64_t> UnitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// Builds text from its end towards its start, as the digits of a number come out.
class ReverseWriter {
 public:
  void Put(char c) { buf_[--start_] = c; }
  void Put(std::string_view s) {
    for (std::size_t i = s.size(); i > 0; --i) Put(s[i - 1]);
  }
  // v in decimal.
  void PutUint(uint64_t v) {
    do {
      Put(static_cast<char>('0' + v % 10));
      v /= 10;
    } while (v != 0);
  }
  // The fraction v / 10^prec as ".ddd" without trailing zeros (nothing when it is zero);
  // returns the integer part.
  uint64_t PutFraction(uint64_t v, int prec) {
    bool significant = false;
    for (int i = 0; i < prec; ++i) {
      const auto digit = static_cast<char>('0' + v % 10);
      significant = significant || digit != '0';
      if (significant) Put(digit);
      v /= 10;
    }
    if (significant) Put('.');
    return v;
  }
  std::string Text() const { return std::string(buf_ + start_, sizeof buf_ - start_); }

 private:
  // The longest text is "-2562047h47m16.854775808s" (25 bytes).
  char buf_[32] = {};
  std::size_t start_ = sizeof buf_;
};

}  // namespace

Expected<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return InvalidDuration(text);

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(text);
    const std::size_t before_integer = s.size();
    const std::optional<uint64_t> integer = TakeInteger(s);
    if (!integer) return InvalidDuration(text);
    const bool has_integer = s.size() != before_integer;
    Fraction fraction;
    bool has_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t before_fraction = s.size();
      fraction = TakeFraction(s);
      has_fraction = s.size() != before_fraction;
    }
    if (!has_integer && !has_fraction) return InvalidDuration(text);  // "." alone

    std::size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    if (unit_len == 0) {
      return FailInvalid("time: missing unit in duration " + QuoteForTime(text));
    }
    const std::string_view unit_text = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const std::optional<uint64_t> unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return FailInvalid("time: unknown unit " + QuoteForTime(unit_text) + " in duration " +
                         QuoteForTime(text));
    }
    if (*integer > kMaxMagnitude / *unit) return InvalidDuration(text);
    uint64_t value = *integer * *unit;
    if (fraction.value > 0) {
      // Same double arithmetic as Go, so that results agree to the nanosecond.
      value += static_cast<uint64_t>(static_cast<double>(fraction.value) *
                                     (static_cast<double>(*unit) / fraction.scale));
      if (value > kMaxMagnitude) return InvalidDuration(text);
    }
    total += value;
    if (total > kMaxMagnitude) return InvalidDuration(text);
  }
  if (negative) {
    // Modular negation, then the two's-complement conversion: exact for 2^63 as well.
    return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t{0} - total));
  }
  if (total > kMaxMagnitude - 1) return InvalidDuration(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);

  ReverseWriter out;
  if (u < 1'000'000'000) {
    // Below one second: one unit, the largest that keeps the integer part non-zero.
    out.Put('s');
    int prec = 0;
    if (u < 1'000) {
      out.Put('n');
    } else if (u < 1'000'000) {
      prec = 3;
      out.Put("\u00b5");
    } else {
      prec = 6;
      out.Put('m');
    }
    out.PutUint(out.PutFraction(u, prec));
  } else {
    out.Put('s');
    u = out.PutFraction(u, 9);  // u is now whole seconds
    out.PutUint(u % 60);
    u /= 60;  // minutes
    if (u > 0) {
      out.Put('m');
      out.PutUint(u % 60);
      u /= 60;  // hours; days are not used, their length varies
      if (u > 0) {
        out.Put('h');
        out.PutUint(u);
      }
    }
  }
  if (negative) out.Put('-');
  return out.Text();
}

}  // namespace vorn::gosem
