#pragma once
// Content types of files: one fixed table of extensions, the same on every host (the
// entries of Go's built-in table), and content sniffing by the WHATWG MIME Sniffing standard
// as Go's net/http.DetectContentType applies it.

#include <cstddef>
#include <string_view>

namespace vorn::mime {

/// The bytes sniffing looks at.
inline constexpr std::size_t kSniffBytes = 512;

/// The type of an extension with its leading dot (".css" gives "text/css; charset=utf-8"),
/// matched exactly, then in lower case as Go's mime.TypeByExtension does (".CSS" matches);
/// "" when the table has none. The table: .avif .css .gif .htm .html .jpeg .jpg .js .json .mjs
/// .pdf .png .svg .wasm .webp .xml.
std::string_view TypeByExtension(std::string_view ext);

/// The type the first kSniffBytes bytes of `data` show, as Go's DetectContentType: HTML,
/// XML, PDF, PostScript, byte-order marks, images, audio and video, fonts, archives and
/// WebAssembly by signature; "text/plain; charset=utf-8" when no binary byte appears; else
/// "application/octet-stream". Never fails.
std::string_view DetectContentType(std::string_view data);

/// TypeByExtension of `ext`, or DetectContentType of `data` when the table has none.
std::string_view ContentType(std::string_view ext, std::string_view data);

}  // namespace vorn::mime
