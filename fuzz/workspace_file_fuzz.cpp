// The workspace file reader: whatever it accepts, the record written back as JSON reads as the
// same record, and the reader never fails without a message.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/scommands/modulesc/workspace.h"

namespace {

// Members come out in key order without duplicates, because they are taken from a std::map.
vorn::json::Value Texts(const std::map<std::string, std::string>& texts) {
  vorn::json::Object object;
  for (const auto& [key, value] : texts) object.push_back(vorn::json::Member{key, value});
  return vorn::json::Value(std::move(object));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace modulesc = vorn::modulesc;
  const auto file = modulesc::ParseWorkspaceFile(vorn::fuzz::AsText(data, size));
  if (!file) {
    // Refused input ends here; the round trip below applies to accepted files.
    VORN_CHECK(!file.error().message().empty(), "a refusal without a message");
    return 0;
  }
  // The record is rebuilt from its parsed fields and not from the input text, so formatting or
  // member order in the input has no influence on the comparison.
  vorn::json::Object object;
  object.push_back(vorn::json::Member{"version", vorn::json::Value(file->version)});
  object.push_back(vorn::json::Member{"modules", Texts(file->modules)});
  object.push_back(vorn::json::Member{"projects", Texts(file->projects)});
  const std::string written = vorn::json::WriteCompact(vorn::json::Value(std::move(object)));
  const auto again = modulesc::ParseWorkspaceFile(written);
  VORN_CHECK(again.has_value(), "the reader refused the record written back");
  // Equality covers the whole record: a field that the reader fills and equality compares, but
  // that is not written above, would show up here.
  VORN_CHECK(*again == *file, "the record written back reads as another record");
  return 0;
}
