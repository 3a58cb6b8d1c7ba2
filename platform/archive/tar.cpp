/*
 * Writes and reads tar streams front to back in 512-byte blocks, without seeking. On the writing
 * side WriteHeader asks AllowedFormats which formats can hold the entry and takes USTAR, then PAX,
 * then GNU; Write streams the data and Close adds the end marker. On the reading side Next skips
 * what is left of the current entry, folds extension headers into the entry after them and returns
 * it, and Read then delivers its data. Both sides keep the same state: remaining_ counts the data
 * bytes still due, padding_ the filler after them, and failed_ holds an error that later calls
 * repeat.
 */
#include "platform/archive/tar.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"

namespace vorn::archive {
namespace {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kNameSize = 100;
constexpr std::size_t kPrefixSize = 155;
// Serves as padding and end marker when writing, and as the pattern for the end marker when
// reading.
constexpr std::array<char, kBlockSize> kZeroBlock{};

// Field offsets and widths of a header block.
struct Field {
  std::size_t at;
  std::size_t size;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kUid{108, 8};
constexpr Field kGid{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kModTime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kTypeFlag{156, 1};
constexpr Field kLinkName{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kUserName{265, 32};
constexpr Field kGroupName{297, 32};
constexpr Field kDevMajor{329, 8};
constexpr Field kDevMinor{337, 8};
constexpr Field kUstarPrefix{345, 155};
// This field, the USTAR prefix and the GNU times overlap from byte 345 on, so the format must be
// known before these bytes are read.
constexpr Field kStarPrefix{345, 131};
constexpr Field kGnuAccessTime{345, 12};
constexpr Field kGnuChangeTime{357, 12};
constexpr Field kStarTrailer{508, 4};

constexpr std::string_view kMagicGnu = "ustar ";
// The explicit length keeps the NUL in the constant. Without it the view would stop at the NUL and
// could not equal the two-byte field.
constexpr std::string_view kVersionGnu = std::string_view(" \0", 2);
constexpr std::string_view kMagicUstar = std::string_view("ustar\0", 6);
constexpr std::string_view kVersionUstar = "00";
constexpr std::string_view kTrailerStar = std::string_view("tar\0", 4);

// The formats a header may take, as bits (Go's Format).
enum Format : unsigned {
  // Values are single bits so that a set of formats fits one unsigned, and zero means that no
  // format is left. V7 is the lowest bit because ParseHeader uses a greater-than test to find
  // formats with the extra fields.
  kFormatUnknown = 0,
  kFormatV7 = 1,
  kFormatUstar = 2,
  kFormatPax = 4,
  kFormatGnu = 8,
  kFormatStar = 16,
};

using Block = std::array<char, kBlockSize>;

std::span<char> At(Block& block, Field field) {
  return std::span<char>(block).subspan(field.at, field.size);
}
std::string_view At(const Block& block, Field field) {
  return std::string_view(block.data() + field.at, field.size);
}

// Gives the bytes needed to reach the next block boundary, as the negated offset modulo 512. For
// 700 the result is 324, since 700 + 324 = 1024; for a multiple of 512 it is 0.
std::int64_t BlockPadding(std::int64_t offset) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(-offset) & (kBlockSize - 1));
}

// Entries of these types carry no data, whatever their size field says. Writer and reader both
// rely on this to set the data length to zero, so they must agree on the list.
bool IsHeaderOnlyType(char type) {
  switch (type) {
    case kTypeLink:
    case kTypeSymlink:
    case kTypeChar:
    case kTypeBlock:
    case kTypeDir:
    case kTypeFifo:
      return true;
    default:
      return false;
  }
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Go's isASCII ranges over runes: every byte of a multi-byte or invalid sequence is >= 0x80.
bool IsAscii(std::string_view s) {
  // A NUL counts as non-ASCII here, which sends names containing one away from USTAR. An empty
  // string passes.
  return std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || c == '\0';
  });
}

// Drops the offending bytes instead of replacing them, so the result can be shorter or even empty.
std::string ToAscii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (static_cast<unsigned char>(c) < 0x80 && c != '\0') out.push_back(c);
  }
  return out;
}

// The marker bit takes up the first byte's top bit, so an 8-byte field holds -2^56 to 2^56 - 1.
// From 9 bytes on every int64 fits, and returning early also keeps the shift below 64 bits.
bool FitsInBase256(std::size_t n, std::int64_t x) {
  if (n >= 9) return true;
  const unsigned bits = static_cast<unsigned>(n - 1) * 8;
  return x >= -(std::int64_t{1} << bits) && x < (std::int64_t{1} << bits);
}

// One byte is left for the terminator. An 8-byte field has 7 digits and holds up to 2097151; a
// 12-byte field has 11 digits and holds up to 8589934591.
bool FitsInOctal(std::size_t n, std::int64_t x) {
  const unsigned bits = static_cast<unsigned>(n - 1) * 3;
  return x >= 0 && (n >= 22 || x < (std::int64_t{1} << bits));
}

// ---- formatting ---------------------------------------------------------------------------

void FormatString(std::span<char> b, std::string_view s) {
  // A text that fills the field exactly gets no terminator, which the parser's String accepts.
  // Bytes after the terminator are left as they are, so callers pass fields of a zeroed block.
  std::copy_n(s.data(), std::min(s.size(), b.size()), b.data());
  if (s.size() < b.size()) b[s.size()] = '\0';
  // Some readers take a regular file whose truncated name ends in "/" for a directory.
  if (s.size() > b.size() && b.back() == '/') {
    // With a 4-byte field, "ab//cd" is first cut to "ab//", then ended after "ab". At least one
    // slash was removed, so the index below lies inside the field.
    std::string_view kept = s.substr(0, b.size());
    while (!kept.empty() && kept.back() == '/') kept.remove_suffix(1);
    b[kept.size()] = '\0';
  }
}

void FormatOctal(std::span<char> b, std::int64_t x) {
  if (!FitsInOctal(b.size(), x)) x = 0;  // the last resort, as Go's
  std::string s = gosem::FormatInt(x, 8);
  // Pads with zeros up to the last byte, which stays for the NUL: 420 in an 8-byte field becomes
  // "0000644" and a NUL.
  if (b.size() > s.size() + 1) s.insert(0, b.size() - s.size() - 1, '0');
  FormatString(b, s);
}

void FormatNumeric(std::span<char> b, std::int64_t x) {
  if (FitsInOctal(b.size(), x)) return FormatOctal(b, x);
  if (FitsInBase256(b.size(), x)) {
    // Stores the value big-endian in two's complement; the right shift keeps the sign, so a
    // negative number fills the leading bytes with 0xff. The top bit of the first byte then tells
    // the reader that this is not octal: 2097152 in 8 bytes becomes 80 00 00 00 00 20 00 00 in
    // hexadecimal.
    for (std::size_t i = b.size(); i-- > 0;) {
      b[i] = static_cast<char>(x & 0xff);
      x >>= 8;
    }
    b[0] = static_cast<char>(b[0] | 0x80);
    return;
  }
  FormatOctal(b, 0);
}

// The checksum field itself counts as spaces, so the sum is the same before and after it is filled
// in. The two sums differ only when the block has bytes of 0x80 or more; the writer stores the
// unsigned one, and FormatOf accepts either.
std::pair<std::int64_t, std::int64_t> Checksums(const Block& block) {
  std::int64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    const char c = (i >= kChecksum.at && i < kChecksum.at + kChecksum.size) ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return {unsigned_sum, signed_sum};
}

// Must be the last change to a block, because the checksum covers all the other fields. Anything
// written afterwards would make the reader reject the header.
void SetFormat(Block& block, Format format) {
  auto put = [&](Field field, std::string_view value) {
    std::copy(value.begin(), value.end(), At(block, field).begin());
  };
  if (format == kFormatGnu) {
    put(kMagic, kMagicGnu);
    put(kVersion, kVersionGnu);
  } else {
    put(kMagic, kMagicUstar);
    put(kVersion, kVersionUstar);
  }
  const std::span<char> field = At(block, kChecksum);
  // Six digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal. The
  // seventh byte becomes the NUL and the eighth the space set below.
  FormatOctal(field.first(7), Checksums(block).first);
  field[7] = ' ';
}

// Go's path.Split.
std::pair<std::string, std::string> SplitPath(std::string_view name) {
  // The directory keeps its slash: "a/b" gives "a/" and "b", while "a/" gives "a/" and an empty
  // file name.
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(name)};
  return {std::string(name.substr(0, slash + 1)), std::string(name.substr(slash + 1))};
}

struct UstarSplit {
  std::string prefix;
  std::string suffix;
};
// An empty result means either that the name is short enough to need no split or that it cannot be
// split. AllowedFormats calls this after the name proved too long or not ASCII, so there it means
// failure; WriteHeader calls it once USTAR is allowed, so there it means the name fits whole.
std::optional<UstarSplit> SplitUstarPath(std::string_view name) {
  std::size_t length = name.size();
  if (length <= kNameSize || !IsAscii(name)) return std::nullopt;
  // Searching the first 156 characters keeps the slash at index 155 or lower, and thus the prefix
  // within its field. A 170-character name with slashes at 60 and 150 splits at 150 into 150 and
  // 19 characters; with the slash at 60 alone, the suffix would have 109 and the split is refused.
  if (length > kPrefixSize + 1) {
    length = kPrefixSize + 1;
  } else if (name[length - 1] == '/') {
    // A final slash is no place to split, as it would leave the suffix empty.
    --length;
  }
  const std::size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return std::nullopt;
  const std::size_t suffix_length = name.size() - i - 1;
  if (suffix_length > kNameSize || suffix_length == 0 || i > kPrefixSize) return std::nullopt;
  return UstarSplit{std::string(name.substr(0, i)), std::string(name.substr(i + 1))};
}

// For the four text keys the value must be free of NUL; for other keys this is asked of the key
// and the value is not looked at. An equals sign in a key would move the point where the reader
// splits the record.
bool ValidPaxRecord(std::string_view key, std::string_view value) {
  if (key.empty() || key.find('=') != std::string_view::npos) return false;
  if (key == "path" || key == "linkpath" || key == "uname" || key == "gname") {
    return !HasNul(value);
  }
  return !HasNul(key);
}

// The leading length counts its own digits, so it may need a second pass. Key "path" with a
// 91-byte value gives 98, plus 2 digits 100; but "100" has three digits, the record is 101 bytes
// long, and it is built again with 101.
std::string FormatPaxRecord(std::string_view key, std::string_view value) {
  constexpr std::size_t kPadding = 3;  // ' ', '=' and '\n'
  std::size_t size = key.size() + value.size() + kPadding;
  size += std::to_string(size).size();
  std::string record =
      std::to_string(size) + " " + std::string(key) + "=" + std::string(value) + "\n";
  if (record.size() != size) {
    size = record.size();
    record = std::to_string(size) + " " + std::string(key) + "=" + std::string(value) + "\n";
  }
  return record;
}

Error CannotEncode(std::span<const std::string> reasons) {
  std::string message = "archive/tar: cannot encode header";
  std::string joined;
  for (const std::string& reason : reasons) {
    if (reason.empty()) continue;
    if (!joined.empty()) joined += "; and ";
    joined += reason;
  }
  if (!joined.empty()) message += ": " + joined;
  return InvalidArgument(std::move(message));
}
Error CannotEncode(std::string reason) { return CannotEncode(std::span<const std::string>(&reason, 1)); }

// Go's Header.allowedFormats for the fields a TarHeader has (no access or change times, no
// extended attributes, no records of the caller's own, no format asked for).
struct Allowed {
  // Starts with every format the writer can produce, and checks only take bits away. The records
  // in pax are collected on the way and used only if PAX is chosen.
  unsigned formats = kFormatUstar | kFormatPax | kFormatGnu;
  std::map<std::string, std::string> pax;
};
// Each format has one reason string, so when several fields rule out the same format, the last one
// checked is reported.
Expected<Allowed> AllowedFormats(const TarHeader& h) {
  Allowed allowed;
  std::string why_no_ustar, why_no_pax, why_no_gnu, why_only_pax;
  const auto verify_string = [&](std::string_view s, std::size_t size, std::string_view name,
                                 std::string_view pax_key) {
    const bool too_long = s.size() > size;
    const bool allow_long_gnu = pax_key == "path" || pax_key == "linkpath";
    // An overlong name or link target does not rule out GNU, because WriteHeader sends it ahead in
    // an entry of its own.
    if (HasNul(s) || (too_long && !allow_long_gnu)) {
      why_no_gnu = "GNU cannot encode " + std::string(name) + "=" + gosem::Quote(s);
      allowed.formats &= ~kFormatGnu;
    }
    if (!IsAscii(s) || too_long) {
      // An overlong path still suits USTAR if it can be split. The record below is stored even
      // then, since another field may rule USTAR out later.
      if (pax_key != "path" || !SplitUstarPath(s)) {
        why_no_ustar = "USTAR cannot encode " + std::string(name) + "=" + gosem::Quote(s);
        allowed.formats &= ~kFormatUstar;
      }
      allowed.pax[std::string(pax_key)] = std::string(s);
    }
  };
  const auto verify_numeric = [&](std::int64_t n, std::size_t size, std::string_view name,
                                  std::string_view pax_key) {
    const std::string shown = std::string(name) + "=" + std::to_string(n);
    if (!FitsInBase256(size, n)) {
      why_no_gnu = "GNU cannot encode " + shown;
      allowed.formats &= ~kFormatGnu;
    }
    if (!FitsInOctal(size, n)) {
      why_no_ustar = "USTAR cannot encode " + shown;
      allowed.formats &= ~kFormatUstar;
      // Mode and device numbers have no PAX record to move to, so a value too large for octal
      // rules out PAX as well. A mode of 2097152 therefore leaves GNU with its base-256 form.
      if (pax_key.empty()) {
        why_no_pax = "PAX cannot encode " + shown;
        allowed.formats &= ~kFormatPax;
      } else {
        allowed.pax[std::string(pax_key)] = std::to_string(n);
      }
    }
  };
  verify_string(h.name, kName.size, "Name", "path");
  verify_string(h.link_name, kLinkName.size, "Linkname", "linkpath");
  verify_string(h.user_name, kUserName.size, "Uname", "uname");
  verify_string(h.group_name, kGroupName.size, "Gname", "gname");
  verify_numeric(h.mode, kMode.size, "Mode", "");
  verify_numeric(h.uid, kUid.size, "Uid", "uid");
  verify_numeric(h.gid, kGid.size, "Gid", "gid");
  verify_numeric(h.size, kSize.size, "Size", "size");
  verify_numeric(h.dev_major, kDevMajor.size, "Devmajor", "");
  verify_numeric(h.dev_minor, kDevMinor.size, "Devminor", "");
  // A whole-second modification time fits every format's 12 bytes unless it is negative or
  // beyond octal, which only PAX then holds.
  if (!FitsInOctal(kModTime.size, h.modified_seconds)) {
    why_no_ustar = "USTAR cannot encode ModTime=" + std::to_string(h.modified_seconds);
    allowed.formats &= ~kFormatUstar;
    allowed.pax["mtime"] = std::to_string(h.modified_seconds);
  }
  switch (h.type) {
    case kTypeReg:
    case kTypeChar:
    case kTypeBlock:
    case kTypeFifo:
    case kTypeGnuSparse:
      // WriteHeader has by then turned a kTypeRegA entry with such a name into a directory, so
      // this meets types the caller set explicitly.
      if (h.name.ends_with('/')) return Fail(CannotEncode("filename may not have trailing slash"));
      break;
    case kTypeXHeader:
    case kTypeGnuLongName:
    case kTypeGnuLongLink:
      return Fail(CannotEncode(
          "cannot manually encode TypeXHeader, TypeGNULongName, or TypeGNULongLink headers"));
    case kTypeXGlobalHeader: {
      if (h.link_name != "" || h.size != 0 || h.mode != 0 || h.uid != 0 || h.gid != 0 ||
          h.user_name != "" || h.group_name != "" || h.modified_seconds != 0 ||
          h.dev_major != 0 || h.dev_minor != 0) {
        return Fail(CannotEncode("only PAXRecords should be set for TypeXGlobalHeader"));
      }
      why_only_pax = "only PAX supports TypeXGlobalHeader";
      // Masks instead of assigning, so that a format ruled out earlier stays out.
      allowed.formats &= kFormatPax;
      break;
    }
    default:
      break;
  }
  if (!IsHeaderOnlyType(h.type) && h.size < 0) {
    return Fail(CannotEncode("negative size on header-only type"));
  }
  // A name with a NUL ends here: it rules out USTAR and GNU, and the record that PAX would need is
  // invalid too.
  for (const auto& [key, value] : allowed.pax) {
    if (!ValidPaxRecord(key, value)) {
      return Fail(CannotEncode("invalid PAX record: " + gosem::Quote(key + " = " + value)));
    }
  }
  if (allowed.formats == kFormatUnknown) {
    const std::string reasons[] = {why_no_ustar, why_no_pax, why_no_gnu, why_only_pax};
    return Fail(CannotEncode(reasons));
  }
  return allowed;
}

using StringFormatter = void (*)(std::span<char>, std::string_view);
using NumberFormatter = void (*)(std::span<char>, std::int64_t);

// Fills the fields common to all formats; values that may not fit are left to the formatters
// passed in. Magic and checksum are still missing, so each caller must finish with SetFormat.
Block TemplateV7Plus(const TarHeader& h, StringFormatter fmt_string, NumberFormatter fmt_number) {
  Block block{};
  block[kTypeFlag.at] = h.type;
  fmt_string(At(block, kName), h.name);
  fmt_string(At(block, kLinkName), h.link_name);
  fmt_number(At(block, kMode), h.mode);
  fmt_number(At(block, kUid), h.uid);
  fmt_number(At(block, kGid), h.gid);
  fmt_number(At(block, kSize), h.size);
  fmt_number(At(block, kModTime), h.modified_seconds);
  fmt_string(At(block, kUserName), h.user_name);
  fmt_string(At(block, kGroupName), h.group_name);
  fmt_number(At(block, kDevMajor), h.dev_major);
  fmt_number(At(block, kDevMinor), h.dev_minor);
  return block;
}

// Used for PAX blocks, where the full text travels in a record and the field holds a reduced form.
void FormatAsciiString(std::span<char> b, std::string_view s) { FormatString(b, ToAscii(s)); }

// ---- parsing ------------------------------------------------------------------------------

// Collects whether any field failed to parse, as Go's parser does.
struct Parser {
  bool failed = false;

  static std::string String(std::string_view b) {
    const std::size_t nul = b.find('\0');
    return std::string(nul == std::string_view::npos ? b : b.substr(0, nul));
  }

  std::int64_t Octal(std::string_view b) {
    while (!b.empty() && (b.front() == ' ' || b.front() == '\0')) b.remove_prefix(1);
    while (!b.empty() && (b.back() == ' ' || b.back() == '\0')) b.remove_suffix(1);
    // A field of spaces and NULs reads as zero and not as a failure.
    if (b.empty()) return 0;
    const Expected<std::uint64_t> x = gosem::ParseUint(String(b), 8, 64);
    if (!x) {
      failed = true;
      return 0;
    }
    return static_cast<std::int64_t>(*x);
  }

  std::int64_t Numeric(std::string_view b) {
    if (b.empty() || (static_cast<unsigned char>(b[0]) & 0x80) == 0) return Octal(b);
    // Bit 0x40 of the first byte is the sign. Negative numbers are inverted byte by byte,
    // collected as non-negative ones and inverted back at the end: a field full of 0xff collects 0
    // and returns -1.
    const unsigned char inv = (static_cast<unsigned char>(b[0]) & 0x40) != 0 ? 0xff : 0x00;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(b[i]) ^ inv;
      if (i == 0) c &= 0x7f;
      // Checked before the shift, which would otherwise push a used top byte out unnoticed. A
      // 12-byte field can hold more than 64 bits.
      if ((x >> 56) > 0) {
        failed = true;
        return 0;
      }
      x = x << 8 | c;
    }
    // With the top bit in use the value no longer fits a signed 64-bit integer.
    if ((x >> 63) > 0) {
      failed = true;
      return 0;
    }
    return inv == 0xff ? ~static_cast<std::int64_t>(x) : static_cast<std::int64_t>(x);
  }
};

unsigned FormatOf(const Block& block) {
  Parser p;
  const std::int64_t value = p.Octal(At(block, kChecksum));
  const auto [unsigned_sum, signed_sum] = Checksums(block);
  // The checksum is judged before the magic, so a block of arbitrary bytes is turned away before
  // any field is trusted.
  if (p.failed || (value != unsigned_sum && value != signed_sum)) return kFormatUnknown;
  const std::string_view magic = At(block, kMagic);
  const std::string_view version = At(block, kVersion);
  // Star shares the ustar magic and must be recognised first by its trailer.
  if (magic == kMagicUstar && At(block, kStarTrailer) == kTrailerStar) return kFormatStar;
  // Both bits are returned because USTAR and PAX blocks carry the same magic; callers test the
  // result as a mask.
  if (magic == kMagicUstar) return kFormatUstar | kFormatPax;
  if (magic == kMagicGnu && version == kVersionGnu) return kFormatGnu;
  return kFormatV7;
}

// Go's parsePAXTime, in whole seconds rounded down.
Expected<std::int64_t> ParsePaxSeconds(std::string_view s) {
  const std::size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const Expected<std::int64_t> seconds = gosem::ParseInt(whole, 10, 64);
  if (!seconds) return Fail(ErrTarHeader());
  if (dot == std::string_view::npos) return *seconds;
  const std::string_view fraction = s.substr(dot + 1);
  if (fraction.empty()) return *seconds;
  if (fraction.find_first_not_of("0123456789") != std::string_view::npos) {
    return Fail(ErrTarHeader());
  }
  // Digits after the ninth are ignored. "1.5" gives 1 and "-1.5" gives -2, while "-1.0000000001"
  // stays -1. The sign is taken from the text because "-0.5" parses its whole part as 0 and must
  // still give -1.
  const bool has_nanos = fraction.substr(0, 9).find_first_not_of('0') != std::string_view::npos;
  // time.Unix(secs, -nsecs) for a negative time moves one second back when there is a
  // fraction.
  if (!whole.empty() && whole[0] == '-' && has_nanos) return *seconds - 1;
  return *seconds;
}

// Go's parsePAXRecord: one "LEN KEY=VALUE\n" record from the front of `s`.
struct PaxRecord {
  std::string key;
  std::string value;
};
// Moves `s` past the record on success and leaves it alone on failure. In "11 path=ab\n" the
// length covers all 11 bytes: 3 go to the number and the space, 7 to "path=ab" and 1 to the line
// feed.
Expected<PaxRecord> ParsePaxRecord(std::string_view& s) {
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return Fail(ErrTarHeader());
  const Expected<std::int64_t> n = gosem::ParseInt(s.substr(0, space), 10, 64);
  // The upper bound keeps the index of the line feed below inside the text.
  if (!n || *n < 5 || *n > static_cast<std::int64_t>(s.size())) return Fail(ErrTarHeader());
  const std::int64_t rest_length = *n - static_cast<std::int64_t>(space + 1);
  // A number padded with zeros can be longer than the length it states: "00005 " gives 5 - 6 = -1,
  // which must not reach the unsigned casts below.
  if (rest_length <= 0) return Fail(ErrTarHeader());
  const std::string_view rest = s.substr(space + 1);
  const std::string_view record = rest.substr(0, static_cast<std::size_t>(rest_length - 1));
  if (rest[static_cast<std::size_t>(rest_length - 1)] != '\n') return Fail(ErrTarHeader());
  // The first equals sign ends the key, so a value may contain more of them.
  const std::size_t equals = record.find('=');
  if (equals == std::string_view::npos) return Fail(ErrTarHeader());
  PaxRecord out{std::string(record.substr(0, equals)), std::string(record.substr(equals + 1))};
  if (!ValidPaxRecord(out.key, out.value)) return Fail(ErrTarHeader());
  s = rest.substr(static_cast<std::size_t>(rest_length));
  return out;
}

Expected<std::map<std::string, std::string>> ParsePax(std::string_view data) {
  std::map<std::string, std::string> records;
  std::vector<std::string> sparse_map;
  while (!data.empty()) {
    VORN_ASSIGN_OR_RETURN(PaxRecord record, ParsePaxRecord(data), "");
    if (record.key == "GNU.sparse.offset" || record.key == "GNU.sparse.numbytes") {
      // Sparse records must alternate, an offset first and then its byte count, since the order is
      // all that pairs them. A comma in a value is refused because commas join the parts: "0" and
      // "10" become "0,10".
      const bool want_offset = sparse_map.size() % 2 == 0;
      if ((want_offset && record.key != "GNU.sparse.offset") ||
          (!want_offset && record.key != "GNU.sparse.numbytes") ||
          record.value.find(',') != std::string::npos) {
        return Fail(ErrTarHeader());
      }
      sparse_map.push_back(std::move(record.value));
      continue;
    }
    // A repeated key keeps its last value.
    records[record.key] = std::move(record.value);
  }
  if (!sparse_map.empty()) {
    std::string joined;
    for (const std::string& part : sparse_map) joined += (joined.empty() ? "" : ",") + part;
    records["GNU.sparse.map"] = std::move(joined);
  }
  return records;
}

// Fields are changed one by one, so a failure can leave `h` partly merged. pax_records is set at
// the end and thus stays untouched in that case.
Status MergePax(TarHeader& h, const std::map<std::string, std::string>& records) {
  for (const auto& [key, value] : records) {
    if (value.empty()) continue;  // the header's own value stays
    if (key == "path") {
      h.name = value;
    } else if (key == "linkpath") {
      h.link_name = value;
    } else if (key == "uname") {
      h.user_name = value;
    } else if (key == "gname") {
      h.group_name = value;
    } else if (key == "uid" || key == "gid" || key == "size") {
      const Expected<std::int64_t> n = gosem::ParseInt(value, 10, 64);
      if (!n) return Fail(ErrTarHeader());
      (key == "uid" ? h.uid : key == "gid" ? h.gid : h.size) = *n;
    } else if (key == "mtime") {
      VORN_ASSIGN_OR_RETURN(h.modified_seconds, ParsePaxSeconds(value), "");
    } else if (key == "atime" || key == "ctime") {
      // These times have no field in TarHeader, but a malformed one still fails the entry.
      VORN_TRY(ParsePaxSeconds(value), "");
    }
  }
  h.pax_records = records;
  return Ok();
}

// Go's readHeader after the block was read and found not to be zero.
Expected<TarHeader> ParseHeader(const Block& block) {
  const unsigned format = FormatOf(block);
  if (format == kFormatUnknown) return Fail(ErrTarHeader());
  Parser p;
  TarHeader h;
  h.type = block[kTypeFlag.at];
  h.name = Parser::String(At(block, kName));
  h.link_name = Parser::String(At(block, kLinkName));
  h.size = p.Numeric(At(block, kSize));
  h.mode = p.Numeric(At(block, kMode));
  h.uid = p.Numeric(At(block, kUid));
  h.gid = p.Numeric(At(block, kGid));
  h.modified_seconds = p.Numeric(At(block, kModTime));
  if (format > kFormatV7) {
    h.user_name = Parser::String(At(block, kUserName));
    h.group_name = Parser::String(At(block, kGroupName));
    h.dev_major = p.Numeric(At(block, kDevMajor));
    h.dev_minor = p.Numeric(At(block, kDevMinor));
    std::string prefix;
    if ((format & (kFormatUstar | kFormatPax)) != 0) {
      prefix = Parser::String(At(block, kUstarPrefix));
    } else if ((format & kFormatStar) != 0) {
      prefix = Parser::String(At(block, kStarPrefix));
      // The two numbers are parsed for their validity alone: a bad one sets p.failed and rejects
      // the header.
      p.Numeric(At(block, Field{476, 12}));
      p.Numeric(At(block, Field{488, 12}));
    } else if ((format & kFormatGnu) != 0) {
      // A separate parser keeps bad times from failing the whole header; they are taken as a sign
      // that these bytes hold a prefix.
      Parser times;
      if (block[kGnuAccessTime.at] != 0) times.Numeric(At(block, kGnuAccessTime));
      if (block[kGnuChangeTime.at] != 0) times.Numeric(At(block, kGnuChangeTime));
      // A buggy writer put a ustar prefix where GNU keeps its times.
      if (times.failed) {
        const std::string s = Parser::String(At(block, kUstarPrefix));
        if (IsAscii(s)) prefix = s;
      }
    }
    // Undoes SplitUstarPath, which leaves out the slash between the two parts.
    if (!prefix.empty()) h.name = prefix + "/" + h.name;
  }
  // One check covers all numbers read through `p`, so a field added above must be parsed before
  // this line.
  if (p.failed) return Fail(ErrTarHeader());
  return h;
}

}  // namespace

const Error& ErrTarHeader() {
  static const NoDestructor<Error> error("archive/tar: invalid tar header",
                                         ErrorCode::kInvalidArgument);
  return *error;
}

const Error& ErrTarFieldTooLong() {
  static const NoDestructor<Error> error("archive/tar: header field too long",
                                         ErrorCode::kInvalidArgument);
  return *error;
}

// ---- TarWriter ----------------------------------------------------------------------------

Status TarWriter::Flush() {
  if (failed_) return Fail(*failed_);
  // Missing data is reported without setting failed_, so the caller can still supply it. With 700
  // bytes announced and 500 written, the message names 200.
  if (remaining_ > 0) {
    return Fail("archive/tar: missed writing " + std::to_string(remaining_) + " bytes",
                ErrorCode::kFailedPrecondition);
  }
  if (padding_ > 0) {
    if (Status written = sink_->Write(std::string_view(kZeroBlock.data(),
                                                       static_cast<std::size_t>(padding_)));
        !written) {
      failed_ = written.error();
      return written;
    }
  }
  padding_ = 0;
  return Ok();
}

Status TarWriter::WriteBlock(std::string_view block, std::int64_t size, char type) {
  VORN_TRY(Flush(), "");
  if (Status written = sink_->Write(block); !written) {
    failed_ = written.error();
    return written;
  }
  // The size field in the block keeps its value; what changes is that no data is expected after
  // it.
  if (IsHeaderOnlyType(type)) size = 0;
  remaining_ = size;
  padding_ = BlockPadding(size);
  return Ok();
}

// Writes a complete extension entry, header and data. Its padding stays pending and goes out with
// the Flush before the next header.
Status TarWriter::WriteSpecialFile(std::string_view name, std::string_view data, char type,
                                   bool gnu) {
  std::string shown = ToAscii(name);
  if (shown.size() > kNameSize) shown.resize(kNameSize);
  while (!shown.empty() && shown.back() == '/') shown.pop_back();
  Block block{};
  block[kTypeFlag.at] = type;
  FormatString(At(block, kName), shown);
  FormatOctal(At(block, kMode), 0);
  FormatOctal(At(block, kUid), 0);
  FormatOctal(At(block, kGid), 0);
  FormatOctal(At(block, kSize), static_cast<std::int64_t>(data.size()));
  FormatOctal(At(block, kModTime), 0);
  SetFormat(block, gnu ? kFormatGnu : kFormatPax);
  VORN_TRY(WriteBlock(std::string_view(block.data(), block.size()),
                      static_cast<std::int64_t>(data.size()), type),
           "");
  // WriteBlock has just set remaining_ to the length of `data`, so this uses it up exactly.
  return Write(data);
}

Status TarWriter::WriteHeader(const TarHeader& header) {
  if (closed_) return Fail("archive/tar: write after close", ErrorCode::kFailedPrecondition);
  VORN_TRY(Flush(), "");
  // Works on a copy, because the type may be resolved and the name replaced by its suffix.
  TarHeader h = header;
  if (h.type == kTypeRegA) h.type = h.name.ends_with('/') ? kTypeDir : kTypeReg;
  VORN_ASSIGN_OR_RETURN(const Allowed allowed, AllowedFormats(h), "");
  // USTAR comes first because it needs no extension entries; each later branch runs only if the
  // formats before it were ruled out.
  if ((allowed.formats & kFormatUstar) != 0) {
    std::string prefix;
    if (std::optional<UstarSplit> split = SplitUstarPath(h.name)) {
      prefix = std::move(split->prefix);
      h.name = std::move(split->suffix);
    }
    Block block = TemplateV7Plus(h, FormatString, FormatOctal);
    FormatString(At(block, kUstarPrefix), prefix);
    SetFormat(block, kFormatUstar);
    return WriteBlock(std::string_view(block.data(), block.size()), h.size, h.type);
  }
  if ((allowed.formats & kFormatPax) != 0) {
    const bool global = h.type == kTypeXGlobalHeader;
    if (!allowed.pax.empty() || global) {
      std::string data;
      for (const auto& [key, value] : allowed.pax) data += FormatPaxRecord(key, value);
      std::string name;
      char type = kTypeXHeader;
      if (global) {
        name = h.name.empty() ? "GlobalHead.0.0" : h.name;
        type = kTypeXGlobalHeader;
      } else {
        const auto [dir, file] = SplitPath(h.name);
        name = gosem::Join({dir, "PaxHeaders.0", file});
      }
      // ReadSpecialFile applies the same limit, so records that pass here are not too long for the
      // reader.
      if (data.size() > kMaxSpecialFileBytes) return Fail(ErrTarFieldTooLong());
      VORN_TRY(WriteSpecialFile(name, data, type, false), "");
      // A global header consists of its records alone, so no entry block follows.
      if (global) return Ok();
    }
    // Fields that do not fit end up shortened or as 0 here; the records written just before carry
    // their real values.
    Block block = TemplateV7Plus(h, FormatAsciiString, FormatOctal);
    SetFormat(block, kFormatPax);
    return WriteBlock(std::string_view(block.data(), block.size()), h.size, h.type);
  }
  constexpr std::string_view kLongName = "././@LongLink";
  if (h.name.size() > kNameSize) {
    // The long name goes out before the entry it belongs to, with a NUL at which the reader cuts
    // it. The entry's own field then holds just the first 100 bytes.
    VORN_TRY(WriteSpecialFile(kLongName, h.name + std::string(1, '\0'), kTypeGnuLongName, true),
             "");
  }
  if (h.link_name.size() > kNameSize) {
    VORN_TRY(WriteSpecialFile(kLongName, h.link_name + std::string(1, '\0'), kTypeGnuLongLink,
                              true),
             "");
  }
  Block block = TemplateV7Plus(h, FormatString, FormatNumeric);
  SetFormat(block, kFormatGnu);
  return WriteBlock(std::string_view(block.data(), block.size()), h.size, h.type);
}

Status TarWriter::Write(std::string_view chunk) {
  if (failed_) return Fail(*failed_);
  if (closed_) return Fail("archive/tar: write after close", ErrorCode::kFailedPrecondition);
  const bool too_long = static_cast<std::int64_t>(chunk.size()) > remaining_;
  // The part that fits is written before the error is returned: with 10 bytes due, a chunk of 15
  // writes 10 and fails. This error is not kept, so the entry is complete and the next header may
  // follow.
  if (too_long) chunk = chunk.substr(0, static_cast<std::size_t>(remaining_));
  if (!chunk.empty()) {
    if (Status written = sink_->Write(chunk); !written) {
      // Kept for good, since it is unknown how much of the chunk reached the sink.
      failed_ = written.error();
      return written;
    }
    remaining_ -= static_cast<std::int64_t>(chunk.size());
  }
  if (too_long) return Fail("archive/tar: write too long", ErrorCode::kOutOfRange);
  return Ok();
}

Status TarWriter::Close() {
  if (closed_) return Ok();
  // An entry with data missing fails here and leaves the writer open, so it can be completed and
  // closed again.
  VORN_TRY(Flush(), "");
  closed_ = true;
  for (int i = 0; i < 2; ++i) {
    if (Status written = sink_->Write(std::string_view(kZeroBlock.data(), kZeroBlock.size()));
        !written) {
      failed_ = written.error();
      return written;
    }
  }
  return Ok();
}

// ---- TarReader ----------------------------------------------------------------------------

Status TarReader::Skip(std::int64_t n) {
  std::array<char, 32 * 1024> buffer;
  while (n > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, buffer.size()));
    VORN_ASSIGN_OR_RETURN(const std::size_t got, source_->Read(std::span(buffer).first(want)),
                          "");
    // An input that ends inside an entry's data is an error, unlike one that ends inside the
    // padding.
    if (got == 0) return Fail(ErrUnexpectedEof());
    n -= static_cast<std::int64_t>(got);
  }
  return Ok();
}

Expected<std::string> TarReader::ReadSpecialFile() {
  // As Go: up to one byte past the bound is read before the length is judged, so an input
  // that ends first reports its end.
  const bool too_long = remaining_ > static_cast<std::int64_t>(kMaxSpecialFileBytes);
  // The buffer depends on the limit and not on the size the header claims, so a huge claim cannot
  // force a huge allocation.
  std::string data(
      static_cast<std::size_t>(std::min<std::int64_t>(remaining_, kMaxSpecialFileBytes + 1)),
      '\0');
  // Reads through this reader's own Read, which counts remaining_ down along with it.
  VORN_TRY(ReadFull(*this, data), "");
  if (too_long) return Fail(ErrTarFieldTooLong());
  return data;
}

// Makes both endings permanent around NextEntry: after a failure or the end of the archive, the
// source is not touched again.
Expected<std::optional<TarHeader>> TarReader::Next() {
  if (failed_) return Fail(*failed_);
  if (ended_) return std::optional<TarHeader>();
  Expected<std::optional<TarHeader>> next = NextEntry();
  if (!next) {
    failed_ = next.error();
  } else if (!*next) {
    ended_ = true;
  }
  return next;
}

Expected<std::optional<TarHeader>> TarReader::NextEntry() {
  // These collect what extension headers say about the next ordinary entry. They live for one
  // call, so nothing carries over to the entry after it.
  std::map<std::string, std::string> pax;
  std::string long_name;
  std::string long_link;
  Block block;
  while (true) {
    // Passes over data the caller left unread, so an entry need not be read to its end.
    VORN_TRY(Skip(remaining_), "");
    remaining_ = 0;
    // Go reads the padding with tryReadFull: an input that ends inside it ends the archive.
    if (padding_ > 0) {
      VORN_ASSIGN_OR_RETURN(
          const std::size_t got,
          ReadUpTo(*source_, std::span(block).first(static_cast<std::size_t>(padding_))), "");
      if (got < static_cast<std::size_t>(padding_)) return std::optional<TarHeader>();
    }
    padding_ = 0;
    VORN_ASSIGN_OR_RETURN(std::size_t got, ReadUpTo(*source_, block), "");
    // An archive may simply stop at a block boundary without an end marker; a partial block is an
    // error.
    if (got == 0) return std::optional<TarHeader>();
    if (got < block.size()) return Fail(ErrUnexpectedEof());
    // Two zero blocks end the archive, and so does one at the very end of the input. A single one
    // followed by anything else is an invalid header.
    if (block == kZeroBlock) {
      VORN_ASSIGN_OR_RETURN(got, ReadUpTo(*source_, block), "");
      if (got == 0) return std::optional<TarHeader>();
      if (got < block.size()) return Fail(ErrUnexpectedEof());
      if (block == kZeroBlock) return std::optional<TarHeader>();
      return Fail(ErrTarHeader());
    }
    VORN_ASSIGN_OR_RETURN(TarHeader header, ParseHeader(block), "");
    // Runs twice for an ordinary entry: first with the size from the block, then again after the
    // PAX records, which may replace the size or, through a longer name, decide the type.
    const auto start_data = [&](const TarHeader& h) -> Status {
      const std::int64_t size = IsHeaderOnlyType(h.type) ? 0 : h.size;
      if (size < 0) return Fail(ErrTarHeader());
      remaining_ = size;
      padding_ = BlockPadding(size);
      return Ok();
    };
    VORN_TRY(start_data(header), "");
    switch (header.type) {
      case kTypeXHeader:
      case kTypeXGlobalHeader: {
        VORN_ASSIGN_OR_RETURN(const std::string data, ReadSpecialFile(), "");
        Expected<std::map<std::string, std::string>> parsed = ParsePax(data);
        if (!parsed) return Fail(ErrTarHeader());
        // Replaces what an earlier extension header gave: of two in a row, only the records of the
        // second apply.
        pax = std::move(*parsed);
        if (header.type == kTypeXGlobalHeader) {
          // Go keeps no records when one of them does not parse, and reports nothing.
          const bool merged = MergePax(header, pax).has_value();
          // Built afresh so that fields half changed by a failed merge do not reach the caller,
          // apart from the name.
          TarHeader global;
          global.type = header.type;
          global.name = header.name;
          if (merged) global.pax_records = std::move(pax);
          return std::optional<TarHeader>(std::move(global));
        }
        continue;
      }
      case kTypeGnuLongName:
      case kTypeGnuLongLink: {
        VORN_ASSIGN_OR_RETURN(const std::string data, ReadSpecialFile(), "");
        (header.type == kTypeGnuLongName ? long_name : long_link) = Parser::String(data);
        continue;
      }
      default:
        break;
    }
    VORN_TRY(MergePax(header, pax), "");
    // Applied after the PAX records, so a GNU long name wins over a "path" record. The type is
    // resolved below, once the final name is known.
    if (!long_name.empty()) header.name = long_name;
    if (!long_link.empty()) header.link_name = long_link;
    if (header.type == kTypeRegA) header.type = header.name.ends_with('/') ? kTypeDir : kTypeReg;
    VORN_TRY(start_data(header), "");
    return std::optional<TarHeader>(std::move(header));
  }
}

Expected<std::size_t> TarReader::Read(std::span<char> buffer) {
  if (failed_) return Fail(*failed_);
  // Zero marks the end of the entry's data, and is also the answer to an empty buffer.
  if (remaining_ == 0 || buffer.empty()) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(buffer.size())));
  Expected<std::size_t> got = source_->Read(buffer.first(want));
  // The source ran dry while data was still due, so this must not look like the regular end of the
  // entry.
  if (got && *got == 0) got = Fail(ErrUnexpectedEof());
  if (!got) {
    failed_ = got.error();
    return got;
  }
  remaining_ -= static_cast<std::int64_t>(*got);
  return got;
}

}  // namespace vorn::archive
