// The catalogue source reader without a file reader, with and without expansion: the input is
// a catalogue source. A parse fails only with a message and hands back no contract set id; a
// successful one stamps the id of the catalogue it hands back; the same source gives the same
// catalogue and result every time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/portable_contracts.h"

namespace {

namespace vd = vorn::viewdocument;

void ParseOnce(std::string_view text, bool expand) {
  vd::PortableCatalogue out;
  const vorn::Status status = vd::ParsePortableCatalogue(text, {}, nullptr, expand, out);
  if (!status) {
    VORN_CHECK(!status.error().message().empty(), "a failure without a message");
    VORN_CHECK(out.ContractSetID.empty(), "a failed parse hands back a contract set id");
  } else {
    const vorn::Expected<std::string> id = vd::PortableContractSetID(out);
    VORN_CHECK(id.has_value() && *id == out.ContractSetID, "a stale contract set id");
  }
  vd::PortableCatalogue again;
  const vorn::Status second = vd::ParsePortableCatalogue(text, {}, nullptr, expand, again);
  VORN_CHECK(second.has_value() == status.has_value(), "the same source parsed differently");
  VORN_CHECK(status.has_value() || second.error().message() == status.error().message(),
             "the same source failed differently");
  VORN_CHECK(again == out, "the same source gave another catalogue");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  ParseOnce(text, false);
  ParseOnce(text, true);
  return 0;
}
