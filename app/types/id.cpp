/*
 * Parses, formats, generates and takes apart 16-byte UUIDs. Text from JSON and SQL goes through
 * UnmarshalID, which maps empty text to the nil ID and hands the rest to Parse, while
 * UnmarshalText calls Parse directly and so rejects empty text. On the way out, JSON and SQL write
 * null for the nil ID and otherwise use String. The field readers pick bits out of the stored
 * bytes without checking that the version gives those bits a meaning.
 */
#include "app/types/id.h"

#include <span>

#include <re2/re2.h>

#include "app/types/go_json.h"
#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/strconv.h"
#include "platform/json/writer.h"

namespace vorn::types {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written by two hexadecimal digits, or -1.
int HexByte(char high, char low) {
  const int h = HexValue(high);
  const int l = HexValue(low);
  // Both digits are checked before they are combined, since -1 must not reach the shift; "f4"
  // gives 15 * 16 + 4 = 244.
  return h < 0 || l < 0 ? -1 : (h << 4) | l;
}

Error InvalidFormat() { return InvalidArgument("invalid UUID format"); }

// RFC 4122's timestamp starts at the Gregorian reform, 1582-10-15: this many 100-ns intervals
// before the Unix epoch.
constexpr std::int64_t kGregorianToUnixTicks = 122192928000000000;

}  // namespace

std::string_view UuidVariantName(UuidVariant variant) {
  switch (variant) {
    case UuidVariant::kRFC4122: return "RFC4122";
    case UuidVariant::kReserved: return "Reserved";
    case UuidVariant::kMicrosoft: return "Microsoft";
    case UuidVariant::kFuture: return "Future";
    case UuidVariant::kInvalid: return "Invalid";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "Invalid";
}

std::string UuidDomainName(std::uint8_t domain) {
  switch (domain) {
    case 0: return "Person";
    case 1: return "Group";
    case 2: return "Org";
    default: return "Domain" + std::to_string(domain);
  }
}

std::pair<std::int64_t, std::int64_t> UuidTime::UnixTime() const {
  const std::int64_t since_unix = ticks - kGregorianToUnixTicks;
  // Ten million ticks make a second and each remaining tick is 100 ns. Division truncates toward
  // zero, so one tick before the Unix epoch gives {0, -100}.
  return {since_unix / 10000000, (since_unix % 10000000) * 100};
}

Expected<ID> ID::Parse(std::string_view text) {
  std::string_view s = text;
  // The length alone selects the form; the hyphenated forms are cut down so that their text starts
  // at s[0] and share the code after the switch.
  switch (s.size()) {
    case 36: break;
    case 36 + 9: {
      // Compared without regard to ASCII case, as strings.EqualFold does for this prefix.
      constexpr std::string_view kPrefix = "urn:uuid:";
      for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != kPrefix[i]) {
          // Quotes the prefix as it was given, not lower-cased.
          return FailInvalid("invalid urn prefix: " + gosem::Quote(s.substr(0, kPrefix.size())));
        }
      }
      s.remove_prefix(kPrefix.size());
      break;
    }
    case 36 + 2:
      // One character at each end, whatever they are; only the first is looked past, the last
      // lies beyond the 36 characters read.
      s.remove_prefix(1);
      break;
    case 32: {
      sql::Uuid bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int b = HexByte(s[i * 2], s[i * 2 + 1]);
        if (b < 0) return Fail(InvalidFormat());
        bytes[i] = static_cast<std::uint8_t>(b);
      }
      return ID(bytes);
    }
    default: return FailInvalid("invalid UUID length: " + std::to_string(s.size()));
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return Fail(InvalidFormat());
  // Offset of the first digit of each byte's pair, stepping over the hyphens at 8, 13, 18 and 23:
  // byte 3 is read at 6 and 7, byte 4 at 9 and 10.
  static constexpr std::size_t kDigitPairs[16] = {0,  2,  4,  6,  9,  11, 14, 16,
                                                  19, 21, 24, 26, 28, 30, 32, 34};
  sql::Uuid bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int b = HexByte(s[kDigitPairs[i]], s[kDigitPairs[i] + 1]);
    if (b < 0) return Fail(InvalidFormat());
    bytes[i] = static_cast<std::uint8_t>(b);
  }
  return ID(bytes);
}

ID ID::NewRandom(sql::Uuid random_bytes) {
  // Replaces the high half of byte 6 with 4 and the top two bits of byte 8 with binary 10: 0x5a
  // becomes 0x4a in byte 6 and 0x9a in byte 8. With these bits set the result can't be the nil ID,
  // even from zero input.
  random_bytes[6] = static_cast<std::uint8_t>((random_bytes[6] & 0x0f) | 0x40);
  random_bytes[8] = static_cast<std::uint8_t>((random_bytes[8] & 0x3f) | 0x80);
  return ID(random_bytes);
}

ID ID::NewRandom(crypto::RandomSource& random) {
  sql::Uuid bytes{};
  random.Fill(std::span<unsigned char>(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
  return NewRandom(bytes);
}

std::string ID::String() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping and 32 + 4 = 36
    // characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHexDigits[bytes_[i] >> 4]);
    out.push_back(kHexDigits[bytes_[i] & 0xf]);
  }
  return out;
}

I18NErrors ID::Valid() const {
  if (IsZero()) return {IncorrectErr()};
  return {};
}

std::string ID::MarshalJSON() const {
  if (IsZero()) return "null";
  return json::Quote(String());
}

Status ID::UnmarshalJSON(std::string_view json) {
  VORN_ASSIGN_OR_RETURN(const std::optional<std::string> text, detail::ReadStringOrNull(json), "");
  if (!text) {
    *this = ID();
    return Ok();
  }
  VORN_ASSIGN_OR_RETURN(*this, UnmarshalID(*text), "");
  return Ok();
}

Status ID::Scan(const sql::Value& value) {
  if (value.is_null()) {
    *this = ID();
    return Ok();
  }
  // Tried before text, because a UUID value already holds the bytes and needs no parsing.
  if (const std::optional<sql::Uuid> uuid = value.IfUuid()) {
    bytes_ = *uuid;
    return Ok();
  }
  if (const std::optional<std::string_view> text = value.IfTextOrBytes()) {
    VORN_ASSIGN_OR_RETURN(*this, UnmarshalID(*text), "");
    return Ok();
  }
  return FailInvalid("invalid type for UUID");
}

sql::Value ID::Value() const {
  if (IsZero()) return sql::Value::Null();
  return sql::Value::Text(String());
}

UuidVariant ID::Variant() const {
  const std::uint8_t b = bytes_[8];
  // The masks test a growing run of leading ones: 10 is RFC 4122, 110 Microsoft, 111 future. What
  // remains has the top bit clear and is reserved; kInvalid is not returned here.
  if ((b & 0xc0) == 0x80) return UuidVariant::kRFC4122;
  if ((b & 0xe0) == 0xc0) return UuidVariant::kMicrosoft;
  if ((b & 0xe0) == 0xe0) return UuidVariant::kFuture;
  return UuidVariant::kReserved;
}

UuidTime ID::Time() const {
  // time_low (bytes 0-3), time_mid (4-5) and time_hi (6-7 without the version) as one number.
  const auto be = [this](std::size_t at, std::size_t count) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < count; ++i) n = (n << 8) | bytes_[at + i];
    return n;
  };
  // The text puts the low part first, so the parts are shifted back into order: c232ab00-9414-11ec
  // gives 0x1ec9414c232ab00. The mask drops the version digit, and 60 bits leave the result
  // non-negative.
  return UuidTime{be(0, 4) | (be(4, 2) << 32) | ((be(6, 2) & 0xfff) << 48)};
}

// The mask removes the two variant bits: 0xb3c8 becomes 0x33c8.
int ID::ClockSequence() const { return ((bytes_[8] << 8) | bytes_[9]) & 0x3fff; }

std::array<std::uint8_t, 6> ID::NodeID() const {
  std::array<std::uint8_t, 6> node{};
  for (std::size_t i = 0; i < node.size(); ++i) node[i] = bytes_[10 + i];
  return node;
}

std::uint32_t ID::LocalID() const {
  // Byte 0 is widened to unsigned first, since shifted as an int by 24 a value from 0x80 up would
  // reach the sign bit.
  return (static_cast<std::uint32_t>(bytes_[0]) << 24) | (bytes_[1] << 16) | (bytes_[2] << 8) |
         bytes_[3];
}

std::string ID::URN() const { return "urn:uuid:" + String(); }

std::string ID::MarshalBinary() const {
  // The explicit length keeps zero bytes in the string.
  return std::string(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
}

Status ID::UnmarshalText(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(*this, Parse(text), "");
  return Ok();
}

Status ID::UnmarshalBinary(std::string_view data) {
  // Checked before the first byte is written, so a wrong length leaves the ID as it was.
  if (data.size() != bytes_.size()) {
    return FailInvalid("invalid UUID (got " + std::to_string(data.size()) + " bytes)");
  }
  for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(data[i]);
  return Ok();
}

const ID& NilID() {
  static const ID nil;
  return nil;
}

Expected<ID> UnmarshalID(std::string_view text) {
  // The one difference from Parse, which fails on empty text with length 0.
  if (text.empty()) return ID();
  return ID::Parse(text);
}

const RE2& UUIDPattern() {
  static const NoDestructor<RE2> re(
      R"((?i)^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$)");
  return *re;
}

// The pattern is anchored at both ends, so a partial match still has to cover the whole text.
bool MatchesUUIDPattern(std::string_view text) { return RE2::PartialMatch(text, UUIDPattern()); }

}  // namespace vorn::types
