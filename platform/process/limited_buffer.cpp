/*
 * Keeps the prefix of each chunk that still fits and reports success either way.
 */
#include "platform/process/limited_buffer.h"

#include <algorithm>

namespace vorn::process {

Status LimitedBuffer::Write(std::string_view chunk) {
  // The min keeps this unsigned subtraction from wrapping.
  const std::size_t room = limit_ - std::min(limit_, data_.size());
  if (chunk.size() > room) dropped_ = true;
  data_.append(chunk.substr(0, room));
  return Ok();
}

ToWriter LimitedBuffer::Sink() {
  return ToWriter{[this](std::string_view chunk) { return Write(chunk); }};
}

}  // namespace vorn::process
