#include "scripts/sservices/aiworker/dockerfilter/engine_log.h"

namespace vorn::dockerfilter {

namespace {

constexpr std::size_t kHeader = 8;

}  // namespace

Status EngineLogReader::Feed(std::string_view piece, const Sink& sink) {
  // The frames whole in the piece are read from it directly; only a cut one is kept.
  std::string joined;
  std::string_view rest = piece;
  if (!buffer_.empty()) {
    joined = std::move(buffer_) + std::string(piece);
    buffer_.clear();
    rest = joined;
  }
  while (rest.size() >= kHeader) {
    std::uint32_t length = 0;
    for (std::size_t i = 4; i < kHeader; ++i) {
      length = (length << 8) | static_cast<unsigned char>(rest[i]);
    }
    if (rest.size() - kHeader < length) break;
    VORN_TRY(sink(static_cast<std::uint8_t>(rest[0]), rest.substr(kHeader, length)), "");
    rest.remove_prefix(kHeader + length);
  }
  buffer_.assign(rest);
  return Ok();
}

std::string UnframeEngineLog(std::string_view stream) {
  std::string text;
  EngineLogReader reader;
  IgnoreError(reader.Feed(stream,
                          [&](std::uint8_t, std::string_view payload) {
                            text.append(payload);
                            return Ok();
                          }),
              "the sink never fails");
  return text;
}

}  // namespace vorn::dockerfilter
