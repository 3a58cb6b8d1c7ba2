#include "scripts/sservices/aiworker/dockerfilter/engine_log.h"

#include <cstddef>
#include <cstdint>

namespace vorn::dockerfilter {

std::string UnframeEngineLog(std::string_view stream) {
  constexpr std::size_t kHeader = 8;
  std::string text;
  while (stream.size() >= kHeader) {
    std::uint32_t length = 0;
    for (std::size_t i = 4; i < kHeader; ++i) {
      length = (length << 8) | static_cast<unsigned char>(stream[i]);
    }
    stream.remove_prefix(kHeader);
    if (length > stream.size()) break;
    text.append(stream.substr(0, length));
    stream.remove_prefix(length);
  }
  return text;
}

}  // namespace vorn::dockerfilter
