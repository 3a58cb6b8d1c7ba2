// The media and block editor providers a foundation names: one use declaration each, with a
// catalogue id and a service name.

#include <string>
#include <utility>

#include "platform/base/context.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/foundation_access.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

namespace {

struct Provider {
  std::string catalogue;
  std::string service;
};

// The catalogue and service of the one `command` line of `text`: none for empty text. Errors:
// the reader's unchanged, `one` for no line or several, `rule` for a catalogue id or service
// name that is missing or breaks its rule.
Expected<std::optional<Provider>> ReadProvider(std::string_view text, std::string_view command,
                                               std::string_view one, std::string_view rule) {
  if (text.empty()) return std::nullopt;
  const CommandTable table = {{std::string(command), "catalogue service"}};
  VORN_ASSIGN_OR_RETURN(const auto declarations,
                        Declarations(Context::Background(), text, table), "");
  if (declarations.size() != 1) return FailInvalid(std::string(one));
  const Declaration& d = declarations.front();
  if (!Matches(IdentifierPattern(), d.Arg("catalogue")) ||
      !Matches(LowerCamelPattern(), d.Arg("service"))) {
    return FailInvalid(std::string(rule));
  }
  return Provider{std::string(d.Arg("catalogue")), std::string(d.Arg("service"))};
}

}  // namespace

Expected<std::optional<FoundationMedia>> ParseFoundationMedia(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(auto provider,
                        ReadProvider(text, "media:use", "media requires one media:use declaration",
                                     "media requires a catalogue and service"),
                        "");
  if (!provider) return std::nullopt;
  return FoundationMedia{.Catalogue = std::move(provider->catalogue),
                         .Service = std::move(provider->service)};
}

Expected<std::optional<FoundationBlockEditor>> ParseFoundationBlockEditor(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(auto provider,
                        ReadProvider(text, "editor:use",
                                     "block-editor requires one editor:use declaration",
                                     "block-editor requires a catalogue and service"),
                        "");
  if (!provider) return std::nullopt;
  return FoundationBlockEditor{.Catalogue = std::move(provider->catalogue),
                               .Service = std::move(provider->service)};
}

}  // namespace vorn::viewdocument
