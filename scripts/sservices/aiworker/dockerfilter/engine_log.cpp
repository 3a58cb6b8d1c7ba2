#include "scripts/sservices/aiworker/dockerfilter/engine_log.h"

namespace vorn::dockerfilter {

namespace {

constexpr std::size_t kHeader = 8;

}  // namespace

Status EngineLogReader::Feed(std::string_view piece, const Sink& sink) {
  // The frames whole in the piece are read from it directly; only a cut one is kept, and the
  // next pieces are appended to it once each, so a long frame is not copied again per piece.
  const bool kept = !buffer_.empty();
  std::string_view rest = piece;
  if (kept) {
    buffer_.append(piece);
    rest = buffer_;
  }
  while (rest.size() >= kHeader) {
    std::uint32_t length = 0;
    for (std::size_t i = 4; i < kHeader; ++i) {
      length = (length << 8) | static_cast<unsigned char>(rest[i]);
    }
    if (rest.size() - kHeader < length) break;
    Status taken = sink(static_cast<std::uint8_t>(rest[0]), rest.substr(kHeader, length));
    if (!taken) {
      buffer_.clear();
      VORN_TRY(std::move(taken), "");
    }
    rest.remove_prefix(kHeader + length);
  }
  if (kept) {
    buffer_.erase(0, buffer_.size() - rest.size());
  } else {
    buffer_.assign(rest);
  }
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
