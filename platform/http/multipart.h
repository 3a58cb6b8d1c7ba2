#pragma once
// MultipartWriter: Go's mime/multipart.Writer, the writer of a multipart body (a form upload,
// a multi-range reply). Each part starts with the boundary line and its header; Close writes
// the closing boundary.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

namespace vorn::http {

/// 30 random bytes in lower-case hexadecimal, as Go's multipart writer draws its boundary.
std::string RandomBoundary();

class MultipartWriter {
 public:
  /// A writer with a random boundary over `output`, which must outlive it.
  explicit MultipartWriter(ByteWriter& output);

  const std::string& Boundary() const { return boundary_; }
  /// Replaces the random boundary before anything is written: 1 to 70 bytes of letters,
  /// digits and "'()+_,-./:=? ", not ending in a blank ("mime: invalid boundary character");
  /// "mime: SetBoundary called after write" once a part was started.
  [[nodiscard]] Status SetBoundary(std::string boundary);
  /// "multipart/form-data; boundary=" and the boundary, quoted when it holds a character
  /// that a media-type parameter must quote.
  std::string FormDataContentType() const;

  /// Starts a part with `header` (written sorted by name, each value on its own line) and
  /// returns the writer of its body, valid until the next part or Close.
  [[nodiscard]] Expected<ByteWriter*> CreatePart(
      std::vector<std::pair<std::string, std::string>> header);
  /// A part of Content-Disposition `form-data; name="FIELD"; filename="FILE"` (quotes and
  /// backslashes escaped) and Content-Type application/octet-stream.
  [[nodiscard]] Expected<ByteWriter*> CreateFormFile(std::string_view field,
                                                     std::string_view filename);
  /// A part of Content-Disposition `form-data; name="FIELD"`.
  [[nodiscard]] Expected<ByteWriter*> CreateFormField(std::string_view field);
  /// Writes the closing boundary line.
  [[nodiscard]] Status Close();

 private:
  class Part final : public ByteWriter {
   public:
    explicit Part(MultipartWriter& owner) : owner_(&owner) {}
    [[nodiscard]] Status Write(std::string_view chunk) override;

   private:
    MultipartWriter* owner_;
  };

  ByteWriter* output_;
  std::string boundary_;
  bool started_ = false;
  bool closed_ = false;
  Part part_{*this};
};

}  // namespace vorn::http
