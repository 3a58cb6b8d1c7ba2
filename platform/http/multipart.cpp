/*
 * Writes a multipart body straight to an output it does not own. CreatePart sends the boundary
 * line and the part's header, then returns the one Part object inside the writer, whose Write
 * passes body bytes to the same output. All parts share that object, so a body has to be complete
 * before the next part starts. started_ fixes the boundary and closed_ refuses further parts and
 * body bytes.
 */
#include "platform/http/multipart.h"

#include <algorithm>
#include <array>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"

namespace vorn::http {
namespace {

// Go's escapeQuotes: backslashes and double quotes are escaped with a backslash.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A space is allowed here; SetBoundary refuses it in last place.
bool BoundaryByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

// Thirty bytes become 60 characters, within SetBoundary's limit of 70 and free of anything that
// needs quotes.
std::string RandomBoundary() {
  std::array<unsigned char, 30> bytes{};
  crypto::RandomBytes(bytes);
  return gosem::HexEncode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

MultipartWriter::MultipartWriter(ByteWriter& output)
    : output_(&output), boundary_(RandomBoundary()) {}

Status MultipartWriter::SetBoundary(std::string boundary) {
  // Boundary lines already written would no longer match a new one.
  if (started_) return Fail("mime: SetBoundary called after write");
  if (boundary.empty() || boundary.size() > 70) return Fail("mime: invalid boundary length");
  for (std::size_t i = 0; i < boundary.size(); ++i) {
    const char c = boundary[i];
    if (!BoundaryByte(c) || (c == ' ' && i + 1 == boundary.size())) {
      return Fail("mime: invalid boundary character");
    }
  }
  boundary_ = std::move(boundary);
  return Ok();
}

std::string MultipartWriter::FormDataContentType() const {
  // No escaping is needed inside the quotes, because BoundaryByte admits neither a double quote
  // nor a backslash.
  const bool quote = std::any_of(boundary_.begin(), boundary_.end(), [](char c) {
    return std::string_view("()<>@,;:\\\"/[]?= ").find(c) != std::string_view::npos;
  });
  std::string out = "multipart/form-data; boundary=";
  if (quote) {
    out += '"';
    out += boundary_;
    out += '"';
  } else {
    out += boundary_;
  }
  return out;
}

Expected<ByteWriter*> MultipartWriter::CreatePart(
    std::vector<std::pair<std::string, std::string>> header) {
  if (closed_) return Fail("mime: part created after Close");
  // The line break before a later boundary ends the previous body, so callers do not add one.
  std::string head = started_ ? "\r\n--" : "--";
  started_ = true;
  head += boundary_;
  head += "\r\n";
  // Stable, so values under the same name keep the order they were given in.
  std::stable_sort(header.begin(), header.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : header) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  VORN_TRY(output_->Write(head), "");
  return static_cast<ByteWriter*>(&part_);
}

Expected<ByteWriter*> MultipartWriter::CreateFormFile(std::string_view field,
                                                      std::string_view filename) {
  return CreatePart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(field) +
                                                 "\"; filename=\"" + EscapeQuotes(filename) + "\""},
                     {"Content-Type", "application/octet-stream"}});
}

Expected<ByteWriter*> MultipartWriter::CreateFormField(std::string_view field) {
  return CreatePart({{"Content-Disposition", "form-data; name=\"" + EscapeQuotes(field) + "\""}});
}

Status MultipartWriter::Close() {
  // Set before the write, so parts are refused even if it fails.
  closed_ = true;
  return output_->Write("\r\n--" + boundary_ + "--\r\n");
}

Status MultipartWriter::Part::Write(std::string_view chunk) {
  if (owner_->closed_) return Fail("multipart: can't write to finished part");
  return owner_->output_->Write(chunk);
}

}  // namespace vorn::http
