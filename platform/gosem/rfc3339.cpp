/*
 * Converts between RFC 3339 or date-only text and a Time, which holds UTC seconds, nanoseconds and
 * a display offset. Reading goes through TimeReader, which walks a table of layout chunks, fills a
 * CivilTime and hands it to TimeOf; writing goes the other way, from CivilOf to AppendInt.
 * DaysFromCivil and CivilFromDays are the inverse pair beneath the two directions, so a change to
 * one needs the matching change in the other. The helpers keep no state between calls, and a text
 * that cannot be read comes back as an error built by CannotParse or Fail.
 */
#include "platform/gosem/rfc3339.h"

#include <array>
#include <span>

#include "platform/gosem/utf8.h"

namespace vorn::gosem {
namespace {

constexpr std::string_view kRfc3339Layout = "2006-01-02T15:04:05.999999999Z07:00";
constexpr std::string_view kDateLayout = "2006-01-02";
constexpr int64_t kSecondsPerDay = 86400;

// The elements of the two layouts, in the order they are read.
enum class Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFraction, kZone };

// Read compares and drops a single byte for the prefix, so a prefix must be empty or exactly one
// character long.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Field field;
  std::string_view element;  // the element as written in the layout
};

// Joined in order, the prefixes and elements spell kRfc3339Layout. Messages take the layout from
// that constant and the element from this table, so the two must be changed together.
constexpr std::array kRfc3339Chunks = {
    Chunk{"", Field::kYear, "2006"},      Chunk{"-", Field::kMonth, "01"},
    Chunk{"-", Field::kDay, "02"},        Chunk{"T", Field::kHour, "15"},
    Chunk{":", Field::kMinute, "04"},     Chunk{":", Field::kSecond, "05"},
    Chunk{"", Field::kFraction, ".999999999"}, Chunk{"", Field::kZone, "Z07:00"},
};
constexpr std::array kDateChunks = {
    Chunk{"", Field::kYear, "2006"},
    Chunk{"-", Field::kMonth, "01"},
    Chunk{"-", Field::kDay, "02"},
};

// Text quoted as Go's time package quotes it in errors: '"' and '\' escaped, every byte of a
// rune past ASCII or below space as \xNN (0x7F stays as it is).
std::string TimeQuote(std::string_view s) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const auto size = static_cast<std::size_t>(d.size);
    // Escaping works on whole runes but writes bytes: "é" becomes \xc3\xa9, and a newline becomes
    // \x0a.
    if (d.rune >= 0x80 || d.rune < ' ') {
      std::size_t width = size;
      // A decoding error covers one byte, or three when U+FFFD itself is written (unless it
      // ends the text, where Go's check for it falls one byte short).
      if (d.rune == kRuneError) {
        width = (i + 2 < s.size() && s.substr(i, 3) == "\xEF\xBF\xBD") ? 3 : 1;
      }
      for (std::size_t j = 0; j < width; ++j) {
        const auto b = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      }
    } else {
      if (d.rune == '"' || d.rune == '\\') out.push_back('\\');
      out.append(s.substr(i, size));
    }
    i += size;
  }
  out.push_back('"');
  return out;
}

// The bound is part of the test, so callers may probe past the end of a short text and get false.
bool IsDigitAt(std::string_view s, std::size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Go's time-package atoi: an optional sign, then only digits (none is zero); no overflow past
// 2^63.
bool Atoi(std::string_view s, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t x = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying: x is then at most 922337203685477580, so x * 10 + 9 still fits in
    // uint64_t and the test after the addition sees the true value.
    if (x > (uint64_t{1} << 63) / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > (uint64_t{1} << 63)) return false;
  }
  out = negative ? -static_cast<int64_t>(x) : static_cast<int64_t>(x);
  return true;
}

// A failed read leaves value at 0, which the hour, minute and second cases of Read rely on.
struct Number {
  bool ok = false;
  int value = 0;
};

// One or two digits (exactly two when `fixed`), consumed from `s` on success.
Number GetNum(std::string_view& s, bool fixed) {
  // Failure returns before anything is removed from `s`, so the error message can quote the text
  // from the start of the element.
  if (!IsDigitAt(s, 0)) return {};
  if (!IsDigitAt(s, 1)) {
    if (fixed) return {};
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return {true, v};
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return {true, v};
}

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// The month indexes the table unchecked and must be 1..12; Read has already rejected other months
// when it calls this.
int DaysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[static_cast<std::size_t>(month - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day last, and January and February belong
  // to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080;
  // 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 first makes the division round down for negative years: -1 falls in era -1
  // with yoe 399, so yoe stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Sets only year, month and day of `c`. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
// which is January 1 of the following civil year, 1970.
void CivilFromDays(int64_t z, CivilTime& c) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
}

// Go's appendInt: a sign for negative values, then at least `width` digits.
void AppendInt(std::string& out, int64_t x, int width) {
  uint64_t u = static_cast<uint64_t>(x);
  if (x < 0) {
    out.push_back('-');
    // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64_t.
    u = 0 - u;
  }
  // The largest uint64_t has 20 digits, so the buffer always suffices. The sign is not counted in
  // `width`: year -400 with width 4 is written "-0400".
  char buf[20];
  int i = 20;
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int w = 20 - i; w < width; ++w) out.push_back('0');
  out.append(buf + i, buf + 20);
}

struct Parsed {
  CivilTime civil;
  int32_t offset = 0;
};

// Reads one text against one chunk table. Both views are borrowed and must outlive the reader; the
// layout serves only for messages, while the chunks drive the parsing.
class TimeReader {
 public:
  TimeReader(std::string_view layout, std::string_view text) : layout_(layout), text_(text) {}

  Expected<Time> Read(std::span<const Chunk> chunks) {
    std::string_view value = text_;
    // Fields without a chunk keep these defaults, so a date-only table yields hour 0, minute 0,
    // second 0 and offset 0.
    CivilTime c;
    int32_t offset = 0;
    for (const Chunk& chunk : chunks) {
      if (!chunk.prefix.empty()) {
        if (value.empty() || value[0] != chunk.prefix[0]) return CannotParse(value, chunk.prefix);
        value.remove_prefix(1);
      }
      // An element can fail in two ways: `ok` becomes false when its form is wrong, and
      // `range_error` names a well-formed number that is too large or too small. Each has its own
      // message.
      std::string_view range_error;
      bool ok = true;
      switch (chunk.field) {
        case Field::kYear: {
          if (value.size() < 4 || !IsDigitAt(value, 0)) {
            ok = false;
            break;
          }
          int64_t year = 0;
          ok = Atoi(value.substr(0, 4), year);
          // The four bytes are dropped even when Atoi refuses them, so for "20x4-01-02" the
          // message quotes "-01-02" as the rest.
          value.remove_prefix(4);
          c.year = year;
          break;
        }
        case Field::kMonth: {
          const Number n = GetNum(value, true);
          ok = n.ok;
          c.month = n.value;
          // `ok` is needed here because a failed read has value 0, which would otherwise be
          // reported as a month out of range.
          if (ok && (n.value <= 0 || n.value > 12)) range_error = "month";
          break;
        }
        case Field::kDay: {
          const Number n = GetNum(value, true);
          ok = n.ok;
          c.day = n.value;  // checked against the month once everything is read
          break;
        }
        case Field::kHour: {
          const Number n = GetNum(value, false);
          ok = n.ok;
          c.hour = n.value;
          if (n.value >= 24) range_error = "hour";
          break;
        }
        case Field::kMinute: {
          const Number n = GetNum(value, true);
          ok = n.ok;
          c.minute = n.value;
          if (n.value >= 60) range_error = "minute";
          break;
        }
        case Field::kSecond: {
          const Number n = GetNum(value, true);
          ok = n.ok;
          c.second = n.value;
          if (n.value >= 60) range_error = "second";
          break;
        }
        case Field::kFraction: {
          // A separator without a digit after it is left in place for the zone to reject: "05.Z"
          // fails with ".Z" against "Z07:00".
          if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) {
            break;  // no fraction
          }
          std::size_t digits = 0;
          while (digits < 9 && IsDigitAt(value, digits + 1)) ++digits;
          int64_t ns = 0;
          ok = Atoi(value.substr(1, digits), ns);
          // Scales the digits read to nanoseconds: ".12" gives 12, then seven multiplications give
          // 120000000. A tenth digit is not consumed and reaches the zone element.
          for (std::size_t i = digits; i < 9; ++i) ns *= 10;
          c.nanosecond = static_cast<int>(ns);
          value.remove_prefix(1 + digits);
          break;
        }
        case Field::kZone:
          ok = ReadZone(value, offset);
          break;
      }
      if (!range_error.empty()) return Fail(std::string(range_error) + " out of range");
      if (!ok) return CannotParse(value, chunk.element);
    }
    // Leftover text is reported before the day is checked, so "2024-02-30x" read as a date fails
    // for its extra text.
    if (!value.empty()) return Fail("extra text: " + TimeQuote(value));
    if (c.day < 1 || c.day > DaysIn(c.month, c.year)) return Fail("day out of range");
    return TimeOf(c, offset);
  }

 private:
  // "Z", or a sign, two characters, ":" and two characters that Atoi reads.
  static bool ReadZone(std::string_view& value, int32_t& offset) {
    if (!value.empty() && value[0] == 'Z') {
      value.remove_prefix(1);
      offset = 0;
      return true;
    }
    if (value.size() < 6 || value[3] != ':') return false;
    const char sign = value[0];
    const std::string_view hours = value.substr(1, 2);
    const std::string_view minutes = value.substr(4, 2);
    // Dropped before the digits and the sign are checked, so a failure past this point quotes only
    // what follows the six bytes.
    value.remove_prefix(6);
    int64_t hh = 0;
    int64_t mm = 0;
    if (!Atoi(hours, hh) || !Atoi(minutes, mm)) return false;
    // "+05:30" gives (5 * 60 + 30) * 60 = 19800. Two characters each keep the result far inside
    // int32_t, even for "+99:99".
    const int64_t seconds = (hh * 60 + mm) * 60;
    if (sign == '+') {
      offset = static_cast<int32_t>(seconds);
      return true;
    }
    if (sign == '-') {
      offset = static_cast<int32_t>(-seconds);
      return true;
    }
    return false;
  }

  std::unexpected<Error> CannotParse(std::string_view rest, std::string_view element) const {
    return FailInvalid("parsing time " + TimeQuote(text_) + " as " + TimeQuote(layout_) +
                       ": cannot parse " + TimeQuote(rest) + " as " + TimeQuote(element));
  }

  std::unexpected<Error> Fail(std::string_view message) const {
    return FailInvalid("parsing time " + TimeQuote(text_) + ": " + std::string(message));
  }

  std::string_view layout_;
  std::string_view text_;
};

}  // namespace

// Comparing seconds first is valid because nanos counts forward from the second, before 1970 as
// well.
std::strong_ordering CompareInstants(const Time& a, const Time& b) {
  if (a.unix_seconds != b.unix_seconds) return a.unix_seconds <=> b.unix_seconds;
  return a.nanos <=> b.nanos;
}

CivilTime CivilOf(const Time& t) {
  // Local seconds as a day and a second of the day, without overflowing at the extremes.
  int64_t days = t.unix_seconds / kSecondsPerDay;
  // The remainder is smaller than a day in size, so adding the offset cannot overflow. The sum may
  // span several days, which the next division moves into `days`.
  int64_t second_of_day = t.unix_seconds % kSecondsPerDay + t.offset_seconds;
  days += second_of_day / kSecondsPerDay;
  second_of_day %= kSecondsPerDay;
  // Division truncates toward zero, so a negative remainder borrows a day: second -1 at offset 0
  // becomes day -1, 23:59:59.
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  CivilTime c;
  CivilFromDays(days, c);
  c.hour = static_cast<int>(second_of_day / 3600);
  c.minute = static_cast<int>(second_of_day / 60 % 60);
  c.second = static_cast<int>(second_of_day % 60);
  c.nanosecond = t.nanos;
  return c;
}

Time TimeOf(const CivilTime& civil, int32_t offset_seconds) {
  const int64_t local = DaysFromCivil(civil.year, civil.month, civil.day) * kSecondsPerDay +
                        civil.hour * 3600 + civil.minute * 60 + civil.second;
  // Local time minus the offset is UTC: 10:00 at +02:00 is stored as 08:00, with 7200 kept for
  // display.
  return Time{local - offset_seconds, civil.nanosecond, offset_seconds};
}

Expected<Time> ParseRfc3339(std::string_view text) {
  return TimeReader(kRfc3339Layout, text).Read(kRfc3339Chunks);
}

Expected<Time> ParseDate(std::string_view text) {
  return TimeReader(kDateLayout, text).Read(kDateChunks);
}

std::string FormatRfc3339(const Time& t) {
  const CivilTime c = CivilOf(t);
  std::string out = FormatDate(t);
  out.push_back('T');
  AppendInt(out, c.hour, 2);
  out.push_back(':');
  AppendInt(out, c.minute, 2);
  out.push_back(':');
  AppendInt(out, c.second, 2);
  if (c.nanosecond != 0) {
    std::string digits;
    // Padding to nine digits first keeps leading zeros: 5000000 becomes "005000000" and then
    // "005". The value is not zero, so the trimming loop stops at a digit.
    AppendInt(digits, c.nanosecond, 9);
    while (digits.back() == '0') digits.pop_back();
    out.push_back('.');
    out += digits;
  }
  if (t.offset_seconds == 0) {
    out.push_back('Z');
    return out;
  }
  // An offset of less than a minute is not 0 and so is written "+00:00", not "Z".
  int zone = t.offset_seconds / 60;  // whole minutes, toward zero as Go's
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
  } else {
    out.push_back('+');
  }
  AppendInt(out, zone / 60, 2);
  out.push_back(':');
  AppendInt(out, zone % 60, 2);
  return out;
}

std::string FormatDate(const Time& t) {
  const CivilTime c = CivilOf(t);
  std::string out;
  AppendInt(out, c.year, 4);
  out.push_back('-');
  AppendInt(out, c.month, 2);
  out.push_back('-');
  AppendInt(out, c.day, 2);
  return out;
}

Time AddDuration(const Time& t, std::chrono::nanoseconds d) {
  constexpr int64_t kSecond = 1'000'000'000;
  // Both terms are below one second in size, so the sum lies between -999999999 and 1999999998 and
  // needs at most one carry or one borrow.
  const int64_t total = static_cast<int64_t>(t.nanos) + d.count() % kSecond;
  int64_t seconds = t.unix_seconds + d.count() / kSecond + total / kSecond;
  int64_t nanos = total % kSecond;
  if (nanos < 0) {
    nanos += kSecond;
    --seconds;
  }
  return Time{.unix_seconds = seconds, .nanos = static_cast<int32_t>(nanos),
              .offset_seconds = t.offset_seconds};
}

}  // namespace vorn::gosem
