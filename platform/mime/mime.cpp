/*
 * Picks a MIME type for content, first from its file extension and then from its leading bytes.
 * ContentType asks TypeByExtension, which searches a fixed table, and falls back to
 * DetectContentType when that gives an empty view. Detection walks kSignatures in order and
 * returns the type of the first entry whose matcher accepts the data. The returned views point at
 * string literals, so callers need not keep the input alive.
 */
#include "platform/mime/mime.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/gosem/strings.h"

namespace vorn::mime {
namespace {

struct Extension {
  std::string_view ext;
  std::string_view type;
};

// Go's built-in table, fixed here so that generated sources do not depend on the host's
// mime.types files.
constexpr std::array<Extension, 16> kExtensions = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

// Compares bytes exactly, leading dot included. No entry has an empty type, so an empty result can
// only mean that the extension is not in the table.
std::string_view Lookup(std::string_view ext) {
  for (const Extension& entry : kExtensions) {
    if (entry.ext == ext) return entry.type;
  }
  return {};
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// White space as the standard defines it for sniffing: tab, line feed, form feed, carriage
// return and space.
bool IsWhiteSpace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// A byte that ends an HTML tag name: space or ">".
bool IsTagEnd(unsigned char b) { return b == ' ' || b == '>'; }

unsigned char At(std::string_view data, std::size_t i) { return static_cast<unsigned char>(data[i]); }

// The kinds of signature, tried in the standard's order.
enum class Kind { kHtml, kMasked, kExact, kMp4, kText };

// Which fields count depends on kind: kMp4 and kText leave pattern and mask empty because their
// matchers carry the rule in code.
struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // kMasked only; as long as the pattern
  std::string_view type;
  bool skip_white_space = false;  // kMasked only
};

using namespace std::string_view_literals;

// The first match wins, so order matters. The text entry must stay last, since it would also
// accept input such as "%PDF-". Patterns holding NUL bytes need the sv suffix; without it the view
// would stop at the first NUL. Bytes with a zero mask match anything but still count towards the
// length, so the two bytes FE FF alone do not match the UTF-16 entry, which is four bytes long.
constexpr Signature kSignatures[] = {
    {Kind::kHtml, "<!DOCTYPE HTML", {}, kHtml},
    {Kind::kHtml, "<HTML", {}, kHtml},
    {Kind::kHtml, "<HEAD", {}, kHtml},
    {Kind::kHtml, "<SCRIPT", {}, kHtml},
    {Kind::kHtml, "<IFRAME", {}, kHtml},
    {Kind::kHtml, "<H1", {}, kHtml},
    {Kind::kHtml, "<DIV", {}, kHtml},
    {Kind::kHtml, "<FONT", {}, kHtml},
    {Kind::kHtml, "<TABLE", {}, kHtml},
    {Kind::kHtml, "<A", {}, kHtml},
    {Kind::kHtml, "<STYLE", {}, kHtml},
    {Kind::kHtml, "<TITLE", {}, kHtml},
    {Kind::kHtml, "<B", {}, kHtml},
    {Kind::kHtml, "<BODY", {}, kHtml},
    {Kind::kHtml, "<BR", {}, kHtml},
    {Kind::kHtml, "<P", {}, kHtml},
    {Kind::kHtml, "<!--", {}, kHtml},
    {Kind::kMasked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", true},
    {Kind::kExact, "%PDF-", {}, "application/pdf"},
    {Kind::kExact, "%!PS-Adobe-", {}, "application/postscript"},
    // Byte-order marks.
    {Kind::kMasked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {Kind::kMasked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {Kind::kMasked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, kText},
    // Images.
    {Kind::kExact, "\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {Kind::kExact, "\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {Kind::kExact, "BM", {}, "image/bmp"},
    {Kind::kExact, "GIF87a", {}, "image/gif"},
    {Kind::kExact, "GIF89a", {}, "image/gif"},
    {Kind::kMasked, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {Kind::kExact, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {Kind::kExact, "\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    // Audio and video.
    {Kind::kMasked, "FORM\x00\x00\x00\x00" "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {Kind::kMasked, "ID3", "\xFF\xFF\xFF", "audio/mpeg"},
    {Kind::kMasked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {Kind::kMasked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {Kind::kMasked, "RIFF\x00\x00\x00\x00" "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {Kind::kMasked, "RIFF\x00\x00\x00\x00WAVE"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    {Kind::kMp4, {}, {}, "video/mp4"},
    {Kind::kExact, "\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    // Fonts: the embedded OpenType signature "LP" at offset 34.
    {Kind::kMasked, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {Kind::kExact, "\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {Kind::kExact, "OTTO", {}, "font/otf"},
    {Kind::kExact, "ttcf", {}, "font/collection"},
    {Kind::kExact, "wOFF", {}, "font/woff"},
    {Kind::kExact, "wOF2", {}, "font/woff2"},
    // Archives.
    {Kind::kExact, "\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {Kind::kExact, "PK\x03\x04"sv, {}, "application/zip"},
    {Kind::kExact, "Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {Kind::kExact, "Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {Kind::kExact, "\x00\x61\x73\x6D"sv, {}, "application/wasm"},
    {Kind::kText, {}, {}, kText},
};

// Case-insensitive for the letters of the pattern (their ASCII upper case), followed by a
// tag-ending byte.
bool MatchesHtml(std::string_view data, std::string_view tag) {
  // One byte more than the tag is needed, as the terminator must be present too: "<B" at the very
  // end of the data does not match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = At(data, i);
    const unsigned char want = static_cast<unsigned char>(tag[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). This is done only where the pattern has
    // a letter, because it would also change '<' (0x3C) to 0x1C.
    if (want >= 'A' && want <= 'Z') b &= 0xDF;
    if (b != want) return false;
  }
  // The terminator keeps short tags from claiming longer ones: "<body>" fails against "<B" because
  // 'o' follows, and matches at "<BODY".
  return IsTagEnd(At(data, tag.size()));
}

// Only the data is masked, not the pattern, so any pattern bit that the mask clears must be zero
// or the entry could never match. The mask is indexed by pattern position and must be at least as
// long.
bool MatchesMasked(std::string_view data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    if ((At(data, i) & static_cast<unsigned char>(sig.mask[i])) !=
        static_cast<unsigned char>(sig.pattern[i])) {
      return false;
    }
  }
  return true;
}

// Reads four bytes without a length check, so the caller must make sure they exist. Each byte is
// widened before the shift; 00 00 00 18 gives 24.
uint32_t BigEndian32(std::string_view data) {
  return (uint32_t{At(data, 0)} << 24) | (uint32_t{At(data, 1)} << 16) |
         (uint32_t{At(data, 2)} << 8) | uint32_t{At(data, 3)};
}

// An ISO base media file whose "ftyp" box names an "mp4" brand (the major brand at offset 8
// or a compatible brand after the version at offset 12).
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const uint32_t box_size = BigEndian32(data);
  // The whole box has to lie inside the data, which keeps the brand reads below in range.
  // DetectContentType has already cut the data, so a box longer than kSniffBytes is not
  // recognised.
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // A box of 24 bytes has brands at offsets 8, 16 and 20. Only three bytes of each are compared,
  // so "mp41" and "mp42" both match. A size of 8 or less leaves nothing to check and gives false.
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// No byte that only binary data holds.
bool IsText(std::string_view data) {
  for (const char c : data) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass, as do all bytes from 0x20
    // up, so text in other encodings is not ruled out. Empty data passes as well.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view TypeByExtension(std::string_view ext) {
  if (const std::string_view type = Lookup(ext); !type.empty()) return type;
  // Tried only after the exact spelling fails, so ".HTML" is found as ".html". The result points
  // into the table, not into the temporary lower-case string.
  return Lookup(gosem::ToLowerString(ext));
}

std::string_view DetectContentType(std::string_view data) {
  // Cut before anything else, so that white space skipping and every matcher work within the same
  // window.
  data = data.substr(0, kSniffBytes);
  std::size_t first_non_ws = 0;
  while (first_non_ws < data.size() && IsWhiteSpace(At(data, first_non_ws))) ++first_non_ws;
  // For empty or all-white-space data this is empty: the HTML and XML matchers then fail on
  // length, and if no other signature matches, the text entry accepts it as plain text.
  const std::string_view trimmed = data.substr(first_non_ws);
  for (const Signature& sig : kSignatures) {
    bool matched = false;
    switch (sig.kind) {
      case Kind::kHtml: matched = MatchesHtml(trimmed, sig.pattern); break;
      // Leading white space is skipped only where the entry asks for it, as the XML one does. The
      // other masked signatures must start at the first byte of the data.
      case Kind::kMasked: matched = MatchesMasked(sig.skip_white_space ? trimmed : data, sig); break;
      case Kind::kExact: matched = data.starts_with(sig.pattern); break;
      case Kind::kMp4: matched = MatchesMp4(data); break;
      case Kind::kText: matched = IsText(trimmed); break;
    }
    if (matched) return sig.type;
  }
  // Reached when no signature fits and the data holds a byte that IsText rejects.
  return "application/octet-stream";
}

// A known extension decides without a look at the data, so ".png" gives image/png whatever the
// bytes are.
std::string_view ContentType(std::string_view ext, std::string_view data) {
  if (const std::string_view type = TypeByExtension(ext); !type.empty()) return type;
  return DetectContentType(data);
}

}  // namespace vorn::mime
