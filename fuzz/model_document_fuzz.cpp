// Model documents read from any text: Parse either fails with one of its messages, or every
// declaration's span lies in the source after the previous one with only blank and comment
// lines between, holds exactly one command whose first word is the declaration's command, and
// the same holds for the members within their option's value, at every depth. The JSON form
// is written whole, and the type catalogue of the document ends in a list or an error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/strings.h"
#include "platform/json/writer.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/modeldocument/document.h"

namespace {

namespace md = vorn::modeldocument;

bool OnlyBlankOrComments(std::string_view text) {
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    const std::string_view trimmed = vorn::gosem::TrimSpace(line);
    if (!trimmed.empty() && trimmed.front() != '#') return false;
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return true;
}

void CheckDeclarations(std::string_view text, const std::vector<md::Declaration>& declarations,
                       int depth) {
  VORN_CHECK(depth <= md::kMaxMemberNesting, "members nested beyond the limit");
  std::size_t at = 0;
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const md::Declaration& d = declarations[i];
    VORN_CHECK(d.Index == static_cast<int>(i), "declarations out of order");
    VORN_CHECK(at <= d.Start && d.Start < d.End && d.End <= text.size(), "span out of place");
    VORN_CHECK(OnlyBlankOrComments(text.substr(at, d.Start - at)), "text between declarations");
    const auto parsed = vorn::terminal::ParseCommandsString(text.substr(d.Start, d.End - d.Start));
    VORN_CHECK(parsed && parsed->size() == 1 && parsed->front().front() == d.Command,
               "a span that is not its one command");
    // Members take their editability from their command alone, whatever their reason.
    VORN_CHECK(depth > 0 || d.Editable || !d.Reason.empty(), "not editable without a reason");
    for (const auto& [option, members] : d.Members) {
      CheckDeclarations(d.Options.at(option), members, depth + 1);
    }
    at = d.End;
  }
  VORN_CHECK(OnlyBlankOrComments(text.substr(at)), "text after the last declaration");
}

bool KnownFailure(std::string_view message) {
  for (const std::string_view prefix :
       {"model file exceeds 512 KiB", "ambiguous declaration at line ",
        "model declaration exceeds 4000 lines", "cannot parse model at line "}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const auto document = md::Parse(vorn::Context::Background(), text);
  if (!document) {
    VORN_CHECK(KnownFailure(document.error().message()), "an unexpected failure");
    return 0;
  }
  VORN_CHECK(document->Source == text, "the source is not kept");
  VORN_CHECK(document->SHA256 == md::Hash(text), "the digest is not the source's");
  CheckDeclarations(text, document->Declarations, 0);
  const std::string json = vorn::json::WriteCompact(md::ToJson(*document));
  VORN_CHECK(!json.empty(), "no JSON");
  const auto catalogue =
      md::Catalogue(vorn::Context::Background(), std::span<const md::Document>(&*document, 1));
  if (catalogue) {
    VORN_CHECK(catalogue->size() >= 31, "built-in types missing from the catalogue");
  }
  return 0;
}
