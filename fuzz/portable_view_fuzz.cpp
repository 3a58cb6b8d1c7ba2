// The portable view compiler: ParsePortable of the input against a fixed catalogue (a shop
// destination, permission, read operation, model value and message, and a service method
// published for the web), built once. A compilation fails only with a message and never
// changes the catalogue; a compiled view is named by its id, has 1 to 100 screens with one
// compatibility screen each and an artifact id of 64 hexadecimal digits, compiles again to the
// same id, and its canonical source compiles to the same canonical source. (A quoted option
// value of invalid UTF-8 reads back with U+FFFD in place of each bad byte, as Go's unquoting
// does, so that last check holds for sources of valid UTF-8.)

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/document.h"
#include "scripts/viewdocument/portable_contracts.h"
#include "scripts/viewdocument/portable_source.h"

namespace {

namespace vd = vorn::viewdocument;

constexpr std::string_view kCatalogue = R"(catalog:define --id=shop --body=<<EOF
destination:define --name=home --view=home
permission:define --name=read
operation:define --name=list --kind=read --result=short_text --authorization=shop.read
value:define --name=limit --type=integer --body="literal --value=5"
EOF
translations:define --body=<<EOF
message:add --key=shop.title --body=<<LOCALES
locale:add --language=en --text=Shop
locale:add --language=pl --text=Sklep
locale:add --language=de --text=Laden
locale:add --language=zh --text=Shop
LOCALES
EOF
service:define --name=orders --doc=Orders --body=<<EOF
implementation:use --name=impl --go-package=example.com/orders --go-name=Orders --web-module=./orders --web-name=orders --mock-module=./orders.mock --mock-name=ordersMock
method:add --name=recent --kind=read --output=short_text --doc=Recent --body="web:publish --access=public --adapter=json"
EOF
)";

const vd::PortableCatalogue& Catalogue() {
  static const vd::PortableCatalogue catalogue = [] {
    vd::PortableCatalogue built;
    const vorn::Status status = vd::ParsePortableCatalogue(kCatalogue, {}, nullptr, true, built);
    VORN_CHECK(status.has_value(), "the fixed catalogue does not parse");
    return built;
  }();
  return catalogue;
}

bool IsHex64(std::string_view id) {
  return id.size() == 64 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void CheckView(std::string_view source, const vd::View& view) {
  VORN_CHECK(vd::Matches(vd::IdentifierPattern(), view.ID), "a view id that is no identifier");
  VORN_CHECK(view.Kind == "mockup", "a view of another kind");
  VORN_CHECK(view.Document.Portable != nullptr, "a view without its portable document");
  const vd::PortableDocument& document = *view.Document.Portable;
  VORN_CHECK(!document.Screens.empty() && document.Screens.size() <= 100,
             "a view with no screen or more than 100");
  VORN_CHECK(view.Document.Screens.size() == document.Screens.size(),
             "a compatibility screen missing or extra");
  VORN_CHECK(IsHex64(view.ArtifactID), "an artifact id of another form");

  const vorn::Expected<vd::View> again = vd::ParsePortableWithReader(source, {}, Catalogue());
  VORN_CHECK(again.has_value() && again->ArtifactID == view.ArtifactID,
             "the same source compiled differently");

  if (!vorn::gosem::ValidString(source)) return;
  const vorn::Expected<vd::View> canonical =
      vd::ParsePortableWithReader(document.Source, {}, Catalogue());
  VORN_CHECK(canonical.has_value(), "a canonical source that does not compile");
  VORN_CHECK(canonical->Document.Portable->Source == document.Source,
             "a canonical source that changes when compiled again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source = vorn::fuzz::AsText(data, size);
  const vd::PortableCatalogue& catalogue = Catalogue();
  // A copy made once: the catalogue compared after every compilation, so that nothing the
  // compiler's copy shares with it is ever changed.
  static const vd::PortableCatalogue snapshot = catalogue;
  const vorn::Expected<vd::View> view = vd::ParsePortableWithReader(source, {}, catalogue);
  VORN_CHECK(catalogue == snapshot, "the caller's catalogue was changed");
  if (!view) {
    VORN_CHECK(!view.error().message().empty(), "a failure without a message");
    return 0;
  }
  CheckView(source, *view);
  return 0;
}
