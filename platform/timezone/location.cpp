#include "platform/timezone/location.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/timezone/zone_files.h"

namespace vorn::timezone {
namespace {

constexpr int64_t kAlpha = std::numeric_limits<int64_t>::min();
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerDay = 86400;

std::unexpected<Error> Malformed() {
  return Fail(std::string(kMalformedZoneData), ErrorCode::kInvalidArgument);
}

// The bytes of TZif data read front to back; a read past the end marks the reader failed.
class DataReader {
 public:
  explicit DataReader(std::string_view data) : rest_(data) {}

  std::string_view Read(size_t n) {
    if (n > rest_.size()) {
      failed_ = true;
      rest_ = {};
      return {};
    }
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  std::optional<uint32_t> Big4() {
    const std::string_view p = Read(4);
    if (p.size() != 4) return std::nullopt;
    uint32_t v = 0;
    for (const char c : p) v = v << 8 | static_cast<unsigned char>(c);
    return v;
  }
  std::optional<uint64_t> Big8() {
    const std::string_view p = Read(8);
    if (p.size() != 8) return std::nullopt;
    uint64_t v = 0;
    for (const char c : p) v = v << 8 | static_cast<unsigned char>(c);
    return v;
  }
  std::optional<uint8_t> Byte() {
    const std::string_view p = Read(1);
    if (p.size() != 1) return std::nullopt;
    return static_cast<uint8_t>(p[0]);
  }
  bool failed() const { return failed_; }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
  bool failed_ = false;
};

// --- The POSIX TZ rule of a TZif footer, read and applied as Go's time package does. ---

bool IsLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr std::array<int, 13> kDaysBefore = {0,   31,  59,  90,  120, 151, 181,
                                              212, 243, 273, 304, 334, 365};

int DaysIn(int month, int64_t year) {
  if (month == 2 && IsLeap(year)) return 29;
  return kDaysBefore[month] - kDaysBefore[month - 1];
}

// A number of [min, max] at the front of `s`.
std::optional<int> RuleNumber(std::string_view& s, int min, int max) {
  if (s.empty()) return std::nullopt;
  int num = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') break;
    num = num * 10 + (c - '0');
    if (num > max) return std::nullopt;
  }
  if (i == 0 || num < min) return std::nullopt;
  s.remove_prefix(i);
  return num;
}

// A zone abbreviation: three or more characters up to a digit, ',', '-' or '+', or any text
// between '<' and '>'.
std::optional<std::string_view> RuleName(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s[0] != '<') {
    const size_t end = s.find_first_of("0123456789,-+");
    const size_t n = end == std::string_view::npos ? s.size() : end;
    if (n < 3) return std::nullopt;
    const std::string_view name = s.substr(0, n);
    s.remove_prefix(n);
    return name;
  }
  const size_t close = s.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view name = s.substr(1, close - 1);
  s.remove_prefix(close + 1);
  return name;
}

// [+|-]hh[:mm[:ss]], hours up to a week.
std::optional<int> RuleOffset(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    s.remove_prefix(1);
    negative = true;
  }
  const std::optional<int> hours = RuleNumber(s, 0, 24 * 7);
  if (!hours) return std::nullopt;
  int offset = *hours * static_cast<int>(kSecondsPerHour);
  for (const int unit : {static_cast<int>(kSecondsPerMinute), 1}) {
    if (s.empty() || s[0] != ':') break;
    s.remove_prefix(1);
    const std::optional<int> n = RuleNumber(s, 0, 59);
    if (!n) return std::nullopt;
    offset += *n * unit;
  }
  return negative ? -offset : offset;
}

enum class RuleKind { kJulian, kDayOfYear, kMonthWeekDay };

struct Rule {
  RuleKind kind = RuleKind::kJulian;
  int day = 0;
  int week = 0;
  int month = 0;
  int time = 0;  // seconds after local midnight
};

// Jn, n or Mm.w.d, then an optional /time (default 02:00).
std::optional<Rule> RuleDate(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  Rule r;
  if (s[0] == 'J') {
    s.remove_prefix(1);
    const std::optional<int> day = RuleNumber(s, 1, 365);
    if (!day) return std::nullopt;
    r.kind = RuleKind::kJulian;
    r.day = *day;
  } else if (s[0] == 'M') {
    s.remove_prefix(1);
    const std::optional<int> month = RuleNumber(s, 1, 12);
    if (!month || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    const std::optional<int> week = RuleNumber(s, 1, 5);
    if (!week || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    const std::optional<int> day = RuleNumber(s, 0, 6);
    if (!day) return std::nullopt;
    r = Rule{.kind = RuleKind::kMonthWeekDay, .day = *day, .week = *week, .month = *month};
  } else {
    const std::optional<int> day = RuleNumber(s, 0, 365);
    if (!day) return std::nullopt;
    r.kind = RuleKind::kDayOfYear;
    r.day = *day;
  }
  if (s.empty() || s[0] != '/') {
    r.time = 2 * static_cast<int>(kSecondsPerHour);
    return r;
  }
  s.remove_prefix(1);
  const std::optional<int> time = RuleOffset(s);
  if (!time) return std::nullopt;
  r.time = *time;
  return r;
}

// Seconds from the start of `year` (UTC) to the rule's instant, the rule's time being read in
// the zone `offset` seconds east of UTC.
int64_t RuleTime(int64_t year, const Rule& r, int offset) {
  int64_t s = 0;
  switch (r.kind) {
    case RuleKind::kJulian:
      s = (r.day - 1) * kSecondsPerDay;
      if (IsLeap(year) && r.day >= 60) s += kSecondsPerDay;
      break;
    case RuleKind::kDayOfYear:
      s = r.day * kSecondsPerDay;
      break;
    case RuleKind::kMonthWeekDay: {
      // Zeller's congruence: the weekday of the month's first day.
      const int64_t m1 = (r.month + 9) % 12 + 1;
      int64_t yy0 = year;
      if (r.month <= 2) --yy0;
      const int64_t yy1 = yy0 / 100;
      const int64_t yy2 = yy0 % 100;
      int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
      if (dow < 0) dow += 7;
      // The day of the month (from 0) of the first such weekday, then the week asked for; week
      // 5 is the last one of the month.
      int64_t d = r.day - dow;
      if (d < 0) d += 7;
      for (int i = 1; i < r.week; ++i) {
        if (d + 7 >= DaysIn(r.month, year)) break;
        d += 7;
      }
      d += kDaysBefore[r.month - 1];
      if (IsLeap(year) && r.month > 2) ++d;
      s = d * kSecondsPerDay;
      break;
    }
  }
  return s + r.time - offset;
}

// The zone the rule `text` gives at `sec`, or nullopt when the rule does not read.
std::optional<ZoneAt> ApplyRule(std::string_view text, int64_t sec) {
  std::string_view s = text;
  const std::optional<std::string_view> std_name = RuleName(s);
  if (!std_name) return std::nullopt;
  const std::optional<int> std_posix = RuleOffset(s);
  if (!std_posix) return std::nullopt;
  // The rule's offsets are added to local time to give UTC; ours are east of UTC.
  int std_offset = -*std_posix;
  if (s.empty() || s[0] == ',') {
    return ZoneAt{std::string(*std_name), std_offset, false};
  }
  const std::optional<std::string_view> dst_name = RuleName(s);
  if (!dst_name) return std::nullopt;
  int dst_offset = 0;
  if (s.empty() || s[0] == ',') {
    dst_offset = std_offset + static_cast<int>(kSecondsPerHour);
  } else {
    const std::optional<int> dst_posix = RuleOffset(s);
    if (!dst_posix) return std::nullopt;
    dst_offset = -*dst_posix;
  }
  // The default rules of tzcode.
  if (s.empty()) s = ",M3.2.0,M11.1.0";
  if (s[0] != ',' && s[0] != ';') return std::nullopt;
  s.remove_prefix(1);
  const std::optional<Rule> start_rule = RuleDate(s);
  if (!start_rule || s.empty() || s[0] != ',') return std::nullopt;
  s.remove_prefix(1);
  const std::optional<Rule> end_rule = RuleDate(s);
  if (!end_rule || !s.empty()) return std::nullopt;

  const gosem::CivilTime civil = gosem::CivilOf(gosem::Time{sec, 0, 0});
  const int64_t year_start =
      gosem::TimeOf(gosem::CivilTime{.year = civil.year}, 0).unix_seconds;
  const int64_t yday = (sec - (sec % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay -
                        year_start) / kSecondsPerDay;
  // Go adds the truncated remainder (negative before 1970) to the day's start; kept alike.
  const int64_t ysec = yday * kSecondsPerDay + sec % kSecondsPerDay;

  std::string_view std_label = *std_name;
  std::string_view dst_label = *dst_name;
  int64_t start_sec = RuleTime(civil.year, *start_rule, std_offset);
  int64_t end_sec = RuleTime(civil.year, *end_rule, dst_offset);
  bool dst_is_dst = true;
  bool std_is_dst = false;
  // In the southern hemisphere daylight time spans the turn of the year: the labels swap.
  if (end_sec < start_sec) {
    std::swap(start_sec, end_sec);
    std::swap(std_label, dst_label);
    std::swap(std_offset, dst_offset);
    std::swap(std_is_dst, dst_is_dst);
  }
  if (ysec < start_sec || ysec >= end_sec) {
    return ZoneAt{std::string(std_label), std_offset, std_is_dst};
  }
  return ZoneAt{std::string(dst_label), dst_offset, dst_is_dst};
}

// Whether a zone name is one Go refuses before any lookup: it holds "..", or starts with a
// slash or a backslash.
bool IsInvalidName(std::string_view name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.find("..") != std::string_view::npos;
}

}  // namespace

Location Location::Utc() {
  Location utc;
  utc.name_ = "UTC";
  utc.types_.push_back(Type{0, false, "UTC"});
  utc.transitions_.push_back(Transition{kAlpha, 0});
  return utc;
}

Expected<Location> Location::FromTzif(std::string name, std::string_view data) {
  DataReader d(data);
  if (d.Read(4) != "TZif") return Malformed();
  const std::string_view header = d.Read(16);
  if (header.size() != 16 || header[0] < '2' || header[0] > '9') return Malformed();
  // Counts: UT/local flags, standard/wall flags, leap seconds, transitions, types, characters.
  enum { kUtLocal, kStdWall, kLeap, kTime, kType, kChar };
  std::array<uint32_t, 6> n{};
  const auto read_counts = [&d, &n]() {
    for (uint32_t& count : n) {
      const std::optional<uint32_t> v = d.Big4();
      if (!v) return false;
      count = *v;
    }
    return true;
  };
  if (!read_counts()) return Malformed();
  // The version 1 block with 32-bit times, then the second header.
  const uint64_t skip = uint64_t{n[kTime]} * 5 + uint64_t{n[kType]} * 6 + n[kChar] +
                        uint64_t{n[kLeap]} * 8 + n[kStdWall] + n[kUtLocal] + 4 + 16;
  if (skip > d.rest().size()) return Malformed();
  d.Read(static_cast<size_t>(skip));
  if (!read_counts()) return Malformed();

  const auto take = [&d](uint64_t bytes) { return d.Read(static_cast<size_t>(bytes)); };
  DataReader times(take(uint64_t{n[kTime]} * 8));
  const std::string_view type_indices = take(n[kTime]);
  DataReader type_data(take(uint64_t{n[kType]} * 6));
  const std::string_view abbreviations = take(n[kChar]);
  take(uint64_t{n[kLeap]} * 12);
  take(n[kStdWall]);
  take(n[kUtLocal]);
  if (d.failed()) return Malformed();

  Location loc;
  loc.name_ = std::move(name);
  const std::string_view rest = d.rest();
  if (rest.size() > 2 && rest.front() == '\n' && rest.back() == '\n') {
    loc.extend_ = std::string(rest.substr(1, rest.size() - 2));
  }
  // A file without types says nothing useful.
  if (n[kType] == 0) return Malformed();
  loc.types_.reserve(n[kType]);
  for (uint32_t i = 0; i < n[kType]; ++i) {
    const std::optional<uint32_t> offset = type_data.Big4();
    const std::optional<uint8_t> is_dst = type_data.Byte();
    const std::optional<uint8_t> name_index = type_data.Byte();
    if (!offset || !is_dst || !name_index || *name_index >= abbreviations.size()) {
      return Malformed();
    }
    std::string_view abbreviation = abbreviations.substr(*name_index);
    abbreviation = abbreviation.substr(0, abbreviation.find('\0'));
    loc.types_.push_back(
        Type{static_cast<int32_t>(*offset), *is_dst != 0, std::string(abbreviation)});
  }
  loc.transitions_.reserve(n[kTime]);
  for (uint32_t i = 0; i < n[kTime]; ++i) {
    const std::optional<uint64_t> when = times.Big8();
    const auto type = static_cast<uint8_t>(type_indices[i]);
    if (!when || type >= loc.types_.size()) return Malformed();
    loc.transitions_.push_back(Transition{static_cast<int64_t>(*when), type});
  }
  // A zone without transitions (a fixed offset) has one at the start of time.
  if (loc.transitions_.empty()) loc.transitions_.push_back(Transition{kAlpha, 0});
  return loc;
}

size_t Location::FirstType() const {
  // The first type when no transition uses it.
  const bool first_used = std::any_of(transitions_.begin(), transitions_.end(),
                                      [](const Transition& t) { return t.type == 0; });
  if (!first_used) return 0;
  // A first transition into daylight time: the standard type before it.
  if (!transitions_.empty() && types_[transitions_[0].type].is_dst) {
    for (size_t i = transitions_[0].type; i-- > 0;) {
      if (!types_[i].is_dst) return i;
    }
  }
  for (size_t i = 0; i < types_.size(); ++i) {
    if (!types_[i].is_dst) return i;
  }
  return 0;
}

ZoneAt Location::Lookup(int64_t unix_seconds) const {
  const auto zone_of = [this](size_t type) {
    const Type& t = types_[type];
    return ZoneAt{t.abbreviation, t.offset, t.is_dst};
  };
  if (transitions_.empty() || unix_seconds < transitions_[0].when) return zone_of(FirstType());
  // The last transition at or before the instant.
  const auto after = std::upper_bound(
      transitions_.begin(), transitions_.end(), unix_seconds,
      [](int64_t sec, const Transition& t) { return sec < t.when; });
  const auto last = std::prev(after);
  if (after == transitions_.end() && !extend_.empty()) {
    if (std::optional<ZoneAt> ruled = ApplyRule(extend_, unix_seconds)) return *std::move(ruled);
  }
  return zone_of(last->type);
}

gosem::Time Location::In(const gosem::Time& t) const {
  return gosem::Time{t.unix_seconds, t.nanos, OffsetAt(t.unix_seconds)};
}

Expected<Location> LoadLocation(std::string_view name) {
  if (name.empty() || name == "UTC") return Location::Utc();
  if (IsInvalidName(name)) {
    return Fail(std::string(kInvalidLocationName), ErrorCode::kInvalidArgument);
  }
  const std::span<const EmbeddedFile> files = zonefiles::EmbeddedFiles();
  const auto it = std::lower_bound(
      files.begin(), files.end(), name,
      [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  if (it == files.end() || it->path != name) {
    return Fail(std::string(kUnknownTimeZone) + std::string(name), ErrorCode::kNotFound);
  }
  return Location::FromTzif(std::string(name), it->data);
}

std::vector<std::string_view> ZoneNames() {
  std::vector<std::string_view> names;
  for (const EmbeddedFile& file : zonefiles::EmbeddedFiles()) names.push_back(file.path);
  return names;
}

}  // namespace vorn::timezone
