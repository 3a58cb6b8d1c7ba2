#pragma once
// Time zones of the IANA database that the program carries (Debian's tzdata, embedded at build
// time): LoadLocation finds a zone by name and reads its TZif data, and a Location answers the
// UTC offset and the civil date and time of an instant, with the rules of Go's time package.
// Nothing is read or indexed before the first LoadLocation.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/gosem/rfc3339.h"

namespace vorn::timezone {

/// "time: invalid location name" (kInvalidArgument): a name holding a ".." element or starting
/// with "/" or "\", which Go refuses before any lookup.
inline constexpr std::string_view kInvalidLocationName = "time: invalid location name";
/// "unknown time zone NAME" (kNotFound): a name the database does not hold. "Local" is such a
/// name: the host's zone is never consulted.
inline constexpr std::string_view kUnknownTimeZone = "unknown time zone ";
/// "malformed time zone information" (kInvalidArgument): TZif data that cannot be read, or of
/// version 1 (only the 64-bit data of version 2 and later is read).
inline constexpr std::string_view kMalformedZoneData = "malformed time zone information";

/// What a zone says of one instant.
struct ZoneAt {
  std::string abbreviation;  // "CET", "CEST", "+0530"
  int32_t offset_seconds = 0;  // east of UTC
  bool is_dst = false;
};

/// One zone: its local time types, the transitions between them and the POSIX TZ rule of the
/// file's footer for instants after the last transition. A plain value, safe to share.
class Location {
 public:
  /// The zone "UTC": offset 0 at every instant.
  static Location Utc();
  /// Reads TZif data of version 2 or later (the 64-bit block; the version 1 block before it
  /// is skipped) as Go's time.LoadLocationFromTZData does; fails with kMalformedZoneData.
  [[nodiscard]] static Expected<Location> FromTzif(std::string name, std::string_view data);

  const std::string& name() const { return name_; }
  /// The local time type in effect at `unix_seconds`, as Go's Location.lookup finds it: before
  /// the first transition the zone's first standard type, after the last one the footer's
  /// rule when it reads, else the last transition's type.
  ZoneAt Lookup(int64_t unix_seconds) const;
  int32_t OffsetAt(int64_t unix_seconds) const { return Lookup(unix_seconds).offset_seconds; }
  /// The same instant shown in this zone (its offset at that instant).
  gosem::Time In(const gosem::Time& t) const;
  /// The civil date and time of the instant in this zone.
  gosem::CivilTime CivilAt(const gosem::Time& t) const { return gosem::CivilOf(In(t)); }

 private:
  struct Type {
    int32_t offset = 0;
    bool is_dst = false;
    std::string abbreviation;
  };
  struct Transition {
    int64_t when = 0;
    uint8_t type = 0;
  };
  Location() = default;
  size_t FirstType() const;

  std::string name_;
  std::vector<Type> types_;
  std::vector<Transition> transitions_;
  std::string extend_;  // the footer's TZ rule, or empty
};

/// The zone `name`: "" and "UTC" are Location::Utc(); any other name is looked up among the
/// embedded zone files (exact, case-sensitive) and read. Fails with kInvalidLocationName,
/// kUnknownTimeZone + name, or kMalformedZoneData.
[[nodiscard]] Expected<Location> LoadLocation(std::string_view name);

/// The names of the embedded zones, sorted in byte order.
std::vector<std::string_view> ZoneNames();

}  // namespace vorn::timezone
