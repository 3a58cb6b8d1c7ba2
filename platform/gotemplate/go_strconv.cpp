/*
 * Converts numbers, strings and characters to and from Go's literal and strconv text forms,
 * appending to a caller's string or returning an empty optional on bad input. Quoting decodes
 * UTF-8 rune by rune and escapes what is not printable; Unquote reverses it by peeling characters
 * off through UnquoteChar. Decimal float output runs in two stages: std::to_chars supplies digits,
 * which ReadScientific turns into a Decimal, and the exponent or fixed writer lays them out. The
 * 'b' and 'x' formats work on the raw IEEE bits from Decompose instead. Number parsing checks the
 * syntax first and validates underscores against the full text, prefix included.
 */
#include "platform/gotemplate/go_strconv.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/gotemplate/unicode.h"

namespace vorn::gotemplate {
namespace {

// Doubles as the digit table of AppendUint, which is why bases there cannot exceed 16.
constexpr char kLowerHex[] = "0123456789abcdef";

// The order of the tests matters: the active quote and the backslash are printable, so they must
// be escaped before the printable test lets them through. The other kind of quote passes
// unescaped, so ' stays as it is inside "...".
void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && IsPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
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
    out += "\\x";
    out.push_back(kLowerHex[(r >> 4) & 0xF]);
    out.push_back(kLowerHex[r & 0xF]);
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  const int digits = r < 0x10000 ? 4 : 8;
  out += digits == 4 ? "\\u" : "\\U";
  // Emits the highest nibble first: four digits start at shift 12 and eight at shift 28, so
  // U+1F600 gives \U0001f600.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
}

// Returns -1 for a character that is no hex digit. Callers working in a smaller base must also
// compare the result with that base.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Setting bit 0x20 folds ASCII letters but also alters other characters, so the result is fit for
// comparing with a lower-case letter, not for output.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits, or follow a base prefix (Go's number literal rule).
bool UnderscoresOk(std::string_view s) {
  // Tracks the class of the previous character. "1_000" and "0x_ff" pass; "_1", "1__0", "1_.5" and
  // "1_" fail, the last one at the final return.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what permits an underscore directly after it.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && HexValue(c) >= 0)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The decimal digits of a floating-point value: value = 0.d[0]d[1]... × 10^dp. Zero has no
// digits and dp 0.
struct Decimal {
  // Digits are stored as ASCII characters without a terminator; just the first nd of them are set.
  char d[800];
  int nd = 0;
  // Position of the decimal point relative to d[0]: 125 is "125" with dp 3, and 0.05 is "5" with
  // dp -1.
  int dp = 0;
};

// Reads the digits and exponent of to_chars' scientific form "d[.ddd]e±xx" into `dec`,
// dropping trailing zeros.
void ReadScientific(std::string_view s, Decimal& dec) {
  dec.nd = 0;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') continue;
    if (dec.nd < static_cast<int>(sizeof dec.d)) dec.d[dec.nd++] = s[i];
  }
  int exp = 0;
  // std::from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it to
  // read. The text must contain an 'e' followed by an exponent.
  std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (dec.nd > 0 && dec.d[dec.nd - 1] == '0') --dec.nd;
  // The scientific form has one digit before the point while Decimal has none, hence the +1:
  // "1.25e+02" gives digits 125 and dp 3, that is 0.125 × 10^3.
  dec.dp = dec.nd == 0 ? 0 : exp + 1;
}

// Picks the fewest digits that read back as the same value of the given width. The float overload
// matters: the float nearest 0.1 gives "1", whereas the same value taken as a double needs
// 0.10000000149011612.
void ShortestDecimal(double v, int bit_size, Decimal& dec) {
  char buf[64];
  std::to_chars_result r = bit_size == 32
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                               std::chars_format::scientific)
                               : std::to_chars(buf, buf + sizeof buf, v,
                                               std::chars_format::scientific);
  ReadScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), dec);
}

// `digits` significant digits, correctly rounded (ties to even on the exact binary value).
void FixedDecimal(double v, int digits, Decimal& dec) {
  char buf[900];
  // The cap keeps the text within buf and the digits within Decimal::d. The layout functions fill
  // positions past the stored digits with zeros.
  if (digits > 700) digits = 700;
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits - 1);
  ReadScientific(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), dec);
}

// Expects `dec` to be already rounded, since digits past prec + 1 are cut off, and pads missing
// ones with zeros. Digits 125 with dp 3 and prec 4 give "1.2500e+02".
void AppendExponentForm(std::string& out, bool neg, const Decimal& dec, int prec, char fmt) {
  if (neg) out.push_back('-');
  out.push_back(dec.nd == 0 ? '0' : dec.d[0]);
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    const int m = std::min(dec.nd, prec + 1);
    for (; i < m; ++i) out.push_back(dec.d[i]);
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  // Back from the 0.ddd scale to d.ddd, so one less than dp; zero has no digits and is written
  // with exponent 0.
  int exp = dec.nd == 0 ? 0 : dec.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  // The exponent has at least two digits, as in Go; three are enough for a double.
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + (exp / 10) % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

void AppendFixedForm(std::string& out, bool neg, const Decimal& dec, int prec) {
  if (neg) out.push_back('-');
  if (dec.dp > 0) {
    // When the point lies beyond the stored digits, the gap is filled with zeros: digits 12 with
    // dp 3 give "120".
    const int m = std::min(dec.nd, dec.dp);
    out.append(dec.d, static_cast<std::size_t>(m));
    for (int i = m; i < dec.dp; ++i) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // Index of the i-th decimal. It is negative for zeros between the point and the first digit:
      // for 0.05 (digit 5, dp -1), i = 1 gives j = -1 and a '0', and i = 2 gives j = 0 and the
      // '5'.
      const int j = dec.dp + i - 1;
      out.push_back(j >= 0 && j < dec.nd ? dec.d[j] : '0');
    }
  }
}

// Sign, biased-away mantissa and binary exponent of `v` as Go's 'b' and 'x' formats see them:
// value = mant × 2^(exp - mant_bits).
struct BinaryParts {
  bool neg;
  std::uint64_t mant;
  // Exponent with the bias removed, before the mantissa width is taken off. As a float, 1.5 has
  // mant 12582912, exp 0 and mant_bits 23.
  int exp;
  int mant_bits;
};

// `bit_size` selects the IEEE layout, with 32 meaning float and anything else double. It must
// match the width the value is printed for, since the mantissa is shown as it is stored.
BinaryParts Decompose(double v, int bit_size) {
  BinaryParts p{};
  if (bit_size == 32) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    p.neg = (bits >> 31) != 0;
    p.mant_bits = 23;
    int exp = static_cast<int>((bits >> 23) & 0xFF);
    p.mant = bits & ((1u << 23) - 1);
    if (exp == 0) {
      // A stored exponent of 0 marks zero and subnormals. They have no implicit leading 1 and
      // share the scale of stored exponent 1, so the exponent is bumped and the extra bit left
      // out.
      ++exp;
    } else {
      p.mant |= std::uint64_t{1} << 23;
    }
    p.exp = exp - 127;
  } else {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    p.neg = (bits >> 63) != 0;
    p.mant_bits = 52;
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    p.mant = bits & ((std::uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;
    } else {
      p.mant |= std::uint64_t{1} << 52;
    }
    p.exp = exp - 1023;
  }
  return p;
}

void AppendBinaryForm(std::string& out, const BinaryParts& p) {
  if (p.neg) out.push_back('-');
  AppendUint(out, p.mant);
  out.push_back('p');
  // Makes the mantissa a whole number: the double 1.0 has mantissa 2^52 and exponent -52.
  // AppendInt writes the minus sign itself, so just '+' is added here.
  const int exp = p.exp - p.mant_bits;
  if (exp >= 0) out.push_back('+');
  AppendInt(out, exp);
}

// Hexadecimal mantissa and binary exponent: "0x1.8p+01". The mantissa is normalised so that
// its leading 1 sits at bit 60, leaving 15 hex digits of fraction below it.
void AppendHexForm(std::string& out, BinaryParts p, int prec, char fmt) {
  constexpr std::uint64_t kLead = std::uint64_t{1} << 60;
  std::uint64_t mant = p.mant;
  int exp = mant == 0 ? 0 : p.exp;
  mant <<= (60 - p.mant_bits);
  // Normal values already have their leading 1 at bit 60; the loop shifts subnormals up to it,
  // lowering the exponent to match. Zero must be excluded or the loop would not end.
  while (mant != 0 && (mant & kLead) == 0) {
    mant <<= 1;
    --exp;
  }
  // Fifteen digits cover all 60 fraction bits, so a larger precision needs no rounding and simply
  // prints zeros at the end.
  if (prec >= 0 && prec < 15) {
    const int drop = 60 - prec * 4;  // fraction bits that do not survive
    const std::uint64_t rest = mant & ((std::uint64_t{1} << drop) - 1);
    const std::uint64_t half = std::uint64_t{1} << (drop - 1);
    mant >>= drop;
    // Rounds half to even. With prec 0, 1.5 leaves exactly half above an odd 1, rounds to 2, and
    // the carry below turns that into 1 with exponent 1: "0x1p+01".
    if (rest > half || (rest == half && (mant & 1) != 0)) ++mant;
    mant <<= drop;
    if ((mant & (kLead << 1)) != 0) {  // rounding carried into a new leading digit
      mant >>= 1;
      ++exp;
    }
  }
  const char* digits = fmt == 'X' ? "0123456789ABCDEF" : kLowerHex;
  if (p.neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  // Pushes the leading digit out of the top and brings the next fraction digit to bits 60 to 63,
  // where the loops below read it.
  mant <<= 4;
  // A negative precision prints digits until the remaining bits are zero, which is exact and
  // leaves no trailing zeros.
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
  char buf[8];
  int n = 0;
  // Digits come out lowest first and are written back in reverse, so the '0' added for a short
  // exponent ends up in front.
  do {
    buf[n++] = static_cast<char>('0' + exp % 10);
    exp /= 10;
  } while (exp > 0);
  if (n < 2) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s, bool ascii_only) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    // ASCII bytes skip the decoder, being their own rune of size 1.
    DecodedRune r{b, 1};
    if (b >= 0x80) r = DecodeRune(s);
    // Size 1 tells a byte that is not valid UTF-8 from a properly encoded replacement character,
    // which is longer. Writing the bad byte as \xNN keeps its value through Unquote.
    if (r.size == 1 && r.rune == kRuneError) {
      out += "\\x";
      out.push_back(kLowerHex[b >> 4]);
      out.push_back(kLowerHex[b & 0xF]);
    } else {
      AppendEscapedRune(out, r.rune, '"', ascii_only);
    }
    s.remove_prefix(static_cast<std::size_t>(r.size));
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuote(out, s);
  return out;
}

void AppendQuoteRune(std::string& out, char32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  out.push_back('\'');
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
}

// Tells whether `s` can stand unchanged between backquotes, where no escapes exist. Tab is the one
// control character allowed; newline, DEL, a backquote, a byte order mark and invalid UTF-8 all
// refuse. An empty string qualifies.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune r = DecodeRune(s);
    s.remove_prefix(static_cast<std::size_t>(r.size));
    if (r.size > 1) {
      if (r.rune == 0xFEFF) return false;
      continue;
    }
    if (r.rune == kRuneError) return false;
    if ((r.rune < ' ' && r.rune != '\t') || r.rune == '`' || r.rune == 0x7F) return false;
  }
  return true;
}

// Reads one character or escape and returns the rest as `tail`. An unescaped closing quote is a
// failure, so callers must look for the end first, as Unquote does.
std::optional<UnquotedChar> UnquoteChar(std::string_view s, char quote) {
  if (s.empty()) return std::nullopt;
  const char c = s[0];
  if (c == quote && (quote == '\'' || quote == '"')) return std::nullopt;
  if (static_cast<unsigned char>(c) >= 0x80) {
    const DecodedRune r = DecodeRune(s);
    return UnquotedChar{r.rune, true, s.substr(static_cast<std::size_t>(r.size))};
  }
  if (c != '\\') return UnquotedChar{static_cast<char32_t>(c), false, s.substr(1)};
  if (s.size() <= 1) return std::nullopt;
  const char e = s[1];
  s.remove_prefix(2);
  char32_t value = 0;
  bool multibyte = false;
  switch (e) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      // Eight hex digits fill a char32_t exactly, so the shifts below lose nothing before the
      // range is checked.
      const std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return std::nullopt;
      for (std::size_t j = 0; j < n; ++j) {
        const int x = HexValue(s[j]);
        if (x < 0) return std::nullopt;
        value = (value << 4) | static_cast<char32_t>(x);
      }
      s.remove_prefix(n);
      if (e != 'x') {
        if (!ValidRune(value)) return std::nullopt;
        multibyte = true;
      }
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      value = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return std::nullopt;
      for (std::size_t j = 0; j < 2; ++j) {
        const int x = s[j] - '0';
        if (x < 0 || x > 7) return std::nullopt;
        value = (value << 3) | static_cast<char32_t>(x);
      }
      s.remove_prefix(2);
      // Three octal digits reach 511, but the escape stands for one byte: \377 is 255 and passes,
      // \400 is 256 and fails.
      if (value > 255) return std::nullopt;
      break;
    }
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
      // Just the quote in use may be escaped, so \' fails inside a double-quoted string.
      if (e != quote) return std::nullopt;
      value = static_cast<char32_t>(e);
      break;
    default:
      return std::nullopt;
  }
  return UnquotedChar{value, multibyte, s};
}

// Accepts raw, double-quoted and single-quoted literals, and the closing quote must be the last
// character. A single-quoted literal holds exactly one character, returned as its bytes.
std::optional<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return std::nullopt;
  const char quote = in[0];
  if (quote == '`') {
    if (in.back() != '`' || in.substr(1, in.size() - 2).find('`') != std::string_view::npos) {
      return std::nullopt;
    }
    std::string out;
    for (const char c : in.substr(1, in.size() - 2)) {
      if (c != '\r') out.push_back(c);  // carriage returns are dropped from raw strings
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return std::nullopt;
  std::string out;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    if (rest[0] == '\n') return std::nullopt;
    const std::optional<UnquotedChar> c = UnquoteChar(rest, quote);
    if (!c) return std::nullopt;
    rest = c->tail;
    if (c->value < 0x80 || !c->multibyte) {
      out.push_back(static_cast<char>(c->value));
    } else {
      AppendRune(out, c->value);
    }
    // Stopping after one character makes the closing-quote check below reject a literal such as
    // 'ab'.
    if (quote == '\'') break;
  }
  if (rest.empty() || rest[0] != quote) return std::nullopt;
  rest.remove_prefix(1);
  if (!rest.empty()) return std::nullopt;
  if (quote == '\'' && out.empty()) return std::nullopt;
  return out;
}

// Takes the base from the prefix, with a bare leading 0 meaning octal: "017" is 15 and "08" fails.
// Signs are rejected. A prefix needs a digit after it, so "0x" falls to the octal case and fails
// at the 'x'.
std::optional<std::uint64_t> ParseUint(std::string_view s0) {
  if (s0.empty()) return std::nullopt;
  std::string_view s = s0;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const int d = HexValue(c);
    if (d < 0 || static_cast<unsigned>(d) >= base) return std::nullopt;
    // Tests for overflow before multiplying. In base 10 with n = 1844674407370955161, a next digit
    // of 5 gives UINT64_MAX and passes, while 6 fails.
    if (n > (UINT64_MAX - static_cast<unsigned>(d)) / base) return std::nullopt;
    n = n * base + static_cast<unsigned>(d);
  }
  // The original text is checked, since `s` has lost the prefix that makes "0x_ff" legal.
  if (underscores && !UnderscoresOk(s0)) return std::nullopt;
  return n;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const std::optional<std::uint64_t> u = ParseUint(s);
  if (!u) return std::nullopt;
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!neg && *u >= kCutoff) return std::nullopt;
  // The negative range reaches one further, so 2^63 is accepted with a minus sign. Negating in
  // unsigned arithmetic then yields INT64_MIN without signed overflow.
  if (neg && *u > kCutoff) return std::nullopt;
  return neg ? static_cast<std::int64_t>(0 - *u) : static_cast<std::int64_t>(*u);
}

std::optional<double> ParseFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Infinities and NaN, in any letter case.
  {
    std::string_view t = s;
    double sign = 1;
    const bool signed_text = t[0] == '+' || t[0] == '-';
    if (signed_text) {
      sign = t[0] == '-' ? -1 : 1;
      t.remove_prefix(1);
    }
    auto equal_fold = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != b[i]) return false;
      }
      return true;
    };
    if (equal_fold(t, "inf") || equal_fold(t, "infinity")) return sign * HUGE_VAL;
    // NaN takes no sign; "+nan" goes on to the digit scan and fails there for want of digits.
    if (!signed_text && equal_fold(t, "nan")) return std::nan("");
  }
  std::size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  // Leaves the sign and "0x" out of the text handed to std::from_chars, whose hex format expects
  // no prefix. The sign is applied at the end, so "-0" yields negative zero.
  const std::size_t mantissa_start = i;
  bool saw_dot = false;
  bool saw_digits = false;
  bool underscores = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if ((c >= '0' && c <= '9') || (hex && HexValue(c) >= 0)) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return std::nullopt;
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return std::nullopt;  // a hexadecimal mantissa needs a 'p' exponent
  }
  // Leftover text, such as a second dot or a stray letter, fails here.
  if (i != s.size()) return std::nullopt;
  if (underscores && !UnderscoresOk(s)) return std::nullopt;

  std::string digits;
  digits.reserve(s.size());
  for (const char c : s.substr(mantissa_start)) {
    if (c != '_') digits.push_back(c);
  }
  double value = 0;
  const std::from_chars_result r =
      std::from_chars(digits.data(), digits.data() + digits.size(), value,
                      hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; Go fails only on overflow.
    std::string c_text = hex ? "0x" + digits : digits;
    // On a range error from_chars leaves `value` unset, so strtod reads the text again: "1e-400"
    // becomes 0 and is accepted, "1e400" becomes infinity and fails.
    value = std::strtod(c_text.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return neg ? -value : value;
}

void AppendFloat(std::string& out, double v, char fmt, int prec, int bit_size) {
  // Narrowing comes first so that the infinity test and the digits below see the value as a float.
  if (bit_size == 32) v = static_cast<float>(v);
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The sign bit, unlike a comparison with 0, also catches negative zero, which prints as "-0".
  const bool neg = std::signbit(v);
  if (fmt == 'b') {
    AppendBinaryForm(out, Decompose(v, bit_size));
    return;
  }
  if (fmt == 'x' || fmt == 'X') {
    AppendHexForm(out, Decompose(v, bit_size), prec, fmt);
    return;
  }
  const double magnitude = std::fabs(v);
  Decimal dec;
  const bool shortest = prec < 0;
  if (shortest) {
    ShortestDecimal(magnitude, bit_size, dec);
    // Derives the precision that shows exactly the digits found: 0.05 has one digit and dp -1, so
    // 'f' gets 2 decimals; 125 gets none, and 2 under 'e'.
    switch (fmt) {
      case 'e': case 'E': prec = std::max(dec.nd - 1, 0); break;
      case 'f': prec = std::max(dec.nd - dec.dp, 0); break;
      default: prec = dec.nd; break;
    }
  } else {
    switch (fmt) {
      case 'e':
      case 'E':
        FixedDecimal(magnitude, prec + 1, dec);
        break;
      case 'f': {
        // Fixed notation needs rounding at a decimal place, not at a digit count.
        char buf[1100];
        const int p = std::min(prec, 1000);
        const std::to_chars_result r =
            std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed, p);
        if (neg) out.push_back('-');
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
        for (int k = p; k < prec; ++k) out.push_back('0');
        return;
      }
      default:
        if (prec == 0) prec = 1;
        FixedDecimal(magnitude, prec, dec);
        break;
    }
  }
  switch (fmt) {
    case 'e':
    case 'E':
      AppendExponentForm(out, neg, dec, prec, fmt);
      return;
    case 'f':
      AppendFixedForm(out, neg, dec, prec);
      return;
    case 'g':
    case 'G': {
      int eprec = prec;
      if (eprec > dec.nd && dec.nd >= dec.dp) eprec = dec.nd;
      // Shortest output switches notation at a fixed exponent, whatever the digit count: 123456
      // stays as it is, while 1000000 becomes "1e+06".
      if (shortest) eprec = 6;
      const int exp = dec.dp - 1;
      // 0.0001 has exponent -4 and stays in fixed form; 0.00001 has -5 and becomes "1e-05".
      if (exp < -4 || exp >= eprec) {
        if (prec > dec.nd) prec = dec.nd;
        AppendExponentForm(out, neg, dec, prec - 1, fmt == 'g' ? 'e' : 'E');
        return;
      }
      // Limits the decimals to the digits that exist, so 2.5 at precision 6 prints "2.5" without
      // trailing zeros.
      if (prec > dec.dp) prec = dec.nd;
      AppendFixedForm(out, neg, dec, std::max(prec - dec.dp, 0));
      return;
    }
    default:
      out.push_back('%');
      out.push_back(fmt);
      return;
  }
}

// `base` must lie between 2 and 16. The buffer holds the longest case, 64 binary digits, and the
// do-while makes 0 print one digit.
void AppendUint(std::string& out, std::uint64_t v, int base) {
  char buf[64];
  int n = 0;
  do {
    buf[n++] = kLowerHex[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

void AppendInt(std::string& out, std::int64_t v, int base) {
  if (v < 0) {
    out.push_back('-');
    // Negating after the conversion to unsigned gives the right magnitude even for INT64_MIN,
    // whose signed negation would overflow.
    AppendUint(out, 0 - static_cast<std::uint64_t>(v), base);
    return;
  }
  AppendUint(out, static_cast<std::uint64_t>(v), base);
}

}  // namespace vorn::gotemplate
