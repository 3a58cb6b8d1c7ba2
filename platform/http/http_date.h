#pragma once
// ParseHTTPDate: the dates of HTTP headers in the three forms RFC 9110 asks a recipient to
// accept, read as Go's http.ParseTime reads them.

#include <optional>
#include <string_view>

#include "platform/gosem/rfc3339.h"

namespace vorn::http {

/// Reads `text` with Go's time.Parse in the layouts of http.ParseTime, the first that fits
/// winning: IMF-fixdate "Mon, 02 Jan 2006 15:04:05 GMT", RFC 850 "Monday, 02-Jan-06 15:04:05
/// MST" and ANSI C asctime "Mon Jan _2 15:04:05 2006". As Go reads them: day and month names
/// in any letter case (the day name is not checked against the date), runs of spaces count
/// as one, the hour may have one digit, a fraction after the seconds (".5" or ",5") is
/// kept, a two-digit year of 69 or more is 19YY and else 20YY. The zone of the RFC 850 form
/// must look like one (UTC, GMT with an hour offset, +hh, three to five capitals); the fields
/// are always read as UTC, which is what Go does when the process's zone is UTC. Returns
/// nullopt when no layout fits or a field is out of range (day past its month's end, hour
/// 24, second 60).
std::optional<gosem::Time> ParseHTTPDate(std::string_view text);

}  // namespace vorn::http
