// View references and packed publications: every text between NUL bytes is read as a view
// reference for component code and for an Angular template (an expression or one of the two
// messages, the same each time), and, where it reads as JSON, its compact encoding is packed
// twice to the same text and dictionary, which unpacks to that encoding again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommands/genc/commands/angular_views.h"
#include "scripts/scommands/genc/commands/template_helpers.h"

namespace {

namespace vc = vorn::commands;

void CheckReference(std::string_view reference, vc::ViewCode code) {
  vorn::Expected<std::string> first = vc::ViewReference(reference, code);
  vorn::Expected<std::string> second = vc::ViewReference(reference, code);
  VORN_CHECK(first.has_value() == second.has_value(), "a reference read only once");
  if (!first) {
    const std::string& message = first.error().message();
    VORN_CHECK(message.starts_with("unsupported field in reference \"") ||
                   message.starts_with("unsupported view reference \""),
               "a reference failure off its wording");
    VORN_CHECK(message == second.error().message(), "a reference failure that changes");
    return;
  }
  VORN_CHECK(!first->empty(), "an empty expression");
  VORN_CHECK(*first == *second, "an expression that changes");
}

// The packed text with every "~HEX;" token replaced by its dictionary entry and every "~~" by
// "~"; aborts on a token that is cut off, not hexadecimal or out of the dictionary.
std::string Unpack(const vc::PackedAngularJSON& packed) {
  if (packed.Dictionary.empty()) return packed.Text;
  const std::string& text = packed.Text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '~') {
      out += '~';
      ++i;
      continue;
    }
    const std::size_t end = text.find(';', i);
    VORN_CHECK(end != std::string::npos && end > i + 1, "a token cut off");
    std::size_t position = 0;
    for (std::size_t j = i + 1; j < end; ++j) {
      const char c = text[j];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      VORN_CHECK(digit >= 0, "a token that is not hexadecimal");
      position = position * 16 + static_cast<std::size_t>(digit);
      VORN_CHECK(position < packed.Dictionary.size(), "a token out of the dictionary");
    }
    out += packed.Dictionary[position];
    i = end;
  }
  return out;
}

void CheckPacking(std::string_view text) {
  vorn::Expected<vorn::json::Value> value = vorn::json::Parse(text);
  if (!value) return;
  const std::string encoded = vorn::json::WriteCompact(*value);
  const vc::PackedAngularJSON first = vc::PackAngularJSON(encoded);
  const vc::PackedAngularJSON second = vc::PackAngularJSON(encoded);
  VORN_CHECK(first.Text == second.Text && first.Dictionary == second.Dictionary,
             "packing that changes");
  VORN_CHECK(!first.Dictionary.empty() || first.Text == encoded, "plain text altered");
  VORN_CHECK(Unpack(first) == encoded, "packed text that does not unpack to its JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string& part : vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size))) {
    CheckReference(part, vc::ViewCode::kTypeScript);
    CheckReference(part, vc::ViewCode::kAngular);
    CheckPacking(part);
  }
  return 0;
}
