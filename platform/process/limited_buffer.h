#pragma once
// LimitedBuffer: the one bounded in-memory sink for a child's output. It keeps what fits
// under its limit and takes every write whole, so the writer (a child's pipe copied through a
// ToWriter, or any ByteWriter user) never sees a failed write and memory stays bounded
// however much the child prints.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/process/command.h"

namespace vorn::process {

class LimitedBuffer final : public ByteWriter {
 public:
  /// A buffer that holds at most `limit` bytes.
  explicit LimitedBuffer(std::size_t limit) : limit_(limit) {}

  /// Appends as much of `chunk` as still fits and drops the rest; always succeeds.
  [[nodiscard]] Status Write(std::string_view chunk) override;
  /// A sink for a Command's output stream that writes here; the buffer must outlive it.
  ToWriter Sink();

  /// What was kept, in the order written.
  const std::string& data() const { return data_; }
  /// True once some written byte did not fit.
  bool dropped() const { return dropped_; }
  std::size_t limit() const { return limit_; }

 private:
  std::string data_;
  std::size_t limit_;
  bool dropped_ = false;
};

}  // namespace vorn::process
