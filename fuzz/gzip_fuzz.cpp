// gzip streams: any input read back fails with a message or stays within its bound, and any
// input written and read again comes back unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/compress/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vorn::fuzz::AsText(data, size);
  constexpr std::size_t kBound = 1 << 20;
  const vorn::Expected<std::string> read = vorn::compress::Gunzip(input, kBound);
  if (read) {
    VORN_CHECK(read->size() <= kBound, "a stream read past its bound");
  } else {
    VORN_CHECK(!read.error().message().empty(), "a failure without a message");
  }
  const vorn::Expected<std::string> written = vorn::compress::Gzip(input);
  VORN_CHECK(written.has_value(), "gzip refused an input");
  const vorn::Expected<std::string> back = vorn::compress::Gunzip(*written, input.size());
  VORN_CHECK(back.has_value() && *back == input, "a written stream does not read back");
  return 0;
}
