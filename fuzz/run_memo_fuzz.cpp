// The generation run memo read back from .vorn/gen.memo. Its checksum is no secret, so any
// text may come sealed: the input is taken both as it is and as the body of a memo whose
// header and checksum hold. Decoding never crashes or takes long, and a memo that decodes is
// written back as text that decodes to the same memo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/scommands/genc/run_memo.h"

namespace {

void Check(std::string_view text) {
  namespace genc = vorn::genc;
  const vorn::Expected<genc::RunMemo> memo = genc::DecodeRunMemo(text);
  if (!memo) return;
  const vorn::Expected<genc::RunMemo> again = genc::DecodeRunMemo(genc::EncodeRunMemo(*memo));
  VORN_CHECK(again.has_value(), "a written memo does not decode");
  VORN_CHECK(*again == *memo, "a written memo decodes to another memo");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  Check(text);
  // The memo's own header and checksum line around the input.
  std::string body = "vorn gen memo 1\n";
  body += text;
  Check(body + "sum " + vorn::genc::MemoDigest(body) + "\n");
  return 0;
}
