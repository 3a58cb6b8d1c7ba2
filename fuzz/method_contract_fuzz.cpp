// Service and repository definitions: Parse never fails other than with a message, Declaration
// agrees with it, and the canonical text reads back through the script reader to the same
// options and the same container. The input is the body, then (after NUL bytes) the name, the
// doc and the model; the first byte of the body picks the kind.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
#include "scripts/methodcontract/methodcontract.h"

namespace {

namespace mc = vorn::methodcontract;

// The canonical text loses carriage returns before line feeds and replaces invalid UTF-8 in
// quoted values; a definition without either must come back unchanged.
bool SurvivesText(const mc::OptionMap& options) {
  for (const auto& [name, value] : options) {
    if (value.find('\r') != std::string::npos || !vorn::gosem::ValidString(value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> parts = vorn::fuzz::SplitOnNul(vorn::fuzz::AsText(data, size));
  const std::string kind = !parts[0].empty() && (parts[0][0] & 1) ? "repository" : "service";
  mc::OptionMap options{{"body", parts[0]},
                        {"name", parts.size() > 1 ? parts[1] : "orders"},
                        {"doc", parts.size() > 2 ? parts[2] : "Orders"}};
  if (parts.size() > 3) options.emplace("model", parts[3]);
  const mc::OptionMap before = options;

  const auto container = mc::Parse(vorn::Context::Background(), kind, options);
  VORN_CHECK(options == before, "Parse changed its options");
  const auto text = mc::Declaration(vorn::Context::Background(), kind, options);
  VORN_CHECK(container.has_value() == text.has_value(), "Parse and Declaration disagree");
  if (!container) {
    VORN_CHECK(!container.error().message().empty(), "a failure without a message");
    VORN_CHECK(text.error().message() == container.error().message(),
               "Declaration fails otherwise than Parse");
    return 0;
  }
  VORN_CHECK(text->ends_with("\n"), "a text without its final line feed");
  const auto lines = vorn::terminal::ParseDeclarationsString(*text, "model.vorn", 1);
  VORN_CHECK(lines.has_value(), "the canonical text does not read back");
  VORN_CHECK(lines->size() == 1, "the canonical text is not one declaration");
  const std::vector<std::string>& words = lines->front().Arguments;
  VORN_CHECK(words.front() == kind + ":define", "the canonical text names another command");
  mc::OptionMap back;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const std::size_t eq = word.find('=');
    VORN_CHECK(word.starts_with("--") && eq != std::string_view::npos, "a word is no option");
    back.emplace(std::string(word.substr(2, eq - 2)), std::string(word.substr(eq + 1)));
  }
  const auto again = mc::Parse(vorn::Context::Background(), kind, back);
  if (!SurvivesText(options)) return 0;
  VORN_CHECK(again.has_value() && *again == *container, "the canonical text parses otherwise");
  return 0;
}
