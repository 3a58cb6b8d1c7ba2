// Contract include expansion over an in-memory project: the input is a catalogue source and
// the files it may include are small fixed texts, one including another and one including
// itself. Expansion fails only with a message, and for valid UTF-8 its canonical text expands
// again to itself (after one more pass where definitions were compiled).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
#include "scripts/viewdocument/method_files.h"

namespace {

namespace vd = vorn::viewdocument;

vorn::Expected<std::string> ReadFixed(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kFiles = {
      {"herd/services/a.vorn",
       "service:define --name=a --doc=A\ncontracts:include --path=herd/models/b.vorn\n"},
      {"herd/models/b.vorn", "repository:define --name=b --doc=B --model=B\n"},
      {"herd/repositories/self.vorn", "contracts:include --path=herd/repositories/self.vorn\n"},
  };
  const auto found = kFiles.find(path);
  if (found == kFiles.end()) return vorn::FailInvalid("no file {}", path);
  return found->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  const vd::ContractReader reader = ReadFixed;
  vd::IncludedContracts included;
  const vorn::Expected<std::string> expanded =
      vd::ExpandContractIncludesWithModel(text, reader, included, 0, {});
  if (!expanded) {
    VORN_CHECK(!expanded.error().message().empty(), "a failure without a message");
    return 0;
  }
  // The canonical text quotes its values, and the script reader replaces bytes of quoted values
  // that are not UTF-8: only such text comes back byte for byte.
  if (!vorn::gosem::ValidString(text) || text.find('\0') != std::string_view::npos) return 0;
  vd::IncludedContracts again;
  const vorn::Expected<std::string> twice =
      vd::ExpandContractIncludesWithModel(*expanded, reader, again, 0, {});
  VORN_CHECK(twice.has_value(), "an expanded text does not expand again");
  if (!vd::HasDefinitions(text)) {
    VORN_CHECK(*twice == *expanded, "an expanded text is not canonical");
    return 0;
  }
  // The definition pass writes its nested blocks as the definition writer does (each line
  // with its line feed), which the include pass lays out again once; from then on the text is
  // canonical.
  vd::IncludedContracts third;
  const vorn::Expected<std::string> thrice =
      vd::ExpandContractIncludesWithModel(*twice, reader, third, 0, {});
  VORN_CHECK(thrice.has_value() && *thrice == *twice, "an expanded text is not canonical");
  return 0;
}
