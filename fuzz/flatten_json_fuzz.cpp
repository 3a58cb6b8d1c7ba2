// JSON flattening into script variables: it accepts exactly the JSON the reader accepts (when
// every key is an identifier), never produces more than kMaxFlattenedBytes, binds the prefix
// itself, and gives the same variables from the text as from the decoded value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/terminal/flatten_json.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace t = vorn::terminal;
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const auto flat = t::FlattenJSON("d", text);
  const auto value = vorn::json::Parse(text);
  if (!value) {
    VORN_CHECK(!flat.has_value(), "FlattenJSON accepted text the JSON reader refuses");
    return 0;
  }
  if (!flat) {
    const vorn::ErrorCode code = flat.error().code();
    VORN_CHECK(code == vorn::ErrorCode::kInvalidArgument ||
                   code == vorn::ErrorCode::kResourceExhausted,
               "FlattenJSON failed with an unexpected code");
    return 0;
  }
  std::size_t bytes = 0;
  for (const auto& [name, text_value] : *flat) {
    VORN_CHECK(name == "d" || name.starts_with("d."), "a variable outside the prefix");
    bytes += name.size() + text_value.size();
  }
  VORN_CHECK(bytes <= t::kMaxFlattenedBytes, "flattening passed its bound");
  VORN_CHECK(flat->contains("d"), "the prefix itself is not bound");
  const auto from_value = t::FlattenJSONValue("d", *value);
  VORN_CHECK(from_value.has_value() && *from_value == *flat,
             "FlattenJSON and FlattenJSONValue disagree");
  return 0;
}
