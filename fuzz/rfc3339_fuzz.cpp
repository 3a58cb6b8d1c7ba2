// The RFC 3339 and calendar-date readers: whatever they accept, the writers give text that
// reads back as exactly the same time (for offsets the two-digit hour of the writer can show),
// and the calendar fields of an accepted time are in range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/rfc3339.h"

namespace {

void CheckFields(const vorn::gosem::Time& t) {
  const vorn::gosem::CivilTime c = vorn::gosem::CivilOf(t);
  VORN_CHECK(c.year >= 0 && c.year <= 9999, "an accepted time has a year outside 0000-9999");
  VORN_CHECK(c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31, "bad month or day");
  VORN_CHECK(c.hour < 24 && c.minute < 60 && c.second < 60, "bad time of day");
  VORN_CHECK(t.nanos >= 0 && t.nanos < 1000000000, "nanoseconds out of range");
  VORN_CHECK(vorn::gosem::TimeOf(c, t.offset_seconds) == t, "TimeOf(CivilOf(t)) is not t");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gosem = vorn::gosem;
  const std::string_view text = vorn::fuzz::AsText(data, size);

  if (const auto t = gosem::ParseRfc3339(text)) {
    CheckFields(*t);
    const std::string written = gosem::FormatRfc3339(*t);
    if (t->offset_seconds > -100 * 3600 && t->offset_seconds < 100 * 3600) {
      const auto again = gosem::ParseRfc3339(written);
      VORN_CHECK(again.has_value(), "the reader refused what the writer wrote");
      VORN_CHECK(*again == *t, "the written text reads back as another time");
      VORN_CHECK(gosem::FormatRfc3339(*again) == written, "the writer is not stable");
    }
  }
  if (const auto d = gosem::ParseDate(text)) {
    CheckFields(*d);
    VORN_CHECK(d->offset_seconds == 0 && d->unix_seconds % 86400 == 0,
               "a date is not midnight UTC");
    VORN_CHECK(gosem::FormatDate(*d) == text, "an accepted date is written differently");
  }
  return 0;
}
