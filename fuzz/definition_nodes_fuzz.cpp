// Definition nodes: the light parse fails only with a message, HasDefinitions always answers,
// and a node written by EncodeDefinitionNode reads back to the same options.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/gosem/utf8.h"
#include "scripts/viewdocument/definitions.h"

namespace {

namespace vd = vorn::viewdocument;

// A command word or option name as the writer writes it unquoted: letters, digits and the
// punctuation of command names.
bool PlainWord(std::string_view word) {
  if (word.empty() || word.starts_with('-')) return false;
  for (const char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ':' || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// Whether the node's text survives writing: plain words, and values without a carriage return
// (the line reader drops one before a line feed) and of valid UTF-8 (the reader replaces
// invalid bytes of quoted values).
bool Writable(const vd::DefinitionNode& node) {
  if (!PlainWord(node.name)) return false;
  for (const auto& [key, value] : node.args) {
    if (!PlainWord(key)) return false;
    if (value.find('\r') != std::string::npos || !vorn::gosem::ValidString(value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vorn::fuzz::AsText(data, size);
  [[maybe_unused]] const bool uses_definitions = vd::HasDefinitions(text);
  const vorn::Expected<std::vector<vd::DefinitionNode>> nodes =
      vd::DefinitionNodesAt(text, "<fuzz>", 1);
  if (!nodes) {
    VORN_CHECK(!nodes.error().message().empty(), "a failure without a message");
    return 0;
  }
  for (const vd::DefinitionNode& node : *nodes) {
    if (!Writable(node)) continue;
    const std::string line = vd::EncodeDefinitionNode(node);
    const vorn::Expected<std::vector<vd::DefinitionNode>> again =
        vd::DefinitionNodesAt(line, "<fuzz>", 1);
    VORN_CHECK(again.has_value() && again->size() == 1, "an encoded node does not read back");
    VORN_CHECK(again->front().name == node.name, "an encoded node changed its name");
    VORN_CHECK(again->front().args == node.args, "an encoded node changed its options");
  }
  return 0;
}
