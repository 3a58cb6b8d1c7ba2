// The client's response reader over any bytes a server might send: it reads a head within its
// limit (a three-digit status, not informational unless 101, HTTP/1.0 or 1.1, field
// names and values free of line breaks) or fails with a malformed-response, size or
// end-of-stream error; the body it then yields never holds more bytes than were sent.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/net/conn.h"
#include "platform/net/http_exchange.h"

namespace {

// A connection whose peer sent `data` and then closed, handing it out in small reads so that
// every boundary of the reader's buffer is crossed.
class ReplayConn final : public vorn::net::Conn {
 public:
  explicit ReplayConn(std::string_view data) : data_(data) {}

  vorn::Expected<std::size_t> Read(const vorn::Context&, std::span<char> buffer) override {
    const std::size_t n = std::min({buffer.size(), data_.size(), std::size_t{7}});
    std::copy_n(data_.data(), n, buffer.data());
    data_.remove_prefix(n);
    return n;
  }
  vorn::Status Write(const vorn::Context&, std::string_view) override { return {}; }
  bool SupportsCloseWrite() const override { return false; }
  vorn::Status CloseWrite() override { return vorn::Fail("unsupported"); }
  void Close() override { data_ = {}; }
  std::string LocalAddress() const override { return "@"; }
  std::string RemoteAddress() const override { return "@"; }

 private:
  std::string_view data_;
};

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  for (const bool head_request : {false, true}) {
    ReplayConn conn(text);
    const vorn::net::ReadResponseOptions options{.max_header_bytes = 2048,
                                                 .head_request = head_request};
    vorn::Expected<vorn::net::ClientResponse> response =
        vorn::net::ReadResponse(vorn::Context::Background(), conn, options);
    if (!response) {
      const vorn::Error& e = response.error();
      VORN_CHECK(e.Is(vorn::ErrUnexpectedEof()) ||
                     e.HasCode(vorn::ErrorCode::kInvalidArgument) ||
                     e.HasCode(vorn::ErrorCode::kResourceExhausted),
                 "an unexpected kind of failure");
      continue;
    }
    // Three digits, as Go's reader takes them ("001" is status 1); informational answers are
    // skipped.
    VORN_CHECK(response->status >= 0 && response->status <= 999, "a status of other digits");
    VORN_CHECK(response->status < 100 || response->status >= 200 || response->status == 101,
               "an informational answer");
    VORN_CHECK(response->version == 10 || response->version == 11, "an unknown version");
    VORN_CHECK(!HasLineBreak(response->reason), "a line break in the reason");
    for (const vorn::net::HeaderField& f : response->fields) {
      VORN_CHECK(!f.name.empty() && !HasLineBreak(f.name), "a bad field name");
      VORN_CHECK(!HasLineBreak(f.value), "a line break in a field value");
    }
    std::size_t body_bytes = 0;
    std::array<char, 512> piece;
    for (;;) {
      vorn::Expected<std::size_t> got = response->body->Read(piece);
      if (!got || *got == 0) break;
      body_bytes += *got;
      VORN_CHECK(body_bytes <= size, "a body larger than what was sent");
    }
    if (head_request) VORN_CHECK(body_bytes == 0 || response->status == 101, "a body after HEAD");
  }
  return 0;
}
