#include "platform/gosem/strconv.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/base/ascii.h"
#include "platform/gosem/utf8.h"

namespace vorn::gosem {
namespace {

constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kDigits36 = "0123456789abcdefghijklmnopqrstuvwxyz";

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  const char l = AsciiToLower(c);
  return IsDecimalDigit(c) || (l >= 'a' && l <= 'f');
}

// ---- errors -----------------------------------------------------------------------------

// The text of Go's *strconv.NumError: the function, the quoted input and the reason.
Error NumError(std::string_view fn, std::string_view input, std::string_view reason,
               ErrorCode code) {
  std::string message = "strconv.";
  message += fn;
  message += ": parsing ";
  message += Quote(input);
  message += ": ";
  message += reason;
  return Error(std::move(message), code);
}

std::unexpected<Error> SyntaxError(std::string_view fn, std::string_view input) {
  return Fail(NumError(fn, input, "invalid syntax", ErrorCode::kInvalidArgument));
}

std::unexpected<Error> RangeError(std::string_view fn, std::string_view input) {
  return Fail(NumError(fn, input, "value out of range", ErrorCode::kOutOfRange));
}

// ---- quoting ----------------------------------------------------------------------------

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kLowerHex[b >> 4]);
  out.push_back(kLowerHex[b & 0xF]);
}

void AppendHexDigits(std::string& out, char32_t r, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(r >> shift) & 0xF]);
  }
}

// `r` inside a literal delimited by `quote` (a double or a single quote); with `ascii_only`
// every rune past ASCII is escaped too.
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<unsigned char>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only ? r < 0x80 && IsPrint(r) : IsPrint(r)) {
    EncodeRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    AppendHexDigits(out, r, 4);
  } else {
    out += "\\U";
    AppendHexDigits(out, r, 8);
  }
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {  // the common case, as it is
      out.push_back(static_cast<char>(b));
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = b < 0x80 ? DecodedRune{b, 1} : DecodeRune(s);
    if (d.size == 1 && d.rune == kRuneError) {
      AppendHexByte(out, b);
    } else {
      AppendEscapedRune(out, d.rune, '"', ascii_only);
    }
    s.remove_prefix(static_cast<std::size_t>(d.size));
  }
  out.push_back('"');
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only) {
  out.push_back('\'');
  AppendEscapedRune(out, ValidRune(r) ? r : kRuneError, '\'', ascii_only);
  out.push_back('\'');
}

// ---- unquoting --------------------------------------------------------------------------

std::unexpected<Error> ErrSyntax() { return FailInvalid("invalid syntax"); }

int HexValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  const char l = AsciiToLower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// ---- integers ---------------------------------------------------------------------------

void AppendBits(std::string& out, uint64_t magnitude, bool negative, int base) {
  if (base < 2 || base > 36) throw Panic("strconv: illegal AppendInt/FormatInt base");
  char buf[65];
  char* const end = buf + sizeof buf;
  char* p = end;
  const auto b = static_cast<uint64_t>(base);
  do {
    *--p = kDigits36[magnitude % b];
    magnitude /= b;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  out.append(p, end);
}

// The magnitude in unsigned arithmetic is exact for the minimum value too.
uint64_t Magnitude(int64_t v) {
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Go's placement rule for "_" in numbers written with base 0: only between two digits, or
// between a base prefix and a digit.
bool UnderscoreOk(std::string_view s) {
  enum class Saw { kStart, kDigit, kUnderscore, kOther };
  Saw saw = Saw::kStart;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  std::size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiToLower(s[1]) == 'b' || AsciiToLower(s[1]) == 'o' || AsciiToLower(s[1]) == 'x')) {
    i = 2;
    saw = Saw::kDigit;  // a base prefix counts as a digit here
    hex = AsciiToLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDecimalDigit(c) || (hex && IsHexDigit(c))) {
      saw = Saw::kDigit;
      continue;
    }
    if (c == '_') {
      if (saw != Saw::kDigit) return false;
      saw = Saw::kUnderscore;
      continue;
    }
    if (saw == Saw::kUnderscore) return false;
    saw = Saw::kOther;
  }
  return saw != Saw::kUnderscore;
}

// ParseUint with the function name and input text that errors report: ParseInt reports its
// own name and the text including the sign.
Expected<uint64_t> ParseUnsigned(std::string_view s, int base, int bits, std::string_view fn,
                                 std::string_view input) {
  if (s.empty()) return SyntaxError(fn, input);
  const bool base0 = base == 0;
  std::string_view digits = s;
  if (base0) {
    base = 10;
    if (digits[0] == '0') {
      if (digits.size() >= 3 && AsciiToLower(digits[1]) == 'b') {
        base = 2;
        digits.remove_prefix(2);
      } else if (digits.size() >= 3 && AsciiToLower(digits[1]) == 'o') {
        base = 8;
        digits.remove_prefix(2);
      } else if (digits.size() >= 3 && AsciiToLower(digits[1]) == 'x') {
        base = 16;
        digits.remove_prefix(2);
      } else {
        base = 8;
        digits.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return Fail(NumError(fn, input, "invalid base " + FormatInt(base),
                         ErrorCode::kInvalidArgument));
  }
  if (bits == 0) {
    bits = 64;
  } else if (bits < 0 || bits > 64) {
    return Fail(NumError(fn, input, "invalid bit size " + FormatInt(bits),
                         ErrorCode::kInvalidArgument));
  }
  const uint64_t max_value =
      bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;

  bool underscores = false;
  uint64_t n = 0;
  for (const char c : digits) {
    unsigned d = 0;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (IsDecimalDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (AsciiToLower(c) >= 'a' && AsciiToLower(c) <= 'z') {
      d = static_cast<unsigned>(AsciiToLower(c) - 'a' + 10);
    } else {
      return SyntaxError(fn, input);
    }
    if (d >= static_cast<unsigned>(base)) return SyntaxError(fn, input);
    // An overflow is reported at the digit that causes it, before any later bad character.
    const unsigned __int128 next = static_cast<unsigned __int128>(n) * static_cast<unsigned>(base) + d;
    if (next > max_value) return RangeError(fn, input);
    n = static_cast<uint64_t>(next);
  }
  if (underscores && !UnderscoreOk(s)) return SyntaxError(fn, input);
  return n;
}

// ---- floats: parsing ----------------------------------------------------------------------

// Length of the common prefix of `s` and the lower-case word `word`, ignoring case in `s`.
std::size_t CommonPrefixIgnoreCase(std::string_view s, std::string_view word) {
  std::size_t n = 0;
  while (n < s.size() && n < word.size() && AsciiToLower(s[n]) == word[n]) ++n;
  return n;
}

// Infinity and NaN words. Returns the value and how many bytes of `s` it used, or nothing.
struct SpecialFloat {
  double value;
  std::size_t used;
};
std::optional<SpecialFloat> ParseSpecial(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double sign = 1;
  std::size_t sign_len = 0;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    sign_len = 1;
    s.remove_prefix(1);
  }
  if (!s.empty() && AsciiToLower(s[0]) == 'i') {
    std::size_t n = CommonPrefixIgnoreCase(s, "infinity");
    if (n > 3 && n < 8) n = 3;  // "inf" followed by part of "inity" uses only "inf"
    if (n == 3 || n == 8) {
      return SpecialFloat{sign * std::numeric_limits<double>::infinity(), sign_len + n};
    }
  } else if (sign_len == 0 && !s.empty() && AsciiToLower(s[0]) == 'n' &&
             CommonPrefixIgnoreCase(s, "nan") == 3) {
    // The bit pattern of Go's math.NaN(), so that results are identical to the bit.
    return SpecialFloat{std::bit_cast<double>(uint64_t{0x7FF8000000000001}), 3};
  }
  return std::nullopt;
}

// The pieces of a syntactically valid number, with underscores and the base prefix removed:
// `text` is what std::from_chars reads (mantissa and exponent, no sign).
struct FloatText {
  bool negative = false;
  bool hex = false;
  std::string text;
  // The power of the base (10, or 2 for hex) of the first non-zero mantissa digit, for telling
  // an overflow from an underflow; meaningless when the mantissa is zero.
  long magnitude = 0;
  bool zero_mantissa = true;
};

std::optional<FloatText> ScanFloat(std::string_view s) {
  FloatText out;
  std::size_t i = 0;
  bool underscores = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.negative = s[i] == '-';
    ++i;
  }
  if (i + 2 < s.size() && s[i] == '0' && AsciiToLower(s[i + 1]) == 'x') {
    out.hex = true;
    i += 2;
  }
  bool saw_dot = false;
  bool saw_digits = false;
  long int_digits = 0;       // digits before the point
  long first_nonzero = -1;   // index of the first non-zero digit among all mantissa digits
  long digit_count = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      out.text.push_back('.');
      continue;
    }
    if (IsDecimalDigit(c) || (out.hex && IsHexDigit(c))) {
      saw_digits = true;
      if (c != '0' && first_nonzero < 0) first_nonzero = digit_count;
      ++digit_count;
      if (!saw_dot) ++int_digits;
      out.text.push_back(c);
      continue;
    }
    break;
  }
  if (!saw_digits) return std::nullopt;

  long exponent = 0;
  const char exp_char = out.hex ? 'p' : 'e';
  if (i < s.size() && AsciiToLower(s[i]) == exp_char) {
    ++i;
    if (i >= s.size()) return std::nullopt;
    long exp_sign = 1;
    if (s[i] == '+' || s[i] == '-') {
      exp_sign = s[i] == '-' ? -1 : 1;
      ++i;
    }
    if (i >= s.size() || !IsDecimalDigit(s[i])) return std::nullopt;
    for (; i < s.size() && (IsDecimalDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      // Past this the result is zero or infinite whatever the digits: stop growing.
      if (exponent < 10000) exponent = exponent * 10 + (s[i] - '0');
    }
    exponent *= exp_sign;
  } else if (out.hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its p exponent
  }
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoreOk(s)) return std::nullopt;

  out.text.push_back(exp_char);
  out.text += FormatInt(exponent);
  if (first_nonzero >= 0) {
    out.zero_mantissa = false;
    const long digit_power = int_digits - first_nonzero;
    out.magnitude = out.hex ? digit_power * 4 + exponent : digit_power + exponent;
  }
  return out;
}

template <class T>
Expected<double> ConvertFloat(std::string_view input, const FloatText& parsed) {
  T value{};
  const char* first = parsed.text.data();
  const char* last = first + parsed.text.size();
  const auto format = parsed.hex ? std::chars_format::hex : std::chars_format::general;
  const std::from_chars_result r = std::from_chars(first, last, value, format);
  if (r.ec == std::errc::result_out_of_range && !parsed.zero_mantissa) {
    // from_chars reports both overflow and underflow; Go treats only overflow as an error and
    // lets a tiny value round to zero.
    if (parsed.magnitude > 0) return RangeError("ParseFloat", input);
    value = 0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return SyntaxError("ParseFloat", input);
  }
  const double result = static_cast<double>(value);
  return parsed.negative ? -result : result;
}

// ---- floats: formatting -----------------------------------------------------------------

// A decimal digit string d1 d2 ... dn meaning 0.d1d2...dn × 10^point, without trailing
// zeros; zero has no digits and point 0.
struct Decimal {
  std::string digits;
  int point = 0;
};

// Reads the output of std::to_chars in scientific form ("-1.2345e+06") into a Decimal.
Decimal DecimalFromScientific(std::string_view sci) {
  Decimal d;
  std::size_t i = 0;
  if (i < sci.size() && sci[i] == '-') ++i;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') d.digits.push_back(sci[i]);
  }
  int exponent = 0;
  if (i < sci.size()) {
    ++i;
    const bool negative = i < sci.size() && sci[i] == '-';
    if (i < sci.size() && (sci[i] == '-' || sci[i] == '+')) ++i;
    for (; i < sci.size(); ++i) exponent = exponent * 10 + (sci[i] - '0');
    if (negative) exponent = -exponent;
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  d.point = d.digits.empty() ? 0 : exponent + 1;
  return d;
}

// The shortest digits that read back as the same double (bits 64) or float (bits 32).
Decimal ShortestDecimal(double v, int bits) {
  char buf[64];
  std::to_chars_result r{};
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  return DecimalFromScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// The value correctly rounded to `significant` digits (at least 1).
Decimal RoundedDecimal(double v, int significant) {
  std::string buf(static_cast<std::size_t>(significant) + 16, '\0');
  const std::to_chars_result r = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                               std::chars_format::scientific, significant - 1);
  return DecimalFromScientific(
      std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
}

char DigitAt(const Decimal& d, int i) {
  return (i >= 0 && i < static_cast<int>(d.digits.size())) ? d.digits[static_cast<std::size_t>(i)]
                                                           : '0';
}

// d.ddd…e±dd with `prec` digits after the point.
void AppendExponentForm(std::string& out, const Decimal& d, int prec, char exp_char) {
  out.push_back(d.digits.empty() ? '0' : d.digits[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) out.push_back(DigitAt(d, i));
  }
  int exponent = d.digits.empty() ? 0 : d.point - 1;
  out.push_back(exp_char);
  out.push_back(exponent < 0 ? '-' : '+');
  if (exponent < 0) exponent = -exponent;
  if (exponent < 10) out.push_back('0');
  out += FormatInt(exponent);
}

// ddd.ddd with `prec` digits after the point.
void AppendFixedForm(std::string& out, const Decimal& d, int prec) {
  if (d.point > 0) {
    for (int i = 0; i < d.point; ++i) out.push_back(DigitAt(d, i));
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) out.push_back(DigitAt(d, d.point + i - 1));
  }
}

// Go's %g choice between the two forms. `prec` is the requested significant digits, or -1
// for shortest.
void AppendGeneralForm(std::string& out, const Decimal& d, int prec, char exp_char) {
  const int nd = static_cast<int>(d.digits.size());
  const bool shortest = prec < 0;
  if (shortest) prec = nd;
  int eprec = prec;
  if (eprec > nd && nd >= d.point) eprec = nd;
  // The shortest form switches to exponents as a six-digit %g would.
  if (shortest) eprec = 6;
  const int exponent = d.point - 1;
  if (exponent < -4 || exponent >= eprec) {
    if (prec > nd) prec = nd;
    AppendExponentForm(out, d, prec - 1, exp_char);
    return;
  }
  if (prec > d.point) prec = nd;
  AppendFixedForm(out, d, std::max(prec - d.point, 0));
}

// e/f with an explicit precision come straight from std::to_chars, whose layout and
// correctly rounded digits are the ones Go prints.
template <class T>
void AppendWithPrecision(std::string& out, T v, std::chars_format format, int prec, bool upper) {
  const std::size_t start = out.size();
  // Room for the digits after the point, the sign, the point, the exponent and the at most
  // 309 digits before the point of the 'f' form.
  out.resize(start + static_cast<std::size_t>(prec) + 400);
  const std::to_chars_result r =
      std::to_chars(out.data() + start, out.data() + out.size(), v, format, prec);
  out.resize(static_cast<std::size_t>(r.ptr - out.data()));
  if (upper) {
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] == 'e') out[i] = 'E';
    }
  }
}

// Sign, mantissa and binary exponent of `v` as the 'b' and 'x' formats see them:
// value = mant × 2^(exp - mant_bits), with the implicit leading bit set for normal numbers.
struct BinaryParts {
  bool negative = false;
  uint64_t mant = 0;
  int exp = 0;
  int mant_bits = 0;
};

BinaryParts Decompose(double v, int bits) {
  BinaryParts p;
  int biased = 0;
  if (bits == 32) {
    const auto raw = std::bit_cast<uint32_t>(static_cast<float>(v));
    p.negative = (raw >> 31) != 0;
    p.mant_bits = 23;
    biased = static_cast<int>((raw >> 23) & 0xFF);
    p.mant = raw & ((uint32_t{1} << 23) - 1);
    p.exp = -127;
  } else {
    const auto raw = std::bit_cast<uint64_t>(v);
    p.negative = (raw >> 63) != 0;
    p.mant_bits = 52;
    biased = static_cast<int>((raw >> 52) & 0x7FF);
    p.mant = raw & ((uint64_t{1} << 52) - 1);
    p.exp = -1023;
  }
  if (biased == 0) {
    ++biased;  // subnormal: no implicit bit, the smallest exponent
  } else {
    p.mant |= uint64_t{1} << p.mant_bits;
  }
  p.exp += biased;
  return p;
}

// Decimal mantissa, 'p', decimal power of two: "4503599627370496p-52".
void AppendBinaryForm(std::string& out, const BinaryParts& p) {
  if (p.negative) out.push_back('-');
  AppendBits(out, p.mant, false, 10);
  out.push_back('p');
  const int exp = p.exp - p.mant_bits;
  if (exp >= 0) out.push_back('+');
  AppendBits(out, static_cast<uint64_t>(exp < 0 ? -exp : exp), exp < 0, 10);
}

// Hexadecimal mantissa and binary exponent: "0x1.8p+01". The mantissa is normalised so that
// its leading 1 sits at bit 60, leaving 15 hex digits of fraction below it; a precision below
// 15 rounds it (ties to even).
void AppendHexForm(std::string& out, const BinaryParts& p, int prec, char fmt) {
  constexpr uint64_t kLead = uint64_t{1} << 60;
  uint64_t mant = p.mant;
  int exp = mant == 0 ? 0 : p.exp;
  mant <<= (60 - p.mant_bits);
  while (mant != 0 && (mant & kLead) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const int drop = 60 - prec * 4;  // fraction bits that do not survive
    const uint64_t rest = mant & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    mant >>= drop;
    if (rest > half || (rest == half && (mant & 1) != 0)) ++mant;
    mant <<= drop;
    if ((mant & (kLead << 1)) != 0) {  // rounding carried into a new leading digit
      mant >>= 1;
      ++exp;
    }
  }
  const std::string_view digits = fmt == 'X' ? "0123456789ABCDEF" : kLowerHex;
  if (p.negative) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(digits[(mant >> 60) & 0xF]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(digits[(mant >> 60) & 0xF]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  AppendBits(out, static_cast<uint64_t>(exp), false, 10);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s, false);
  return out;
}

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  AppendQuoted(out, s, true);
  return out;
}

void AppendQuote(std::string& out, std::string_view s) { AppendQuoted(out, s, false); }

void AppendQuoteToASCII(std::string& out, std::string_view s) { AppendQuoted(out, s, true); }

std::string QuoteRune(char32_t r) {
  std::string out;
  AppendQuotedRune(out, r, false);
  return out;
}

std::string QuoteRuneToASCII(char32_t r) {
  std::string out;
  AppendQuotedRune(out, r, true);
  return out;
}

void AppendQuoteRune(std::string& out, char32_t r) { AppendQuotedRune(out, r, false); }

void AppendQuoteRuneToASCII(std::string& out, char32_t r) { AppendQuotedRune(out, r, true); }

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    s.remove_prefix(static_cast<std::size_t>(d.size));
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;  // an invisible byte order mark is not written raw
      continue;
    }
    if (d.rune == kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

Expected<UnquotedChar> UnquoteChar(std::string_view s, char quote) {
  if (s.empty()) return ErrSyntax();
  const char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return ErrSyntax();
  if (static_cast<unsigned char>(c) >= 0x80) {
    const DecodedRune d = DecodeRune(s);
    return UnquotedChar{d.rune, true, s.substr(static_cast<std::size_t>(d.size))};
  }
  if (c != '\\') return UnquotedChar{static_cast<unsigned char>(c), false, s.substr(1)};
  if (s.size() <= 1) return ErrSyntax();
  const char e = s[1];
  s.remove_prefix(2);
  UnquotedChar out;
  switch (e) {
    case 'a': out.value = '\a'; break;
    case 'b': out.value = '\b'; break;
    case 'f': out.value = '\f'; break;
    case 'n': out.value = '\n'; break;
    case 'r': out.value = '\r'; break;
    case 't': out.value = '\t'; break;
    case 'v': out.value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return ErrSyntax();
      for (std::size_t j = 0; j < n; ++j) {
        const int x = HexValue(s[j]);
        if (x < 0) return ErrSyntax();
        out.value = (out.value << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (e != 'x') {  // \x is a single byte, possibly not UTF-8; \u and \U are runes
        if (!ValidRune(out.value)) return ErrSyntax();
        out.multibyte = true;
      }
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      out.value = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return ErrSyntax();
      for (std::size_t j = 0; j < 2; ++j) {
        const int x = s[j] - '0';
        if (x < 0 || x > 7) return ErrSyntax();
        out.value = (out.value << 3) | static_cast<char32_t>(x);
      }
      s.remove_prefix(2);
      if (out.value > 255) return ErrSyntax();
      break;
    }
    case '\\': out.value = '\\'; break;
    case '\'':
    case '"':
      if (e != quote) return ErrSyntax();
      out.value = static_cast<unsigned char>(e);
      break;
    default:
      return ErrSyntax();
  }
  out.tail = s;
  return out;
}

Expected<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return ErrSyntax();
  const char quote = in[0];
  if (quote == '`') {
    const std::string_view body = in.substr(1, in.size() - 2);
    if (in.back() != '`' || body.find('`') != std::string_view::npos) return ErrSyntax();
    std::string out;
    out.reserve(body.size());
    for (const char c : body) {
      if (c != '\r') out.push_back(c);  // carriage returns are dropped from raw strings
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return ErrSyntax();
  if (quote == '"') {
    // Without escapes, a string's value is its body.
    const std::string_view body = in.substr(1, in.size() - 2);
    if (in.back() == '"' && body.find_first_of("\"\\\n") == std::string_view::npos &&
        ValidString(body)) {
      return std::string(body);
    }
  }
  std::string out;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    if (rest[0] == '\n') return ErrSyntax();
    const Expected<UnquotedChar> c = UnquoteChar(rest, quote);
    if (!c) return ErrSyntax();
    rest = c->tail;
    if (c->value < 0x80 || !c->multibyte) {
      out.push_back(static_cast<char>(c->value));
    } else {
      EncodeRune(out, c->value);
    }
    if (quote == '\'') break;  // a rune literal holds one character
  }
  if (rest.size() != 1 || rest[0] != quote) return ErrSyntax();
  // Go 1.19 answers "" for '', an empty rune literal; see Unquote in the header.
  if (quote == '\'' && out.empty()) return ErrSyntax();
  return out;
}

Expected<uint64_t> ParseUint(std::string_view s, int base, int bits) {
  return ParseUnsigned(s, base, bits, "ParseUint", s);
}

Expected<int64_t> ParseInt(std::string_view s, int base, int bits) {
  constexpr std::string_view kFn = "ParseInt";
  if (s.empty()) return SyntaxError(kFn, s);
  std::string_view digits = s;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Go 1.19 clamps an out-of-range magnitude and then checks it against the signed limits,
  // which lets "-2" with bits 1 through as -1; every out-of-range magnitude is an error here.
  const Expected<uint64_t> magnitude = ParseUnsigned(digits, base, bits, kFn, s);
  if (!magnitude) return std::unexpected(magnitude.error());
  if (bits == 0) bits = 64;
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!negative && *magnitude >= cutoff) return RangeError(kFn, s);
  if (negative && *magnitude > cutoff) return RangeError(kFn, s);
  // 0 - magnitude in unsigned arithmetic, then the modular conversion, gives the minimum
  // value too without signed overflow.
  return negative ? static_cast<int64_t>(uint64_t{0} - *magnitude)
                  : static_cast<int64_t>(*magnitude);
}

Expected<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return SyntaxError("ParseBool", s);
}

Expected<double> ParseFloat(std::string_view s, int bits) {
  if (const std::optional<SpecialFloat> special = ParseSpecial(s)) {
    if (special->used != s.size()) return SyntaxError("ParseFloat", s);
    // Through float for 32 bits, as Go converts its float32 result (NaN loses its payload).
    return bits == 32 ? static_cast<double>(static_cast<float>(special->value)) : special->value;
  }
  const std::optional<FloatText> parsed = ScanFloat(s);
  if (!parsed) return SyntaxError("ParseFloat", s);
  if (bits == 32) return ConvertFloat<float>(s, *parsed);
  return ConvertFloat<double>(s, *parsed);
}

std::string FormatBool(bool b) { return b ? "true" : "false"; }

void AppendUint(std::string& out, uint64_t v, int base) { AppendBits(out, v, false, base); }

void AppendInt(std::string& out, int64_t v, int base) {
  AppendBits(out, Magnitude(v), v < 0, base);
}

std::string FormatUint(uint64_t v, int base) {
  std::string out;
  AppendUint(out, v, base);
  return out;
}

std::string FormatInt(int64_t v, int base) {
  std::string out;
  AppendInt(out, v, base);
  return out;
}

void AppendFloat(std::string& out, double v, char fmt, int prec, int bits) {
  if (bits == 32) v = static_cast<float>(v);
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  switch (fmt) {
    case 'b':
      AppendBinaryForm(out, Decompose(v, bits));
      return;
    case 'x':
    case 'X':
      AppendHexForm(out, Decompose(v, bits), prec, fmt);
      return;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      break;
    default:
      out.push_back('%');
      out.push_back(fmt);
      return;
  }

  const bool upper = fmt == 'E' || fmt == 'G';
  const char exp_char = upper ? 'E' : 'e';
  if (prec >= 0 && fmt != 'g' && fmt != 'G') {
    const auto format = fmt == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
    if (bits == 32) {
      AppendWithPrecision(out, static_cast<float>(v), format, prec, upper);
    } else {
      AppendWithPrecision(out, v, format, prec, upper);
    }
    return;
  }

  Decimal d;
  if (prec < 0) {
    d = ShortestDecimal(v, bits);
  } else {
    if (prec == 0) prec = 1;
    d = RoundedDecimal(v, prec);
  }
  if (std::signbit(v)) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  switch (fmt) {
    case 'e':
    case 'E':
      AppendExponentForm(out, d, std::max(nd - 1, 0), exp_char);
      break;
    case 'f':
      AppendFixedForm(out, d, std::max(nd - d.point, 0));
      break;
    default:
      AppendGeneralForm(out, d, prec, exp_char);
      break;
  }
}

std::string FormatFloat(double v, char fmt, int prec, int bits) {
  std::string out;
  AppendFloat(out, v, fmt, prec, bits);
  return out;
}

std::string ShellQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (const char c : s) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace vorn::gosem
