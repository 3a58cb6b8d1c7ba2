// The definition pass over an in-memory project: the input's texts between NUL bytes are the
// source and the shared files herd/shared/a.vorn, herd/shared/b.vorn and so on (up to z), which
// the source may import. The pass fails only with a message; what it returns is within its limits,
// names only shared files that were read, and comes back byte for byte on a second run.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/portable_components.h"

namespace vd = vorn::viewdocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = vorn::fuzz::AsText(data, size);
  // A first byte below 4 chooses the view flag (1) and a catalogue to type against (2);
  // otherwise a source beginning with "view:add" is compiled as a view, against a catalogue.
  bool one_view = input.starts_with("view:add");
  bool typed = true;
  if (!input.empty() && static_cast<unsigned char>(input.front()) < 4) {
    one_view = (input.front() & 1) != 0;
    typed = (input.front() & 2) != 0;
    input.remove_prefix(1);
  }
  const std::vector<std::string> parts = vorn::fuzz::SplitOnNul(input);
  std::map<std::string, std::string, std::less<>> files;
  for (std::size_t i = 1; i < parts.size() && i <= 26; ++i) {
    files[fmt::format("herd/shared/{}.vorn", static_cast<char>('a' + i - 1))] = parts[i];
  }
  const vd::SourceReader reader = [&files](std::string_view path) -> vorn::Expected<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return vorn::FailInvalid("no file {}", path);
    return found->second;
  };
  static const vd::PortableCatalogue catalogue = vd::NewPortableCatalogue();
  const vd::PortableCatalogue* typing = typed ? &catalogue : nullptr;
  const vorn::Expected<vd::CompiledDefinitions> compiled =
      vd::CompileDefinitions(parts[0], "<fuzz>", reader, typing, one_view);
  if (!compiled) {
    VORN_CHECK(!compiled.error().message().empty(), "a failure without a message");
    return 0;
  }
  if (vd::HasDefinitions(parts[0])) {
    VORN_CHECK(compiled->text.size() <= vd::kMaxVornSourceBytes, "a result over 2 MiB");
  } else {
    VORN_CHECK(compiled->text == parts[0], "a text without definitions changed");
  }
  for (std::size_t i = 0; i < compiled->imports.size(); ++i) {
    VORN_CHECK(files.contains(compiled->imports[i]), "an import that was never read");
    VORN_CHECK(i == 0 || compiled->imports[i - 1] < compiled->imports[i],
               "imports not sorted or repeated");
  }
  const vorn::Expected<vd::CompiledDefinitions> again =
      vd::CompileDefinitions(parts[0], "<fuzz>", reader, typing, one_view);
  VORN_CHECK(again.has_value() && again->text == compiled->text &&
                 again->imports == compiled->imports,
             "a second run gave another result");
  return 0;
}
