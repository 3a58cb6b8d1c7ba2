#pragma once
// ResponseRecorder: a ResponseWriter that keeps the status, the header as it was sent and the
// body, for handler tests.

#include <string>
#include <string_view>

#include "platform/http/http.h"

namespace vorn::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  Header& header() override { return header_; }
  /// Keeps the first status and a copy of the header at that moment.
  void WriteHeader(int status) override;
  /// Appends to the body, sending 200 first when no status was sent.
  [[nodiscard]] Status Write(std::string_view body) override;

  /// The status sent, 200 when the handler sent none.
  int Code() const { return wrote_ ? code_ : 200; }
  /// The header as sent (as it is now when nothing was sent yet).
  const Header& Result() const { return wrote_ ? sent_ : header_; }
  const std::string& Body() const { return body_; }
  bool WroteHeader() const { return wrote_; }

 private:
  Header header_;
  Header sent_;
  std::string body_;
  int code_ = 200;
  bool wrote_ = false;
};

}  // namespace vorn::http
