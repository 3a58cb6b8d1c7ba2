#pragma once
// Points in time in RFC 3339 text with the rules of Go's time package: ParseRfc3339 is
// time.Parse(time.RFC3339Nano, …), FormatRfc3339 is Format(time.RFC3339Nano), and ParseDate /
// FormatDate use the calendar-date layout "2006-01-02".

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gosem {

/// A point in time with the zone offset it was written in. The instant is `unix_seconds`
/// (seconds since 1970-01-01T00:00:00Z, negative before) plus `nanos` (always 0..999999999);
/// `offset_seconds` (east of UTC) says only how the time is shown, so two times are the same
/// instant when SameInstant says so, whatever their offsets. `==` compares all three fields;
/// CompareInstants orders by the instant alone.
struct Time {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;
  int32_t offset_seconds = 0;

  friend bool operator==(const Time&, const Time&) = default;
};

/// The instants of `a` and `b` in order (Go's Time.Compare): offsets do not matter.
std::strong_ordering CompareInstants(const Time& a, const Time& b);
/// True when both name the same instant (Go's Time.Equal).
inline bool SameInstant(const Time& a, const Time& b) { return CompareInstants(a, b) == 0; }

/// `t` moved on by `d` (Go's Time.Add), shown in the offset of `t`.
Time AddDuration(const Time& t, std::chrono::nanoseconds d);
/// The same instant shown in UTC (Go's Time.UTC).
inline Time InUTC(const Time& t) { return Time{t.unix_seconds, t.nanos, 0}; }

/// The calendar fields of a time as shown in its own offset (proleptic Gregorian, year 0 is
/// 1 BC; month 1..12, day 1..31).
struct CivilTime {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};
CivilTime CivilOf(const Time& t);
/// The time of the given fields, read in the zone `offset_seconds` east of UTC. The fields
/// must be in range (month 1..12, day valid for the month, hour 0..23, minute and second
/// 0..59, nanosecond 0..999999999).
Time TimeOf(const CivilTime& civil, int32_t offset_seconds);

/// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm)" as Go 1.19's time.Parse does with the
/// layout "2006-01-02T15:04:05.999999999Z07:00": the hour may have one digit, the fraction
/// up to nine digits after "." or ",", "T" and "Z" are upper case only, and the offset's
/// digits are not range-checked. Fails with kInvalidArgument and Go's message (the text
/// quoted as Go's time package quotes, bytes past ASCII as \xNN):
///   parsing time "TEXT" as "2006-01-02T15:04:05.999999999Z07:00": cannot parse "REST" as "ELEM"
///   parsing time "TEXT": month out of range   (also hour, minute, second)
///   parsing time "TEXT": day out of range      (2024-02-30, 2023-02-29, day 00)
///   parsing time "TEXT": extra text: "REST"
[[nodiscard]] Expected<Time> ParseRfc3339(std::string_view text);

/// Writes `t` as Go's Format(time.RFC3339Nano): the fields in `t`'s own offset, the fraction
/// with trailing zeros dropped (none at all for a whole second), "Z" for offset 0 and
/// "±hh:mm" otherwise (seconds of the offset are not written).
std::string FormatRfc3339(const Time& t);

/// Reads "YYYY-MM-DD" as time.Parse("2006-01-02", …): midnight UTC of that day. Fails with
/// the messages of ParseRfc3339, the layout named being "2006-01-02".
[[nodiscard]] Expected<Time> ParseDate(std::string_view text);

/// The date of `t` in its own offset as Format("2006-01-02").
std::string FormatDate(const Time& t);

}  // namespace vorn::gosem
