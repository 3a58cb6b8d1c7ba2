// The model value pass over a small fixed catalogue: it fails only with a message, gives the
// same answer twice, keeps an unchanged source byte for byte, and for plain text its rewritten
// source is a fixed point: compiling it again changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/model_values.h"
#include "scripts/viewdocument/portable_components.h"

namespace {

namespace vd = vorn::viewdocument;

vd::PortableCatalogue Catalogue() {
  vd::PortableCatalogue catalogue = vd::NewPortableCatalogue();
  catalogue.Types.Put({.ID = "signup",
                       .Kind = "object",
                       .Fields = {{.Name = "email", .Type = "short_text", .Required = true},
                                  {.Name = "age", .Type = "integer", .Nullable = true}}});
  catalogue.Types.Put({.ID = "tags", .Kind = "list", .ElementType = "short_text"});
  catalogue.Values["limit"] = {.Type = "integer", .Value = vorn::json::Value(5)};
  catalogue.Values["text"] = {.Type = "short_text", .Value = vorn::json::Value("a\"b\\c<\n>&")};
  catalogue.Values["form"] = {
      .Type = "signup",
      .Value = vorn::json::Value(
          vorn::json::Object{{"email", vorn::json::Value("x@y")}, {"age", vorn::json::Value()}})};
  catalogue.Values["tags"] = {.Type = "tags",
                              .Value = vorn::json::Value(vorn::json::Array{
                                  vorn::json::Value("a"), vorn::json::Value("b")})};
  catalogue.Values["key"] = {.Type = "password", .Value = vorn::json::Value("s")};
  catalogue.Destinations["shop.order"] = {
      .Parameters = std::vector<vd::Field>{{.Name = "orderId", .Type = "integer"},
                                           {.Name = "form", .Type = "signup"}}};
  return catalogue;
}

// Whether `line` is written back unchanged wherever it stands (every line of the source is a
// declaration's first line at some level): printable ASCII and tabs without quotes or
// backslashes (the writer's escapes), and a "<" only in a heredoc opening "=<<" at the end of
// the line that is not in its first word (a heredoc there would fold its body into the command
// word).
bool PlainLine(std::string_view line) {
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\'' || c == '\\')) {
      return false;
    }
  }
  const std::size_t angle = line.find('<');
  if (angle == std::string_view::npos) return true;
  const std::size_t first_word_end = line.find_first_of(" \t", line.find_first_not_of(" \t"));
  if (first_word_end == std::string_view::npos || angle < first_word_end) return false;
  if (angle == 0 || line[angle - 1] != '=' || line.substr(angle, 2) != "<<") return false;
  const std::string_view delimiter = line.substr(angle + 2);
  return !delimiter.empty() && delimiter.find_first_of(" \t<") == std::string_view::npos;
}

bool Plain(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (!PlainLine(text.substr(0, end))) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vd::PortableCatalogue catalogue = Catalogue();
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const vorn::Expected<std::string> out = vd::CompileModelSource(std::string(text), catalogue);
  const vorn::Expected<std::string> again = vd::CompileModelSource(std::string(text), catalogue);
  VORN_CHECK(out.has_value() == again.has_value(), "two runs disagree");
  if (!out) {
    VORN_CHECK(!out.error().message().empty(), "a failure without a message");
    VORN_CHECK(out.error().message() == again.error().message(), "two runs fail differently");
    return 0;
  }
  VORN_CHECK(*out == *again, "two runs rewrite differently");
  VORN_CHECK(*out == text || out->size() <= vd::kMaxModelValueBytes,
             "a rewritten source beyond its bound");
  if (*out == text || !Plain(text)) return 0;
  const vorn::Expected<std::string> twice = vd::CompileModelSource(*out, catalogue);
  VORN_CHECK(twice.has_value(), "a rewritten source does not compile again");
  VORN_CHECK(*twice == *out, "a rewritten source changes when compiled again");
  return 0;
}
