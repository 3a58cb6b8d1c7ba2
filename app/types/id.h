#pragma once
// ID: a UUID identifier with its text, JSON and SQL forms and the UUID's own operations as
// RFC 4122 defines them; NilID, UnmarshalID and UUIDPattern, the pattern of identifier
// literals.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/types/errors.h"
#include "platform/base/error.h"
#include "platform/sql/scan_target.h"
#include "platform/sql/value.h"

namespace re2 {
class RE2;
}
namespace vorn::crypto {
class RandomSource;
}

namespace vorn::types {

/// The variant field of a UUID (the top bits of byte 8).
enum class UuidVariant { kInvalid, kRFC4122, kReserved, kMicrosoft, kFuture };

/// "RFC4122", "Reserved", "Microsoft", "Future" or "Invalid".
std::string_view UuidVariantName(UuidVariant variant);

/// The domain of a DCE security UUID (version 2): 0 person, 1 group, 2 organisation.
/// "Person", "Group", "Org", else "Domain<n>".
std::string UuidDomainName(std::uint8_t domain);

/// The timestamp of a time-based UUID: 100-nanosecond intervals since 1582-10-15T00:00:00Z.
struct UuidTime {
  std::int64_t ticks = 0;

  /// Seconds and nanoseconds since the Unix epoch.
  std::pair<std::int64_t, std::int64_t> UnixTime() const;

  friend bool operator==(const UuidTime&, const UuidTime&) = default;
};

/// One UUID. The nil ID (all 16 bytes zero) is the default value and stands for "none": it is
/// empty, invalid, JSON null and SQL NULL. Plain data: copyable, comparable, ordered by bytes.
class ID {
 public:
  /// The nil ID.
  ID() = default;
  explicit ID(const sql::Uuid& bytes) : bytes_(bytes) {}

  /// Reads a UUID in one of its four written forms: the 36-character text form, the same
  /// after "urn:uuid:" (any letter case), the same between one extra character at each end
  /// (38 characters, as braces) and 32 hexadecimal digits; digits in either case. Fails with
  /// kInvalidArgument: "invalid UUID length: %d", "invalid urn prefix: %q" or
  /// "invalid UUID format".
  [[nodiscard]] static Expected<ID> Parse(std::string_view text);

  /// The random (version 4) UUID made of 16 random bytes: the version and variant bits set
  /// as RFC 4122 section 4.4 says, the other 122 bits kept.
  static ID NewRandom(sql::Uuid random_bytes);
  /// NewRandom of 16 bytes drawn from `random`: a new random (version 4) ID.
  static ID NewRandom(crypto::RandomSource& random);

  const sql::Uuid& bytes() const { return bytes_; }

  /// The text form: lower-case hexadecimal in groups of 8, 4, 4, 4 and 12 joined by "-".
  std::string String() const;
  bool Empty() const { return IsZero(); }
  bool IsZero() const { return bytes_ == sql::Uuid{}; }
  /// Nothing to clean.
  void Clean() {}
  /// "incorrect" for the nil ID; every other ID is valid.
  I18NErrors Valid() const;

  /// null for the nil ID, else the text form as a JSON string.
  std::string MarshalJSON() const;
  /// null gives the nil ID; a JSON string is read as Scan reads a text; anything else fails
  /// with Go's JSON error. On failure the ID is unchanged.
  [[nodiscard]] Status UnmarshalJSON(std::string_view json);

  /// SQL NULL gives the nil ID; a UUID value is copied; a text or bytes value is the nil ID
  /// when empty and is parsed otherwise (a parse failure is returned as Parse gives it); any
  /// other kind fails with "invalid type for UUID". On failure the ID is unchanged.
  [[nodiscard]] Status Scan(const sql::Value& value);
  /// SQL NULL for the nil ID, else the text form.
  sql::Value Value() const;
  std::vector<sql::Value> Values() const { return {Value()}; }
  /// One target scanning into this ID (which must outlive it).
  std::vector<sql::ScanTarget> Pointers() {
    return {[this](const sql::Value& value) { return Scan(value); }};
  }

  // ---- the UUID's fields (RFC 4122, section 4.1) ----

  /// The version number, the top four bits of byte 6 (1 time-based, 2 DCE security, 3 name
  /// with MD5, 4 random, 5 name with SHA-1).
  int Version() const { return bytes_[6] >> 4; }
  UuidVariant Variant() const;
  /// The 60-bit timestamp of time_low, time_mid and time_hi (meaningful for version 1 and 2).
  UuidTime Time() const;
  /// The 14-bit clock sequence.
  int ClockSequence() const;
  /// The last 6 bytes, the node.
  std::array<std::uint8_t, 6> NodeID() const;
  /// The domain of a DCE security UUID (byte 9).
  std::uint8_t Domain() const { return bytes_[9]; }
  /// The local identifier of a DCE security UUID (bytes 0 to 3, big-endian); Go names it ID.
  std::uint32_t LocalID() const;
  /// "urn:uuid:" followed by the text form.
  std::string URN() const;
  /// The text form.
  std::string MarshalText() const { return String(); }
  /// The 16 bytes.
  std::string MarshalBinary() const;
  /// Parses as Parse does (empty input fails with "invalid UUID length: 0").
  [[nodiscard]] Status UnmarshalText(std::string_view text);
  /// Exactly 16 bytes, else "invalid UUID (got %d bytes)".
  [[nodiscard]] Status UnmarshalBinary(std::string_view data);

  friend bool operator==(const ID&, const ID&) = default;
  friend std::strong_ordering operator<=>(const ID&, const ID&) = default;

 private:
  sql::Uuid bytes_{};
};

/// The nil ID, all zeros.
const ID& NilID();

/// An ID from text as Scan reads a text: the empty text gives the nil ID, anything else is
/// parsed (errors as ID::Parse).
[[nodiscard]] Expected<ID> UnmarshalID(std::string_view text);

/// The pattern of identifier literals: hyphenated hexadecimal in either case, version digit 1
/// to 8, variant digit 8, 9, a or b. Compiled once, safe to use from any thread.
const re2::RE2& UUIDPattern();
/// True when `text` matches UUIDPattern().
bool MatchesUUIDPattern(std::string_view text);

}  // namespace vorn::types
