/*
 * Records a handler's answer, where the first status wins and freezes a copy of the header as it
 * then stands.
 */
#include "platform/http/recorder.h"

namespace vorn::http {

void ResponseRecorder::WriteHeader(int status) {
  if (wrote_) return;
  wrote_ = true;
  code_ = status;
  sent_ = header_;
}

Status ResponseRecorder::Write(std::string_view body) {
  if (!wrote_) WriteHeader(200);
  body_.append(body);
  return Ok();
}

}  // namespace vorn::http
