#pragma once
// The Docker Engine's multiplexed log stream (the logs of a container created without a
// terminal, and an attached exec's output): frames of an 8-byte header and a payload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::dockerfilter {

/// Takes the stream apart as it arrives. Each frame is a header of 8 bytes, of which byte 0
/// is the stream (1 standard output, 2 standard error) and bytes 4 to 7 the payload's length
/// as a big-endian 32-bit number, and the payload. A frame cut between two pieces waits for
/// the next one; what of a frame has not arrived when the stream ends is dropped.
class EngineLogReader {
 public:
  /// Called with each whole frame's stream byte and payload, in arrival order; an error stops
  /// the reading and is Feed's result.
  using Sink = std::function<Status(std::uint8_t stream, std::string_view payload)>;

  /// Reads `piece`, the next bytes of the stream.
  [[nodiscard]] Status Feed(std::string_view piece, const Sink& sink);
  /// Bytes of a frame not yet whole.
  std::size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

/// The payloads of `stream` joined in arrival order, standard output and standard error
/// alike (EngineLogReader, the stream byte not read). Reading ends when fewer than 8 bytes
/// remain or at a payload longer than what remains, which is dropped.
std::string UnframeEngineLog(std::string_view stream);

}  // namespace vorn::dockerfilter
