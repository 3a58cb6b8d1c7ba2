// The JSON reader and writer: Valid agrees with Parse; whatever Parse accepts is written
// compact and indented (with and without HTML escapes) as text that Parse reads back as the
// same value, and writing that value again gives the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace {

namespace json = vorn::json;

constexpr std::size_t kMaxIndentedInput = 4096;

void CheckRoundTrip(const json::Value& value, const json::WriteOptions& options) {
  const std::string text = json::Write(value, options);
  const auto again = json::Parse(text);
  VORN_CHECK(again.has_value(), "Parse refused what Write wrote");
  VORN_CHECK(*again == value, "Parse of Write's text gives another value");
  VORN_CHECK(json::Write(*again, options) == text, "Write is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const auto value = json::Parse(text);
  VORN_CHECK(json::Valid(text) == value.has_value(), "Valid and Parse disagree");

  const auto first = json::ParseFirst(text);
  if (value) {
    VORN_CHECK(first.has_value() && first->value == *value, "ParseFirst and Parse disagree");
  }
  if (!value) {
    VORN_CHECK(value.error().As<json::SyntaxError>() != nullptr, "an error without its detail");
    return 0;
  }

  CheckRoundTrip(*value, {.layout = json::Layout::kCompact});
  CheckRoundTrip(*value, {.html = json::HtmlEscaping::kRaw, .layout = json::Layout::kCompact});
  // Indented text grows with the square of the depth, as it must; deep values are covered by
  // the compact forms.
  if (text.size() <= kMaxIndentedInput) {
    CheckRoundTrip(*value, {.layout = json::Layout::kIndented, .prefix = "\t", .indent = " "});
  }
  VORN_CHECK(json::WriteCompact(*value) == json::Write(*value, {}), "WriteCompact differs");

  json::Value sorted = *value;
  sorted.SortKeysDeep();
  CheckRoundTrip(sorted, {});
  json::Value copy = sorted;
  VORN_CHECK(copy == sorted && !(copy < sorted) && !(sorted < copy), "a copy compares unequal");
  return 0;
}
