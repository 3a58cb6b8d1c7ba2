/*
 * Reads, checks and writes template manifests, and walks template archives member by member.
 * Decoding and encoding a manifest share one field table, and decoding ends in Manifest::Validate,
 * which relies on the name and version rules here. WalkArchive pulls bytes through gzip, then a
 * byte budget, then the tar reader, and holds each header against SafePath and the limits before
 * its content is handed out. Calls share nothing but the field table and the name pattern, each
 * built on first use.
 */
#include "scripts/templateformat/templateformat.h"

#include <array>
#include <charconv>
#include <set>
#include <span>
#include <utility>

#include <re2/re2.h>

#include "platform/compress/gzip.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/unicode/unicode.h"
#include "scripts/appdef/semver.h"

namespace vorn::templateformat {
namespace {

constexpr std::size_t kMaxManifestBytes = 16384;
// With both limits at this ceiling the stream budget in WalkArchive is 2^40 + 2048 * 2^40 + 10241,
// a little over 2^51, so the sum stays well inside std::int64_t.
constexpr std::int64_t kMaxLimit = std::int64_t{1} << 40;

// The order of the calls is the order of the keys in the encoded text, and Strict makes an unknown
// key an error.
const json::Record<Manifest>& ManifestJson() {
  static const json::Record<Manifest> table = json::Fields<Manifest>("templateformat.Manifest")
                                                  .Strict()
                                                  .Int("format", &Manifest::Format)
                                                  .Text("name", &Manifest::Name)
                                                  .Text("version", &Manifest::Version)
                                                  .Text("description", &Manifest::Description)
                                                  .Text("changes", &Manifest::Changes)
                                                  .Text("min_cli", &Manifest::MinCLI)
                                                  .Go("MinCLI")
                                                  .Text("visibility", &Manifest::Visibility);
  return table;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error Unsafe() { return Error("unsafe or oversized template archive", ErrorCode::kInvalidArgument); }

// Reads and drops the rest of `reader`.
Status Drain(ByteReader& reader) {
  std::array<char, 32 * 1024> buffer;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, reader.Read(buffer), "");
    // Zero bytes read means the end of the stream.
    if (n == 0) return Ok();
  }
}

bool WindowsDevice(std::string_view segment) {
  // Only the text before the first dot counts, so "COM1.tar.gz" is the device com1. "lpt10" is too
  // long and "com0" has a digit out of range, so both pass.
  const std::string stem = gosem::ToLowerString(segment.substr(0, segment.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

Status Manifest::Validate() const {
  const bool valid = Format == 1 && ValidName(Name) && ValidVersion(Version) &&
                     Description.size() <= 4000 && Changes.size() <= 8000 &&
                     ValidVersion(MinCLI) && (Visibility == "private" || Visibility == "shared");
  if (!valid) return Fail("invalid template manifest", ErrorCode::kInvalidArgument);
  return Ok();
}

std::string EncodeManifest(const Manifest& manifest) {
  return json::WriteIndented(ManifestJson().Write(manifest)) + "\n";
}

Status DecodeManifest(ByteReader& reader, Manifest& manifest) {
  // One byte more than allowed: a count of 16385 proves the input too long without reading the
  // rest, while 16384 is still accepted.
  std::string text(kMaxManifestBytes + 1, '\0');
  VORN_ASSIGN_OR_RETURN(const std::size_t size, ReadUpTo(reader, std::span<char>(text)), "");
  if (size > kMaxManifestBytes) {
    return Fail("oversized template manifest", ErrorCode::kInvalidArgument);
  }
  text.resize(size);
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix first, json::ParseFirst(text), "");
  // Writes straight into the caller's manifest, so the values stay there when a later check fails.
  // A bad key or type is therefore reported before stray text after the object.
  VORN_TRY(ManifestJson().ReadInto(first.value, manifest), "");
  for (std::size_t i = first.end; i < text.size(); ++i) {
    if (!IsJsonSpace(text[i])) return Fail("invalid manifest", ErrorCode::kInvalidArgument);
  }
  return manifest.Validate();
}

Expected<Limits> ConfiguredLimits(const EnvLookup& lookup) {
  Limits limits;
  // The pointers aim into `limits`, so each parsed value lands in place; on a bad variable the
  // half-filled struct is dropped.
  const std::pair<std::string_view, std::int64_t*> variables[] = {
      {"VORN_TEMPLATES_MAX_ARCHIVE_BYTES", &limits.ArchiveBytes},
      {"VORN_TEMPLATES_MAX_EXPANDED_BYTES", &limits.ExpandedBytes},
      {"VORN_TEMPLATES_MAX_FILES", &limits.Files},
      {"VORN_TEMPLATES_ACCOUNT_BYTES", &limits.AccountBytes},
  };
  for (const auto& [name, target] : variables) {
    const std::optional<std::string> value = lookup(name);
    if (!value || value->empty()) continue;
    std::int64_t parsed = 0;
    const char* begin = value->data();
    const char* end = begin + value->size();
    // Go's strconv.ParseInt takes one leading sign, "+" included.
    const char* digits = begin != end && *begin == '+' ? begin + 1 : begin;
    const auto [ptr, ec] = std::from_chars(digits, end, parsed);
    // from_chars takes a minus but no plus, so the plus was skipped by hand and "+-1" has to be
    // refused here. "1e3" stops at the "e" and fails `ptr == end`; an overflowing number sets
    // `ec`.
    const bool well_formed = ec == std::errc() && ptr == end && digits != end &&
                             !(digits != begin && *digits == '-');
    if (!well_formed || parsed < 1 || parsed > kMaxLimit) {
      return Fail(std::string("invalid ").append(name), ErrorCode::kInvalidArgument);
    }
    *target = parsed;
  }
  return limits;
}

bool ValidName(std::string_view name) {
  // Compiled once and never freed, so it stays usable while statics are destroyed.
  static const RE2* const part = new RE2("^[a-z0-9][a-z0-9-]{0,62}$");
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view space = name.substr(0, slash);
  // Cut at the first slash only; a second one stays in `rest`, where the pattern refuses it.
  const std::string_view rest = name.substr(slash + 1);
  return RE2::FullMatch(space, *part) && RE2::FullMatch(rest, *part);
}

bool ValidVersion(std::string_view version) {
  return version.size() <= 128 && appdef::ValidSemVer(version);
}

int Compare(std::string_view a, std::string_view b) { return appdef::CompareSemVer(a, b); }

bool SafePath(std::string_view path) {
  // 1: valid UTF-8 without control characters or the characters Windows refuses.
  if (!gosem::ValidString(path)) return false;
  for (const char ch : path) {
    // Where char is signed, the bytes of non-ASCII letters are negative and would count as control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
      case '<': case '>': case '"': case '|': case '?': case '*':
      // 2: separators and line ends of other systems.
      case '\\': case ':':
        return false;
      default:
        break;
    }
  }
  if (path.empty() || path.size() > 1024) return false;
  // 3 and 4: clean, relative, not leaving the root.
  if (gosem::Clean(path) != path) return false;
  if (path.starts_with("/") || path == ".." || path.starts_with("../")) return false;
  // 5 to 7: each segment.
  std::string_view rest = path;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Windows drops trailing dots and spaces, so "a." could land on "a". The path "." is already
    // clean and is caught only here.
    if (segment.empty() || segment == "." || segment.ends_with(' ') || segment.ends_with('.')) {
      return false;
    }
    const std::string lower = gosem::ToLowerString(segment);
    // Compares whole segments at every depth, so "docs/.GIT/x" fails and "docs/.gitignore" passes.
    if (lower == ".git" || lower == ".vorn-template.json") return false;
    if (WindowsDevice(segment)) return false;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return true;
}

Status WalkArchive(ByteReader& reader, const Limits& limits, const MemberVisitor& visitor) {
  VORN_ASSIGN_OR_RETURN(std::unique_ptr<compress::GzipReader> gzip,
                        compress::GzipReader::Create(reader), "");
  // One more byte than the stream may hold: a stream that uses the whole budget is too big.
  const auto budget =
      static_cast<std::uint64_t>(limits.ExpandedBytes + 2048 * limits.Files + 10241);
  // Sits between gzip and tar, so it counts decompressed bytes with headers and padding. The
  // default limits give 209715200 + 20480000 + 10241 = 230205441.
  LimitedReader bounded(*gzip, budget);
  archive::TarReader tar(bounded);
  std::set<std::string> files;
  std::set<std::string> directories;
  std::int64_t count = 0;
  std::int64_t total = 0;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::optional<archive::TarHeader> header, tar.Next(), "");
    if (!header) break;
    ++count;
    total += header->size;
    // The old NUL type marks a regular file too, except that a trailing slash makes it a
    // directory.
    const bool regular = header->type == archive::kTypeReg ||
                         (header->type == archive::kTypeRegA && !header->name.ends_with("/"));
    // Decided from the header alone, before any content is read. Count and sum include this
    // member, so exactly reaching a limit is allowed.
    if (!regular || !SafePath(header->name) || header->size < 0 ||
        total > limits.ExpandedBytes || count > limits.Files) {
      return Fail(Unsafe());
    }
    // Names are compared composed and in lower case, so spellings that one file system may merge
    // share a key.
    std::string key = gosem::ToLowerString(unicode::NormalizeNFC(header->name));
    if (files.contains(key) || directories.contains(key)) return Fail(Unsafe());
    // Climbs from "a/b/c" to "a/b" and "a", and stops at ".". This catches "a" followed by "a/b";
    // the reverse order is caught above, through `directories`.
    for (std::string parent = gosem::Dir(key); parent != "."; parent = gosem::Dir(parent)) {
      if (files.contains(parent)) {
        return Fail("conflicting archive paths", ErrorCode::kInvalidArgument);
      }
      directories.insert(parent);
    }
    files.insert(std::move(key));
    if (visitor) {
      // The visitor gets the name as stored, not the folded key.
      VORN_TRY(visitor(*header, tar), "");
    } else {
      VORN_TRY(Drain(tar), "");
    }
  }
  // The tar reader may stop at its end blocks. Reading on counts what follows against the budget
  // and reaches the gzip trailer, so a bad checksum is still reported.
  VORN_TRY(Drain(bounded), "");
  if (count == 0 || bounded.left() == 0) {
    return Fail("empty or oversized template archive", ErrorCode::kInvalidArgument);
  }
  return Ok();
}

}  // namespace vorn::templateformat
