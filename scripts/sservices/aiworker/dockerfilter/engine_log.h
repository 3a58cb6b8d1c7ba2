#pragma once
// The Docker Engine's multiplexed log stream (the logs of a container created without a
// terminal, and an attached exec's output): frames of an 8-byte header and a payload.

#include <string>
#include <string_view>

namespace vorn::dockerfilter {

/// The payloads of `stream` joined in arrival order, standard output and standard error
/// alike. Each frame is a header of 8 bytes, of which bytes 4 to 7 are the payload's length
/// as a big-endian 32-bit number (byte 0, the stream, is not read), and the payload. Reading
/// ends when fewer than 8 bytes remain or at a payload longer than what remains, which is
/// dropped.
std::string UnframeEngineLog(std::string_view stream);

}  // namespace vorn::dockerfilter
