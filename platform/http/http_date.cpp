/*
 * Reads an HTTP date by trying three fixed layouts in turn. A layout is a table of steps; Parse
 * takes them in order, and each step cuts what it matched off the front of the value and stores
 * its number, if it has one, in a civil time. The cutting helpers share that shrinking view, so
 * the order of steps is the order of the text. What follows the steps, the check that nothing is
 * left over and the check of the day come last. ParseHTTPDate starts each attempt again from the
 * full text.
 */
#include "platform/http/http_date.h"

#include <array>
#include <cstdint>

namespace vorn::http {
namespace {

// One element of a layout in Go's time package terms.
enum class Elem {
  // Keep this the zero value: slots left out of a Layout would then be empty literals, which Skip
  // passes without touching the value.
  kLiteral,      // text matched byte for byte; a space matches a run of spaces
  kWeekDay,      // "Mon"
  kLongWeekDay,  // "Monday"
  kMonth,        // "Jan"
  kZeroDay,      // "02": two digits
  kUnderDay,     // "_2": one or two digits after an optional space
  kLongYear,     // "2006": four digits
  kYear,         // "06": two characters read as a signed number
  kHour,         // "15": one or two digits
  kZeroMinute,   // "04"
  kZeroSecond,   // "05", then an optional fraction
};

// `text` is read for kLiteral steps alone; the other elements leave it empty.
struct Step {
  Elem elem;
  std::string_view text = {};
};

using Layout = std::array<Step, 13>;

constexpr Layout kImfFixdate = {{{Elem::kWeekDay},
                                 {Elem::kLiteral, ", "},
                                 {Elem::kZeroDay},
                                 {Elem::kLiteral, " "},
                                 {Elem::kMonth},
                                 {Elem::kLiteral, " "},
                                 {Elem::kLongYear},
                                 {Elem::kLiteral, " "},
                                 {Elem::kHour},
                                 {Elem::kLiteral, ":"},
                                 {Elem::kZeroMinute},
                                 {Elem::kLiteral, ":"},
                                 {Elem::kZeroSecond}}};
// Matched by Skip byte for byte after its space, so "gmt" is refused although day and month names
// ignore case.
constexpr std::string_view kImfFixdateEnd = " GMT";

// The year takes two characters here. In "06-Nov-1994" it reads "19", and the space expected next
// meets "94", so the layout fails.
constexpr Layout kRfc850 = {{{Elem::kLongWeekDay},
                             {Elem::kLiteral, ", "},
                             {Elem::kZeroDay},
                             {Elem::kLiteral, "-"},
                             {Elem::kMonth},
                             {Elem::kLiteral, "-"},
                             {Elem::kYear},
                             {Elem::kLiteral, " "},
                             {Elem::kHour},
                             {Elem::kLiteral, ":"},
                             {Elem::kZeroMinute},
                             {Elem::kLiteral, ":"},
                             {Elem::kZeroSecond}}};
constexpr std::string_view kRfc850End = " ";  // then the zone

// The day of the month is read long before the year, which is why Parse cannot check it on the
// spot.
constexpr Layout kAsctime = {{{Elem::kWeekDay},
                              {Elem::kLiteral, " "},
                              {Elem::kMonth},
                              {Elem::kLiteral, " "},
                              {Elem::kUnderDay},
                              {Elem::kLiteral, " "},
                              {Elem::kHour},
                              {Elem::kLiteral, ":"},
                              {Elem::kZeroMinute},
                              {Elem::kLiteral, ":"},
                              {Elem::kZeroSecond},
                              {Elem::kLiteral, " "},
                              {Elem::kLongYear}}};

// Only whether a day name is found matters; Parse drops its index.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// The order counts: Parse stores the index plus one as the month.
constexpr std::array<std::string_view, 12> kShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The bounds test lets callers probe one place past the end of a short value.
bool IsDigit(std::string_view s, std::size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

void CutSpace(std::string_view& s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
}

// Go's skip: the prefix byte for byte, a space of it standing for a run of spaces (at least
// one unless the value has ended).
bool Skip(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix.front() == ' ') {
      if (!value.empty() && value.front() != ' ') return false;
      CutSpace(prefix);
      CutSpace(value);
      continue;
    }
    // A mismatch can leave the value partly cut. Parse gives up at once in that case, so the
    // remainder is not read again.
    if (value.empty() || value.front() != prefix.front()) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// Go's lookup: the first name of the table that starts the value, letters in any case.
template <std::size_t N>
int Lookup(std::string_view& value, const std::array<std::string_view, N>& table) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view name = table[i];
    // Also keeps value[j] below within bounds.
    if (value.size() < name.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < name.size() && same; ++j) {
      // Setting bit 0x20 brings 'N' (0x4E) and 'n' (0x6E) to the same byte. The range test on the
      // result keeps pairs that are not letters, such as '[' and '{', from counting as equal.
      const char a = static_cast<char>(value[j] | 0x20), b = static_cast<char>(name[j] | 0x20);
      same = value[j] == name[j] || (a == b && a >= 'a' && a <= 'z');
    }
    if (same) {
      value.remove_prefix(name.size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Go's getnum: one or two digits, exactly two when `fixed`.
std::optional<int> GetNum(std::string_view& value, bool fixed) {
  if (!IsDigit(value, 0)) return std::nullopt;
  if (!IsDigit(value, 1)) {
    // "4 Nov" fails here for a two-digit day, while the hour in "2:13:20" is read unfixed, gives 2
    // and leaves ":13:20".
    if (fixed) return std::nullopt;
    const int n = value[0] - '0';
    value.remove_prefix(1);
    return n;
  }
  // A third digit stays in the value and makes the next step fail: "123:" leaves "3:" where a
  // colon is due.
  const int n = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return n;
}

// Go's atoi over a short field: an optional sign, then only digits (none at all reads 0).
std::optional<int> Atoi(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Parse passes two or four characters, so n stays at or below 9999 and cannot overflow.
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// The length of a signed hour offset "+h" or "-hh" (at most 23) at the start of `s`, or 0.
std::size_t SignedOffset(std::string_view s) {
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return 0;
  std::size_t i = 1;
  uint64_t x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Stops before the next product could leave 64 bits: up to this bound, ten times x plus 9
    // still fits.
    if (x > (uint64_t{1} << 63) / 10) return 0;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  // i == 1 means a sign without a digit. Leading zeros are fine, since the value is limited and
  // not the number of digits.
  if (i == 1 || x > 23) return 0;
  return i;
}

// Go's parseTimeZone, with "UTC" first as the layout element does: the length of what looks
// like a zone at the start of `s`, or 0.
std::size_t ZoneLength(std::string_view s) {
  if (s.starts_with("UTC")) return 3;
  // This also turns away a lone "-0", which SignedOffset would take, while "+05" is long enough.
  if (s.size() < 3) return 0;
  if (s.starts_with("ChST") || s.starts_with("MeST")) return 4;
  // A bad offset does not fail here: "GMT+24" gives 3, and the "+24" left over fails Parse's test
  // for an empty remainder.
  if (s.starts_with("GMT")) return 3 + SignedOffset(s.substr(3));
  if (s.front() == '+' || s.front() == '-') return SignedOffset(s);
  // Counts up to six, one more than the longest zone, so that a longer run of capitals falls to
  // the default case instead of passing as five.
  std::size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      // The || binds tighter than ?:, so either test gives 4: "CEST" through its final T, "WITA"
      // by name.
      return s[3] == 'T' || s.starts_with("WITA") ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

// `month` must be 1 to 12, as it indexes the table. Parse meets this because each layout has a
// kMonth step. February has 29 days in 2024 and 2000, 28 in 2023 and 1900.
int DaysIn(int month, int64_t year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// `end` is matched after the last step; `zone` then asks for something shaped like a time zone.
std::optional<gosem::Time> Parse(std::string_view value, const Layout& layout,
                                 std::string_view end, bool zone) {
  gosem::CivilTime c;
  for (const Step& step : layout) {
    switch (step.elem) {
      case Elem::kLiteral:
        if (!Skip(value, step.text)) return std::nullopt;
        break;
      case Elem::kWeekDay:
        // "Tuesday" passes as "Tue" here, and the "sday" left over then fails the literal that
        // follows.
        if (Lookup(value, kShortDays) < 0) return std::nullopt;
        break;
      case Elem::kLongWeekDay:
        if (Lookup(value, kLongDays) < 0) return std::nullopt;
        break;
      case Elem::kMonth: {
        const int m = Lookup(value, kShortMonths);
        if (m < 0) return std::nullopt;
        c.month = m + 1;
        break;
      }
      case Elem::kZeroDay:
      case Elem::kUnderDay: {
        // The literal before this step has already cut the whole run of spaces, so "Nov  6", "Nov
        // 6" and "Nov 06" arrive alike at the digit.
        if (step.elem == Elem::kUnderDay && value.starts_with(' ')) value.remove_prefix(1);
        const auto d = GetNum(value, step.elem == Elem::kZeroDay);
        if (!d) return std::nullopt;
        c.day = *d;
        break;
      }
      case Elem::kLongYear: {
        // The first character must be a digit because Atoi would take a sign: "-994" is refused
        // here.
        if (value.size() < 4 || !IsDigit(value, 0)) return std::nullopt;
        const auto y = Atoi(value.substr(0, 4));
        if (!y) return std::nullopt;
        c.year = *y;
        value.remove_prefix(4);
        break;
      }
      case Elem::kYear: {
        if (value.size() < 2) return std::nullopt;
        const auto y = Atoi(value.substr(0, 2));
        if (!y) return std::nullopt;
        // "94" gives 1994, "69" 1969 and "68" 2068. Atoi's sign counts too, so "-1" gives 1999 and
        // "+5" 2005.
        c.year = *y >= 69 ? *y + 1900 : *y + 2000;
        value.remove_prefix(2);
        break;
      }
      case Elem::kHour: {
        const auto h = GetNum(value, false);
        if (!h || *h >= 24) return std::nullopt;
        c.hour = *h;
        break;
      }
      case Elem::kZeroMinute: {
        const auto m = GetNum(value, true);
        if (!m || *m >= 60) return std::nullopt;
        c.minute = *m;
        break;
      }
      case Elem::kZeroSecond: {
        const auto s = GetNum(value, true);
        if (!s || *s >= 60) return std::nullopt;
        c.second = *s;
        // A fraction the layout does not name is read anyway, truncated to nanoseconds.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigit(value, 1)) {
          // n starts behind the separator, so positions 1 to 9 are the nine digits that count;
          // later ones are passed over but still cut.
          std::size_t n = 1;
          int nanos = 0;
          for (; IsDigit(value, n); ++n) {
            if (n <= 9) nanos = nanos * 10 + (value[n] - '0');
          }
          // Pads to nine digits: for ".5" the loop above ends with n = 2 and nanos = 5, and eight
          // multiplications make 500000000.
          for (std::size_t k = n; k <= 9; ++k) nanos *= 10;
          c.nanosecond = nanos;
          value.remove_prefix(n);
        }
        break;
      }
    }
  }
  if (!Skip(value, end)) return std::nullopt;
  if (zone) {
    const std::size_t n = ZoneLength(value);
    if (n == 0) return std::nullopt;
    value.remove_prefix(n);
  }
  // Refuses trailing text, even a single space after "GMT".
  if (!value.empty()) return std::nullopt;
  // Waits for the whole date, as the limit depends on month and year: 31 November fails, and 29
  // February passes only in a leap year.
  if (c.day < 1 || c.day > DaysIn(c.month, c.year)) return std::nullopt;
  // The zone was checked for its shape only, so "EST" and "GMT+3" give the same instant as "GMT".
  return gosem::TimeOf(c, 0);
}

}  // namespace

std::optional<gosem::Time> ParseHTTPDate(std::string_view text) {
  // The text after the weekday parts the layouts: "Sun," fits only this one, "Sunday," only the
  // second and "Sun " only the third.
  if (auto t = Parse(text, kImfFixdate, kImfFixdateEnd, false)) return t;
  if (auto t = Parse(text, kRfc850, kRfc850End, true)) return t;
  return Parse(text, kAsctime, "", false);
}

}  // namespace vorn::http
