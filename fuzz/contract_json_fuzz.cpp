// The contract JSON reader: whatever document FromJson reads as a contract type is written by
// ToJson as a value that FromJson reads back as the same type, and writing that type again
// gives the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/typecontract/contract_json.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = vorn::json;
  namespace typecontract = vorn::typecontract;
  const auto document = json::Parse(vorn::fuzz::AsText(data, size));
  if (!document) return 0;
  const auto type = typecontract::FromJson(*document);
  if (!type) return 0;
  const auto written = typecontract::ToJson(*type);
  VORN_CHECK(written.has_value(), "ToJson refused what FromJson read");
  const auto again = typecontract::FromJson(*written);
  VORN_CHECK(again.has_value(), "FromJson refused what ToJson wrote");
  VORN_CHECK(*again == *type, "FromJson of ToJson's value gives another type");
  const auto rewritten = typecontract::ToJson(*again);
  VORN_CHECK(rewritten.has_value() && json::WriteCompact(*rewritten) == json::WriteCompact(*written),
             "ToJson is not stable");
  return 0;
}
