// The data block of a legacy view, read without a file reader: the input is the block's text.
// The read fails only with a message; on success every local type and state is where the
// record says, the sample model's types are sorted, unique and within the closure's bound,
// and a second read gives the same record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/data.h"
#include "scripts/viewdocument/document.h"

namespace vd = vorn::viewdocument;

namespace {

// The JSON text of the parts of the record that a second read must give again.
std::string Summary(const vd::LegacyViewData& data) {
  std::string summary = data.Route;
  for (const vd::State& state : data.States) summary += "\n" + state.Name + ":" + state.Type;
  for (const auto& type : data.LocalTypes) summary += "\n" + type.Name + ":" + type.Kind;
  if (data.ModelData) {
    const auto json = vd::ToJson(*data.ModelData);
    summary += json ? "\n" + vorn::json::WriteCompact(*json) : "\n<unencodable>";
  }
  return summary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  vd::LegacyViewData first;
  const vorn::Status read = vd::ParseData(text, {}, {}, nullptr, first);
  if (!read) {
    VORN_CHECK(!read.error().message().empty(), "a failure without a message");
    return 0;
  }
  for (const auto& type : first.LocalTypes) {
    const auto found = first.Types.find(type.Name);
    VORN_CHECK(found != first.Types.end() && found->second.Kind == type.Kind,
               "a local type missing from the type map");
  }
  if (first.ModelData) {
    const auto& types = first.ModelData->Types;
    VORN_CHECK(!first.ModelData->Sources.empty(), "model data without a source");
    VORN_CHECK(types.size() <= vd::kMaxClosureTypes, "a closure over 300 types");
    for (std::size_t i = 1; i < types.size(); ++i) {
      VORN_CHECK(types[i - 1].Name < types[i].Name, "closure types not sorted or repeated");
    }
  }
  vd::LegacyViewData second;
  const vorn::Status again = vd::ParseData(text, {}, {}, nullptr, second);
  VORN_CHECK(again.has_value() && Summary(first) == Summary(second),
             "a second read gave another record");
  return 0;
}
